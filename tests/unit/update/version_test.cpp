#include "shell/update/version.h"

#include <gtest/gtest.h>

namespace velq::update {
namespace {

int order(std::string_view a, std::string_view b) {
  auto x = parse_version(a);
  auto y = parse_version(b);
  EXPECT_TRUE(x.has_value()) << a;
  EXPECT_TRUE(y.has_value()) << b;
  if (!x || !y) return 99;
  const auto o = compare_versions(*x, *y);
  return o < 0 ? -1 : (o > 0 ? 1 : 0);
}

TEST(VersionOrder, Table) {
  struct Case {
    std::string_view release;
    std::string_view running;
    int expected;  // sign of release <=> running
  };
  const Case kCases[] = {
      {"1.15.2", "1.15.2", 0},
      {"1.15.3", "1.15.2", 1},
      {"1.16.0", "1.15.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.14.9", "1.15.2", -1},
      {"1.15.10", "1.15.9", 1},  // numbers, not text
      {"1.16.0-beta.1", "1.15.2", 1},
      {"1.15.2-rc.1", "1.15.2", -1},
      {"1.15.2", "1.15.2-rc.1", 1},
      {"1.15.2-alpha", "1.15.2-alpha.1", -1},
      {"1.15.2-alpha.1", "1.15.2-alpha.beta", -1},  // numeric below alphanumeric
      {"1.15.2-beta.2", "1.15.2-beta.11", -1},
      {"1.15.2-rc.1", "1.15.2-beta.11", 1},
      {"1.15.2+1", "1.15.2", 1},  // build metadata ranks above none
      {"1.15.2", "1.15.2+1", -1},
      {"1.15.2+1", "1.15.2+1", 0},
      {"1.15.2+2", "1.15.2+10", -1},
      {"1.15.2+007", "1.15.2+7", 0},
      {"1.15.2-rc.1+5", "1.15.2", -1},  // the pre-release decides before the metadata
      {"18446744073709551615.0.0", "18446744073709551614.9.9", 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(order(c.release, c.running), c.expected) << c.release << " vs " << c.running;
  }
}

TEST(VersionOrder, RefusesWhatIsNoSemanticVersion) {
  const std::string_view kGarbage[] = {
      "",
      "1.15",
      "1.15.2.1",
      "v1.15.2",
      "01.15.2",
      "1.015.2",
      "1.15.02",
      "1.15.2-",
      "1.15.2+",
      "1.15.2-a..b",
      "1.15.2-01",
      "1.15.2-a_b",
      " 1.15.2",
      "1.15.2 ",
      "1.-1.2",
      "1.x.2",
      "18446744073709551616.0.0",
      "latest",
  };
  for (std::string_view text : kGarbage) {
    const auto parsed = parse_version(text);
    EXPECT_FALSE(parsed.has_value()) << '"' << text << '"';
    if (!parsed) {
      EXPECT_EQ(parsed.error(), "\"" + std::string(text) + "\" is no semantic version.");
    }
  }
  EXPECT_TRUE(parse_version("1.15.2-0.a-b+build.007").has_value());
}

}  // namespace
}  // namespace velq::update
