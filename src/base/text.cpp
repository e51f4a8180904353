#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/utf8.h"

namespace velq {

std::string lower_case(std::string_view text) {
  std::string valid = utf8_lossy(text);
  std::string out;
  icu::UnicodeString::fromUTF8(valid).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::u32string code_points(std::string_view text) {
  std::string valid = utf8_lossy(text);
  std::u32string out;
  for (std::size_t i = 0; i < valid.size();) {
    auto c = static_cast<unsigned char>(valid[i]);
    int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1f) : length == 3 ? (c & 0x0f) : (c & 7);
    for (int j = 1; j < length; ++j) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + j]) & 0x3f);
    out.push_back(cp);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

std::string_view trim_white(std::string_view text) {
  std::u32string points = code_points(text);
  std::size_t front = 0;
  std::size_t front_bytes = 0;
  auto bytes_of = [](char32_t cp) { return cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u; };
  // Only valid text has the same byte lengths as its code points; invalid text is not trimmed.
  if (!is_valid_utf8(text)) return text;
  while (front < points.size() && u_isUWhiteSpace(static_cast<UChar32>(points[front]))) {
    front_bytes += bytes_of(points[front]);
    ++front;
  }
  std::size_t back = points.size();
  std::size_t back_bytes = 0;
  while (back > front && u_isUWhiteSpace(static_cast<UChar32>(points[back - 1]))) {
    back_bytes += bytes_of(points[back - 1]);
    --back;
  }
  return text.substr(front_bytes, text.size() - front_bytes - back_bytes);
}

std::string cut_utf16(std::string_view text, std::size_t units) {
  std::string out;
  std::size_t used = 0;
  for (char32_t cp : code_points(text)) {
    std::size_t need = cp >= 0x10000 ? 2 : 1;
    if (used + need > units) {
      if (used < units) append_utf8(out, U'\uFFFD');
      break;
    }
    append_utf8(out, cp);
    used += need;
  }
  return out;
}

}  // namespace velq
