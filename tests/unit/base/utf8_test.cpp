#include "base/utf8.h"

#include <gtest/gtest.h>

namespace velq {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case { std::string_view in; std::string out; };
  const std::string r(kFffd);
  const Case kCases[] = {
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", r},
      {"a\xE2\x82", "a" + r},                    // truncated 3-byte sequence: one replacement
      {"\xE2\x82\x41", r + "A"},
      {"\xF0\x9F\x98", r},                       // truncated 4-byte sequence
      {"\xED\xA0\x80", r + r + r},               // surrogate: lead is valid, then 2 strays
      {"\xC0\xAF", r + r},                       // overlong lead is invalid on its own
      {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
      {"\x80\x80", r + r},
  };
  for (const auto& c : kCases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

TEST(AppendUtf8, EncodesAndReplacesSurrogates) {
  std::string out;
  append_utf8(out, U'\x1F600');
  append_utf8(out, 0xD800);
  EXPECT_EQ(out, "\xF0\x9F\x98\x80" + std::string(kFffd));
  EXPECT_TRUE(is_valid_utf8(out));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
}

TEST(Utf8Checker, AgreesWithTheWholeTextCheck) {
  const std::string_view kCases[] = {
      "", "abc", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
      "\xFF", "a\xE2\x82", "\xE2\x82\x41", "\xF0\x9F\x98", "\xED\xA0\x80", "\xED\x9F\xBF",
      "\xC0\xAF", "\xC1\xBF", "\xE0\x80\x80", "\xE0\xA0\x80", "\xF0\x80\x80\x80",
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\x80", "\xC3\xA9\x80", "\xC3"};
  for (std::string_view text : kCases) {
    Utf8Checker checker;
    for (char c : text) checker.feed(static_cast<unsigned char>(c));
    EXPECT_EQ(checker.complete(), is_valid_utf8(text)) << testing::PrintToString(std::string(text));
  }
}

}  // namespace
}  // namespace velq
