// UTF-8 helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>

namespace velq {

// Decodes bytes as UTF-8, replacing each maximal invalid subpart by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Checks UTF-8 one byte at a time, for a stream that is not held whole.
class Utf8Checker {
 public:
  // False from the first byte that makes the bytes so far ill-formed on.
  bool feed(unsigned char byte);
  // True when every byte fed so far forms whole, well-formed characters.
  bool complete() const { return !bad_ && need_ == 0; }
  void reset() { *this = Utf8Checker(); }

 private:
  int need_ = 0;  // continuation bytes still to come
  unsigned char lo_ = 0x80, hi_ = 0xBF;
  bool bad_ = false;
};

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value above U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace velq
