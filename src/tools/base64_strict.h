// Strict standard base64 decoding (RFC 4648 alphabet, canonical '=' padding, no white space)
// with a message for every way the input can be wrong.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velq::tools {

// The decoded bytes, or one of "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {i}." and "Invalid padding".
Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace velq::tools
