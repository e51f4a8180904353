// The sign-in redirect's request judge: any bytes a browser (or anyone) sends to the listener.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth/loopback.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  auto query = velq::auth::callback_query(request);
  // A query is part of one word of the request's text: valid UTF-8, no line break or space.
  if (query && (!velq::is_valid_utf8(*query) || query->find_first_of(" \t\r\n") != std::string::npos)) {
    std::abort();
  }
  return 0;
}
