// UTF-8 helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>

namespace velq {

// Decodes bytes as UTF-8, replacing each maximal invalid subpart by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value above U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace velq
