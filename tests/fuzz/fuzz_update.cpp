// The update manifest and the minisign readers. The input is split at its first two NUL bytes
// into a key text, the signed data and a signature text; the whole input is also read as a
// manifest and as a key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/update/manifest.h"
#include "shell/update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)velq::update::parse_manifest(input, "linux-x86_64");
  (void)velq::update::parse_public_key(input);

  const std::size_t first = input.find('\0');
  if (first == std::string_view::npos) return 0;
  const std::size_t second = input.find('\0', first + 1);
  if (second == std::string_view::npos) return 0;
  auto key = velq::update::parse_public_key(input.substr(0, first));
  if (!key) return 0;
  (void)velq::update::verify_minisign(*key, input.substr(first + 1, second - first - 1),
                                      input.substr(second + 1));
  return 0;
}
