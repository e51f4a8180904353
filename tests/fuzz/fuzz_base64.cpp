// Strict base64: whatever decodes is the one canonical text of its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/base64_strict.h"
#include "tools/screenshot_base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = velq::tools::decode_base64_strict(text);
  if (decoded && velq::tools::base64_encode(*decoded) != text) std::abort();
  // And every byte string encodes to a text that decodes back to it.
  auto again = velq::tools::decode_base64_strict(velq::tools::base64_encode(text));
  if (!again || *again != text) std::abort();
  return 0;
}
