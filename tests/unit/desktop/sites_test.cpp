#include "desktop/sites.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "../update/loopback_server.h"

namespace velq::desktop {
namespace {

constexpr const char* kSearch = "https://www.search.test";
constexpr const char* kCloud = "https://cloud.test";

// Answers every request with a scripted outcome and records what was asked.
class FakeHttp final : public platform::HttpClient {
 public:
  Result<platform::HttpResponse> get(const platform::HttpRequest& request) override {
    requests.push_back(request);
    if (fail) return unexpected("Timeout was reached");
    return platform::HttpResponse{302, "", location};
  }
  std::vector<platform::HttpRequest> requests;
  std::optional<std::string> location;
  bool fail = false;
};

class SiteResolverTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeHttp> http_ = std::make_shared<FakeHttp>();
  SiteResolver sites_{[this] { return http_; }, kSearch, kCloud};
};

TEST(SiteNames, Normalize) {
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"GitHub", "github"},
      {"my GitHub page", "github"},
      {"GitHub's", "github"},
      {"GitHub.COM", "github"},
      {"https://github.com", "github"},
      {"https://https://http://github.com", "github"},
      {"Reddit\u2019s", "reddit"},
      {"Google Docs", "googledocs"},
      {"Hacker-News", "hackernews"},
      {"the official YouTube website", "youtube"},
      {"the website", ""},
      {"", ""},
      {"www.github.com", "www.github"},
      {"github.co.uk", "github.co.uk"},
      {"https://github.com/trending", "github.comtrending"},
      {"foo.com.org", "foo.com"},
      {"notion.so.com", "notion"},
      {"x.com.com", "x"},
      {"'.github.'s", "github"},
      {"ΟΔΟΣ", "οδος"},  // final sigma
      {"7-Eleven", "7eleven"},
      {"AT&T", "att"},
  };
  for (const auto& [name, key] : kCases) EXPECT_EQ(normalize_site_name(name), key) << name;
}

TEST(SiteNames, QueryEscape) {
  auto escape = [](std::string_view name) {
    std::string out;
    for (char c : name) out += query_escape_byte(static_cast<unsigned char>(c));
    return out;
  };
  EXPECT_EQ(escape("Hacker News"), "Hacker+News");
  EXPECT_EQ(escape("AT&T"), "AT%26T");
  EXPECT_EQ(escape("café"), "caf%C3%A9");
  EXPECT_EQ(escape("a-b.c_d~e/f?"), "a-b.c_d~e%2Ff%3F");
}

TEST_F(SiteResolverTest, TablesAnswerWithoutARequest) {
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"my GitHub page", "https://github.com/"},
      {"HN", "https://news.ycombinator.com/"},
      {"YCombinator", "https://news.ycombinator.com/"},
      {"Google Docs", "https://docs.google.com/"},
      {"google sheets", "https://docs.google.com/spreadsheets/"},
      {"twitter", "https://x.com/home"},
      {"x.com", "https://x.com/home"},
      {"Google", "https://www.search.test/"},
      {"google maps", "https://www.search.test/maps"},
      {"Velquor", "https://cloud.test/"},
      {"notion.so", "https://www.notion.so/"},
  };
  for (const auto& [name, address] : kCases) EXPECT_EQ(sites_.resolve_site_url(name), address);
  EXPECT_TRUE(http_->requests.empty());
}

TEST_F(SiteResolverTest, AsksTheEngineWithTheNameAsGiven) {
  http_->location = "https://www.att.com/";
  EXPECT_EQ(sites_.resolve_site_url("AT&T"), "https://www.att.com/");
  ASSERT_EQ(http_->requests.size(), 1u);
  const auto& request = http_->requests[0];
  EXPECT_EQ(request.url, "https://www.search.test/search?q=AT%26T&btnI=1");
  EXPECT_FALSE(request.follow_redirects);
  EXPECT_TRUE(request.head_only);
  EXPECT_EQ(request.timeout, std::chrono::milliseconds(1800));
  EXPECT_EQ(request.headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"User-Agent",
                 "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                 "Gecko) Chrome/142.0 Safari/537.36"},
                {"Cookie", "CONSENT=YES+cb; SOCS=CAI"}}));
}

TEST_F(SiteResolverTest, ReusesAWebAnswerForTheSameKey) {
  http_->location = "https://foobar.example/";
  EXPECT_EQ(sites_.resolve_site_url("Foo Bar"), "https://foobar.example/");
  EXPECT_EQ(sites_.resolve_site_url("my foobar site"), "https://foobar.example/");
  EXPECT_EQ(http_->requests.size(), 1u);
}

TEST_F(SiteResolverTest, JudgesTheLocation) {
  const std::string fallback = "https://www.search.test/search?q=some+site";
  const std::pair<std::optional<std::string>, std::string> kCases[] = {
      {"https://www.search.test/url?sa=t&q=https%3A%2F%2Fexample.org%2Fdocs&x=1",
       "https://example.org/docs"},
      {"https://example.org/page?id=1", "https://example.org/page?id=1"},
      {"https://x.test/url?q=https://a.org/%zz+b", "https://a.org/%zz+b"},
      {"https://x.test/url?q=https://a.org/%FF", "https://a.org/\uFFFD"},
      {"/relative/page", fallback},
      {std::nullopt, fallback},
      {"https://www.search.test/search/about", fallback},
      {"https://example.org/caf\xC3\xA9", fallback},
      {"https://x.test/url?q=ftp://files.example/", fallback},
      {"https://example.org/?q=cats", fallback},
      {"https://x.test/url?q=https://a.org/%0Aevil", fallback},
      {"https://x.test/url?q=https://a.org/%7F", fallback},
      {"https://example.org/\ta", fallback},
  };
  for (const auto& [location, answer] : kCases) {
    SiteResolver fresh([this] { return http_; }, kSearch, kCloud);
    http_->location = location;
    EXPECT_EQ(fresh.resolve_site_url("some site"), answer) << location.value_or("(none)");
  }
}

TEST_F(SiteResolverTest, FailedLookupsAreNotRemembered) {
  http_->fail = true;
  EXPECT_EQ(sites_.resolve_site_url("Foo Bar"), "https://www.search.test/search?q=Foo+Bar");
  http_->fail = false;
  http_->location = "https://www.search.test/search?q=foo";
  EXPECT_EQ(sites_.resolve_site_url("Foo Bar"), "https://www.search.test/search?q=Foo+Bar");
  http_->location = "https://foobar.example/";
  EXPECT_EQ(sites_.resolve_site_url("Foo Bar"), "https://foobar.example/");
  EXPECT_EQ(http_->requests.size(), 3u);

  SiteResolver no_client([] { return nullptr; }, kSearch, kCloud);
  EXPECT_EQ(no_client.resolve_site_url(""), "https://www.search.test/search?q=");
}

TEST(SiteLookup, ASlowEngineGivesTheResultsPageAtTheLimit) {
  ::setenv("no_proxy", "127.0.0.1", 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  update::testing::LoopbackServer server;
  const std::string slow = "/search?q=slow+site&btnI=1";
  server.set(slow, {302, "", {{"Location", "https://slow.example/"}},
                    std::chrono::milliseconds(2500)});
  server.set("/search?q=two+headers&btnI=1",
             {302, "", {{"Location", "https://first.example/"},
                        {"Location", "https://second.example/"}}});
  SiteResolver sites([] { return platform::make_http_client(); }, server.url(""), kCloud);

  EXPECT_EQ(sites.resolve_site_url("two headers"), "https://first.example/");
  EXPECT_EQ(server.header("/search?q=two+headers&btnI=1", "cookie"), "CONSENT=YES+cb; SOCS=CAI");

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sites.resolve_site_url("slow site"), server.url("/search?q=slow+site"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1700));
  EXPECT_LT(took, std::chrono::milliseconds(2400));
}

}  // namespace
}  // namespace velq::desktop
