#include "tools/base64_strict.h"

#include <gtest/gtest.h>

namespace velq::tools {
namespace {

TEST(Base64Strict, DecodesCanonicalText) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"aGVsbG8gd29ybGQ=", "hello world"},
      {"+uwgVQA=", std::string("\xFA\xEC\x20\x55\x00", 5)},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64_strict(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.bytes) << c.text;
  }
}

TEST(Base64Strict, NamesTheFault) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"QUJD\nQUJD", "Invalid symbol 10, offset 4."},
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"QU JD", "Invalid symbol 32, offset 2."},
      {"QUJD-_", "Invalid symbol 45, offset 4."},
      {"QQ==QUJD", "Invalid symbol 61, offset 2."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"=QUJ", "Invalid symbol 61, offset 0."},
      {"QUJD=", "Invalid symbol 61, offset 4."},
      {"QUI==", "Invalid symbol 61, offset 3."},
      {"Q", "Invalid input length: 1"},
      {"QUJDQ", "Invalid input length: 5"},
      {"QQ", "Invalid padding"},
      {"QUI", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64_strict(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace velq::tools
