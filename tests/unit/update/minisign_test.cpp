#include "shell/update/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "release_fixtures.h"

namespace velq::update {
namespace {

using testing::make_test_key;
using testing::minisign_file;
using testing::sign;

constexpr std::string_view kData = "the package's bytes\n";

TEST(MinisignKey, ReadsTheKeyFileAndTheBareKeyLine) {
  const auto key = make_test_key();
  for (const std::string& form : {key.public_key_text, key.key_line}) {
    auto parsed = parse_public_key(form);
    ASSERT_TRUE(parsed.has_value()) << form;
    EXPECT_EQ(parsed->key_id, key.key_id);
    EXPECT_EQ(parsed->public_key, key.public_key);
  }
}

TEST(MinisignKey, RefusesMissingAndMalformedKeys) {
  const auto key = make_test_key();
  EXPECT_EQ(parse_public_key("").error(), "No update key is set.");
  const std::string kBad[] = {
      "not base64!",
      testing::to_base64("untrusted comment: x\n"),  // no key line
      testing::to_base64("untrusted comment: x\n" + key.key_line + "\nextra\n"),
      testing::to_base64("untrusted comment: x\nRWQ=\n"),  // too short
      key.key_line.substr(0, key.key_line.size() - 4),
  };
  for (const auto& text : kBad) EXPECT_FALSE(parse_public_key(text).has_value()) << text;
}

TEST(MinisignVerify, AcceptsBothAlgorithmsAndBothSignatureForms) {
  const auto key = make_test_key();
  const auto public_key = *parse_public_key(key.public_key_text);
  for (bool prehash : {true, false}) {
    const testing::SignOptions options{.prehash = prehash};
    // The answer is the trusted comment, which the global signature covers.
    EXPECT_EQ(verify_minisign(public_key, kData, sign(key, kData, options)).value_or("?"),
              options.trusted_comment);
    EXPECT_TRUE(verify_minisign(public_key, kData, minisign_file(key, kData, options)).has_value());
  }
}

TEST(MinisignVerify, RefusesOtherKeysTamperingAndMalformedFiles) {
  const auto key = make_test_key();
  const auto other = make_test_key();
  const auto public_key = *parse_public_key(key.public_key_text);
  const std::string good = minisign_file(key, kData);

  // The other key's signature, but claiming our key id: the signature itself must fail.
  auto forged_other = other;
  forged_other.key_id = key.key_id;

  std::string comment_changed = good;
  comment_changed.replace(comment_changed.find("timestamp:1"), 11, "timestamp:2");

  std::string algorithm_swapped = minisign_file(key, kData, {.prehash = false});
  {
    // "Ed" -> "ED" in the signature line: the same signature no longer verifies.
    const auto line_start = algorithm_swapped.find('\n') + 1;
    const auto line_end = algorithm_swapped.find('\n', line_start);
    std::string raw(74, '\0');
    std::size_t length = 0;
    const std::string line = algorithm_swapped.substr(line_start, line_end - line_start);
    ASSERT_EQ(
        sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), line.data(),
                          line.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
        0);
    raw[1] = 'D';
    algorithm_swapped.replace(line_start, line_end - line_start, testing::to_base64(raw));
  }

  struct Case {
    std::string name;
    std::string data;
    std::string signature;
    std::string error;
  };
  const Case kCases[] = {
      {"another key", std::string(kData), sign(other, kData),
       "The signature was made with another key."},
      {"another key, our id", std::string(kData), sign(forged_other, kData),
       "The signature does not match the data."},
      {"tampered data", "the package's bytes!\n", sign(key, kData),
       "The signature does not match the data."},
      {"trusted comment changed", std::string(kData), comment_changed,
       "The trusted comment's signature does not match."},
      {"algorithm swapped", std::string(kData), algorithm_swapped,
       "The signature does not match the data."},
      {"not a signature", std::string(kData), "hello",
       "The signature is no minisign signature file."},
      {"three lines", std::string(kData), good.substr(0, good.rfind('\n', good.size() - 2)),
       "The signature file is not four lines with a trusted comment."},
  };
  for (const auto& c : kCases) {
    const auto verified = verify_minisign(public_key, c.data, c.signature);
    ASSERT_FALSE(verified.has_value()) << c.name;
    EXPECT_EQ(verified.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace velq::update
