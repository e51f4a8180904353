#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "loopback_server.h"

namespace velq::platform {
namespace {

using update::testing::LoopbackServer;

class HttpClientTest : public ::testing::Test {
 protected:
  // A proxy of the test machine must not take the loopback requests.
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
  }
  LoopbackServer server_;
  std::shared_ptr<HttpClient> http_ = make_http_client();
};

TEST_F(HttpClientTest, GetsBodyStatusAndSendsHeaders) {
  server_.set("/a", {200, "hello", {}});
  server_.set("/missing", {404, "gone", {}});
  auto ok = http_->get({.url = server_.url("/a"), .headers = {{"Accept", "application/json"}}});
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello");
  EXPECT_EQ(server_.header("/a", "accept"), "application/json");
  EXPECT_EQ(server_.header("/a", "user-agent"), "velq-ziduviz");

  auto missing = http_->get({.url = server_.url("/missing")});
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_EQ(missing->status, 404);
}

TEST_F(HttpClientTest, FollowsRedirectsOverHttpOnly) {
  server_.set("/old", {302, "", {{"Location", server_.url("/new")}}});
  server_.set("/new", {200, "moved", {}});
  server_.set("/to-file", {302, "", {{"Location", "file:///etc/passwd"}}});
  auto moved = http_->get({.url = server_.url("/old")});
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, "moved");
  EXPECT_FALSE(http_->get({.url = server_.url("/to-file")}).has_value());
  EXPECT_FALSE(http_->get({.url = "file:///etc/passwd"}).has_value());
}

TEST_F(HttpClientTest, RefusesBodiesOverTheLimit) {
  server_.set("/big", {200, std::string(2000, 'x'), {}});
  EXPECT_TRUE(http_->get({.url = server_.url("/big"), .max_bytes = 2000}).has_value());
  auto cut = http_->get({.url = server_.url("/big"), .max_bytes = 1999});
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), "The answer is longer than 1999 bytes.");
}

TEST_F(HttpClientTest, ReportsAnUnreachableServer) {
  std::string url;
  {
    LoopbackServer gone;
    url = gone.url("/x");
  }
  EXPECT_FALSE(http_->get({.url = url, .connect_timeout = std::chrono::seconds(5)}).has_value());
}

TEST_F(HttpClientTest, ReadsTheLocationOfAnUnfollowedRedirect) {
  server_.set("/old", {302, "moved away", {{"Location", "  https://example.org/a?b=1 "},
                                          {"location", "https://second.example/"}}});
  server_.set("/plain", {200, "no redirect", {}});
  const HttpRequest old{.url = server_.url("/old"),
                        .headers = {{"User-Agent", "Agent/1"}, {"Cookie", "A=1"}},
                        .follow_redirects = false,
                        .head_only = true};
  auto answer = http_->get(old);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(answer->location, "https://example.org/a?b=1");
  EXPECT_EQ(answer->body, "");
  EXPECT_EQ(server_.header("/old", "user-agent"), "Agent/1");
  EXPECT_EQ(server_.header("/old", "cookie"), "A=1");

  auto plain = http_->get({.url = server_.url("/plain"), .follow_redirects = false});
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->location, std::nullopt);
  EXPECT_EQ(plain->body, "no redirect");
}

TEST_F(HttpClientTest, HeadOnlyIgnoresTheBodyLimit) {
  server_.set("/big", {200, std::string(5000, 'x'), {}});
  auto head = http_->get({.url = server_.url("/big"), .max_bytes = 10, .head_only = true});
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
}

TEST_F(HttpClientTest, HeadOnlyEndsWithTheHeadNotTheFirstBodyByte) {
  server_.set("/stall", {302, "late body", {{"Location", "https://example.org/"}}, {},
                         std::chrono::milliseconds(1500)});
  const auto start = std::chrono::steady_clock::now();
  auto head = http_->get({.url = server_.url("/stall"),
                          .timeout = std::chrono::milliseconds(800),
                          .follow_redirects = false,
                          .head_only = true});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(head->status, 302);
  EXPECT_EQ(head->location, "https://example.org/");
}

TEST_F(HttpClientTest, TimesOutInMilliseconds) {
  server_.set("/slow", {200, "late", {}, std::chrono::milliseconds(1500)});
  const auto start = std::chrono::steady_clock::now();
  auto late = http_->get({.url = server_.url("/slow"), .timeout = std::chrono::milliseconds(300)});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(late.has_value());
  EXPECT_LT(took, std::chrono::milliseconds(1200));
}

}  // namespace
}  // namespace velq::platform
