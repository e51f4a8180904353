// Standard base64 (RFC 4648 alphabet with '+' and '/', '=' padding) for the agent tools'
// binary payloads: screenshots and PowerShell requests and answers.
#pragma once

#include <string>
#include <string_view>

namespace velq::tools {

// Decoding is decode_base64_strict (tools/base64_strict.h).
std::string base64_encode(std::string_view bytes);

}  // namespace velq::tools
