// The invoke gate over a small grant table: windows by pattern, local pages against remote
// ones by origin, and names no grant knows. The application's own table is tested with it.
#include "framework/grants.h"

#include <gtest/gtest.h>

namespace velq::framework {
namespace {

Grants fixture() {
  Grants grants;
  grants.add(Grant{"local", {"main", "w*"}, true, {}, {"local_only", "both"}});
  grants.add(Grant{"remote", {"main"}, false, {"https://x.test/*", "http://localhost:5310/*"},
                   {"remote_only", "both"}});
  return grants;
}

constexpr std::string_view kAllowed = "";

TEST(GrantsTest, TheGateJudgesWindowAndPage) {
  struct Case {
    std::string_view command, window, url, answer;  // answer: kAllowed or the refusal
  };
  const Case kCases[] = {
      {"local_only", "main", "velq://app/index.html", kAllowed},
      {"local_only", "w2", "velq://app/x.html?q=1#f", kAllowed},
      {"both", "main", "https://x.test/a", kAllowed},
      {"remote_only", "main", "https://x.test/a?b=c", kAllowed},
      {"remote_only", "main", "https://X.TEST:443/a", kAllowed},  // same origin, normalised
      {"remote_only", "main", "https://x.test", kAllowed},
      {"remote_only", "main", "http://localhost:5310/new", kAllowed},
      {"local_only", "main", "https://x.test/a", "Command local_only not allowed by ACL"},
      {"remote_only", "main", "velq://app/index.html", "Command remote_only not allowed by ACL"},
      {"remote_only", "w2", "https://x.test/a", "Command remote_only not allowed by ACL"},
      {"local_only", "other", "velq://app/index.html", "Command local_only not allowed by ACL"},
      // Neither pattern: other scheme, port, host, or a host that only starts alike.
      {"both", "main", "http://x.test/", "Command both not allowed by ACL"},
      {"both", "main", "https://x.test:8443/", "Command both not allowed by ACL"},
      {"both", "main", "http://localhost:5311/", "Command both not allowed by ACL"},
      {"both", "main", "http://127.0.0.1:5310/", "Command both not allowed by ACL"},
      {"both", "main", "https://x.test.evil.net/", "Command both not allowed by ACL"},
      {"both", "main", "https://x.test@evil.net/", "Command both not allowed by ACL"},
      {"both", "main", "https://sub.x.test/", "Command both not allowed by ACL"},
      // A local-looking origin that is not ours is remote; no address is no page.
      {"local_only", "main", "velq://evil/index.html", "Command local_only not allowed by ACL"},
      {"local_only", "main", "velq://app:1/index.html", "Command local_only not allowed by ACL"},
      {"local_only", "main", "", "Command local_only not allowed by ACL"},
      {"both", "main", "not a url", "Command both not allowed by ACL"},
  };
  Grants grants = fixture();
  for (const auto& c : kCases) {
    auto refusal = grants.check(c.command, c.window, c.url);
    EXPECT_EQ(refusal.value_or(""), c.answer) << c.command << " " << c.window << " " << c.url;
  }
}

TEST(GrantsTest, UnknownNamesAreNotKnownToTheGate) {
  Grants grants = fixture();
  EXPECT_TRUE(grants.knows("both"));
  for (const char* name : {"Both", "both ", "bot", ""}) EXPECT_FALSE(grants.knows(name)) << name;
  EXPECT_EQ(not_found_error("Both"), "Command Both not found");
}

TEST(GrantsTest, WildcardsAndPatterns) {
  EXPECT_TRUE(wildcard_matches("*", ""));
  EXPECT_TRUE(wildcard_matches("w*", "window"));
  EXPECT_TRUE(wildcard_matches("a*b*c", "aXbYbc"));
  EXPECT_FALSE(wildcard_matches("a*b", "ab c"));
  EXPECT_FALSE(wildcard_matches("hub", "hub2"));
  EXPECT_TRUE(url_pattern_matches("https://x.com/app/*", "https://x.com/app/"));
  EXPECT_FALSE(url_pattern_matches("https://x.com/app/*", "https://x.com/other"));
  EXPECT_TRUE(url_pattern_matches("http://[::1]:5310/*", "http://[::1]:5310/a"));
  EXPECT_FALSE(url_pattern_matches("http://localhost:5310/*", "http://localhost:abc/"));
  EXPECT_TRUE(is_local_page("velq://app/index.html"));
  EXPECT_TRUE(is_local_page("VELQ://APP/index.html"));
  EXPECT_FALSE(is_local_page("velq://application/index.html"));
}

}  // namespace
}  // namespace velq::framework
