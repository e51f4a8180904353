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

}  // namespace
}  // namespace velq::platform
