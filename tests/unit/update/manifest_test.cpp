#include "shell/update/manifest.h"

#include <gtest/gtest.h>

namespace velq::update {
namespace {

constexpr std::string_view kTarget = "linux-x86_64";

TEST(Manifest, ReadsThePlatformEntryOrTheTopLevelPackage) {
  auto by_platform = parse_manifest(R"({
    "version": "1.16.0-beta.1", "notes": "Faster.", "pub_date": "2026-12-01T10:00:00.5+01:00",
    "platforms": {
      "windows-x86_64": {"url": "https://x/win.msi", "signature": "W"},
      "linux-x86_64": {"url": "https://x/linux.tar.gz", "signature": "L"}
    },
    "extra": 1
  })",
                                    kTarget);
  ASSERT_TRUE(by_platform.has_value()) << by_platform.error();
  EXPECT_EQ(by_platform->version_text, "1.16.0-beta.1");
  EXPECT_EQ(by_platform->version.pre, (std::vector<std::string>{"beta", "1"}));
  EXPECT_EQ(by_platform->notes, "Faster.");
  EXPECT_EQ(by_platform->url, "https://x/linux.tar.gz");
  EXPECT_EQ(by_platform->signature, "L");

  auto top_level = parse_manifest(
      R"({"version":"1.15.3","notes":null,"url":"https://x/p.tar.gz","signature":"S"})", kTarget);
  ASSERT_TRUE(top_level.has_value()) << top_level.error();
  EXPECT_FALSE(top_level->notes.has_value());
  EXPECT_FALSE(top_level->pub_date.has_value());
  EXPECT_EQ(top_level->url, "https://x/p.tar.gz");
  EXPECT_EQ(top_level->signature, "S");
}

TEST(Manifest, RefusesWhatCannotBeRead) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case kCases[] = {
      {"", ""},
      {"[]", "invalid type: sequence, expected struct RemoteRelease"},
      {R"({"url":"u","signature":"s"})", "missing field `version`"},
      {R"({"version":1,"url":"u","signature":"s"})",
       "invalid type: integer `1`, expected a string"},
      {R"({"version":"latest","url":"u","signature":"s"})", "\"latest\" is no semantic version."},
      {R"({"version":"1.0.0","version":"2.0.0","url":"u","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":"1.0.0","pub_date":"yesterday","url":"u","signature":"s"})",
       "\"yesterday\" is no RFC 3339 date."},
      {R"({"version":"1.0.0","pub_date":"2026-13-01T00:00:00Z","url":"u","signature":"s"})",
       "\"2026-13-01T00:00:00Z\" is no RFC 3339 date."},
      {R"({"version":"1.0.0","signature":"s"})", "missing field `url`"},
      {R"({"version":"1.0.0","url":"u"})", "missing field `signature`"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "The release has no package for linux-x86_64."},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "missing field `signature`"},
      {R"({"version":"1.0.0","platforms":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"a","signature":"s"},
           "linux-x86_64":{"url":"b","signature":"s"}}})",
       "duplicate field `linux-x86_64`"},
  };
  for (const auto& c : kCases) {
    const auto release = parse_manifest(c.text, kTarget);
    ASSERT_FALSE(release.has_value()) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(release.error(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace velq::update
