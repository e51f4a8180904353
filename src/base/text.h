// Text helpers: Unicode case and white space, code points, UTF-16 counts.
#pragma once

#include <string>
#include <string_view>

namespace velq {

// Full Unicode lower-casing (root locale) of UTF-8 text; invalid bytes become U+FFFD.
std::string lower_case(std::string_view text);

// The text with A-Z lower-cased and every other byte kept.
std::string ascii_lower(std::string_view text);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_white(std::string_view text);

// The code points of UTF-8 text (invalid bytes become U+FFFD).
std::u32string code_points(std::string_view text);

// At most `units` UTF-16 code units of the text; a pair cut in half leaves U+FFFD.
std::string cut_utf16(std::string_view text, std::size_t units);

}  // namespace velq
