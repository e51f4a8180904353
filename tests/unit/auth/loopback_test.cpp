#include "auth/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "auth/auth_commands.h"
#include "auth_fakes.h"

namespace velq::auth {
namespace {

using testing::FakeClock;

constexpr std::string_view kOkAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 177\r\n"
    "Connection: close\r\n\r\n"
    "<!doctype html><meta charset=utf-8><title>Velquor Ziduviz</title>"
    "<body style=\"font-family:system-ui,sans-serif;margin:48px\">"
    "<p>You are signed in. Go back to Velquor Ziduviz.</p>";

// A browser's side of one connection.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    error_ = connected_ ? 0 : errno;
  }
  ~Client() { close(); }
  bool connected() const { return connected_; }
  int error() const { return error_; }
  void send(std::string_view bytes) {
    ASSERT_EQ(::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Everything the server wrote, up to its close.
  std::string answer() {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(socket_, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, n);
    return out;
  }
  // Closes with a reset, as a browser that aborts a connection does.
  void reset() {
    linger abort{1, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
  }
  void close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }

 private:
  int socket_ = -1;
  bool connected_ = false;
  int error_ = 0;
};

// Ready at once when the socket is; otherwise runs `when_idle` (which may deliver more and ask to
// look again), then lets the fake clock reach the deadline.
SocketWait scripted_wait(FakeClock& clock, std::function<bool()> when_idle = {}) {
  return [&clock, when_idle](int socket, SteadyTime deadline) {
    for (;;) {
      pollfd entry{socket, POLLIN, 0};
      if (::poll(&entry, 1, 0) > 0) return true;
      if (when_idle && when_idle()) continue;
      clock.set(std::max(clock.steady_now(), deadline));
      return false;
    }
  };
}

class LoopbackTest : public ::testing::Test {
 protected:
  explicit LoopbackTest(SocketWait wait = {}, Clock* clock = nullptr)
      : auth_(deps(std::move(wait), clock)) {}
  AuthDeps deps(SocketWait wait, Clock* clock) {
    AuthDeps d;
    d.account_file = "unused-account.json";
    d.secrets = std::make_shared<testing::FakeSecretStore>();
    d.clock = clock ? clock : &clock_;
    d.wait = wait ? std::move(wait) : scripted_wait(clock_, [this] { return idle_ && idle_(); });
    return d;
  }
  std::uint16_t open() {
    auto port = open_callback(auth_);
    EXPECT_TRUE(port);
    EXPECT_TRUE(port->is_number_unsigned());
    return port->get<std::uint16_t>();
  }
  std::string await() {
    auto code = await_code(auth_);
    return code ? "query:" + code->get<std::string>() : "error:" + code.error();
  }

  FakeClock clock_;
  std::function<bool()> idle_;
  Auth auth_;
};

TEST(CallbackQueryTest, RequestTargets) {
  struct Case {
    std::string_view request;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"GET /callback?code=a%20b&state=s%3D HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "code=a%20b&state=s%3D"},
      {"POST /callback?code=1 HTTP/1.1\r\n\r\nbody", "code=1"},
      {"GET /callback? HTTP/1.1\r\n", ""},
      {"  GET \t /callback?x=1   HTTP/1.1", "x=1"},
      {"GET\xC2\xA0/callback?n=1 HTTP/1.1", "n=1"},    // NBSP separates
      {"GET /callback?x\xE3\x80\x80y HTTP/1.1", "x"},  // so does U+3000
      {"GET\n/callback?q", "q"},
      {"GET /callback?a\xFF"
       "b HTTP/1.1",
       "a\xEF\xBF\xBD"
       "b"},  // invalid UTF-8 as U+FFFD
      {"GET /callback HTTP/1.1\r\n", std::nullopt},
      {"GET /callbackx?y HTTP/1.1\r\n", std::nullopt},
      {"GET /Callback?y HTTP/1.1\r\n", std::nullopt},
      {"GET /favicon.ico HTTP/1.1\r\n", std::nullopt},
      {"GET /x?/callback?y HTTP/1.1\r\n", std::nullopt},
      {"GET", std::nullopt},
      {"", std::nullopt},
      {"/callback?first-word-only", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(callback_query(c.request), c.query) << c.request;
}

// The real poll() wait and clock: the exact bytes a browser receives.
class RealWaitTest : public LoopbackTest {
 protected:
  RealWaitTest() : LoopbackTest(poll_wait(system_clock()), &system_clock()) {}
};

TEST_F(RealWaitTest, ExactAnswersAndQuery) {
  const std::uint16_t port = open();
  Client favicon(port);
  favicon.send("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  Client redirect(port);
  redirect.send("GET /callback?code=a%2Fb&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(await(), "query:code=a%2Fb&state=xyz");
  EXPECT_EQ(favicon.answer(), kNotFoundAnswer);
  EXPECT_EQ(kNotFoundAnswer.size(), 64u);
  EXPECT_EQ(redirect.answer(), kOkAnswer);
  EXPECT_EQ(signed_in_answer(), kOkAnswer);
  // The listener is gone with the answered wait.
  EXPECT_FALSE(Client(port).connected());
  EXPECT_EQ(await(), "error:Start signing in again.");
}

TEST_F(LoopbackTest, RequestSequences) {
  struct Case {
    std::vector<std::string_view> refused;
    std::string_view accepted;
    std::string_view query;
  };
  const Case cases[] = {
      {{"GET /favicon.ico HTTP/1.1\r\n\r\n", "GET /callbackx?y HTTP/1.1\r\n\r\n",
        "GET /callback HTTP/1.1\r\n\r\n", ""},
       "GET /callback? HTTP/1.1\r\n\r\n",
       ""},
      {{"GET /callback/?a HTTP/1.1\r\n\r\n"}, "PUT\xC2\xA0/callback?n=1 HTTP/1.1\r\n\r\n", "n=1"},
  };
  for (const Case& c : cases) {
    const std::uint16_t port = open();
    std::vector<std::unique_ptr<Client>> refused;
    for (std::string_view request : c.refused) {
      refused.push_back(std::make_unique<Client>(port));
      if (!request.empty()) refused.back()->send(request);
      refused.back()->close();  // opened and closed, maybe without data
    }
    Client accepted(port);
    accepted.send(c.accepted);
    const SteadyTime started = clock_.steady_now();
    EXPECT_EQ(await(), "query:" + std::string(c.query)) << c.accepted;
    EXPECT_EQ(accepted.answer(), kOkAnswer);
    EXPECT_EQ(clock_.steady_now(), started);  // no connection had to wait
  }
}

TEST_F(LoopbackTest, RefusedRequestsGetTheNotFoundAnswer) {
  const std::uint16_t port = open();
  Client icon(port);
  icon.send("GET /favicon.ico HTTP/1.1\r\n\r\n");
  Client empty(port);
  empty.send("\r\n");
  Client accepted(port);
  accepted.send("GET /callback?ok HTTP/1.1\r\n\r\n");
  EXPECT_EQ(await(), "query:ok");
  EXPECT_EQ(icon.answer(), kNotFoundAnswer);
  EXPECT_EQ(empty.answer(), kNotFoundAnswer);
}

TEST_F(LoopbackTest, ResetConnectionDoesNotEndTheSignIn) {
  const std::uint16_t port = open();
  Client aborted(port);
  aborted.reset();
  Client redirect(port);
  redirect.send("GET /callback?code=3 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(await(), "query:code=3");
  EXPECT_EQ(redirect.answer(), kOkAnswer);
}

TEST_F(LoopbackTest, RequestInTwoSegments) {
  const std::uint16_t port = open();
  Client client(port);
  client.send("GET /callb");
  bool sent = false;
  idle_ = [&] {
    if (sent) return false;
    sent = true;
    client.send("ack?code=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return true;
  };
  EXPECT_EQ(await(), "query:code=1");
  EXPECT_TRUE(sent);
  EXPECT_EQ(client.answer(), kOkAnswer);
}

TEST_F(LoopbackTest, RequestLineIsJudgedOnAtMostTheReadLimit) {
  const std::uint16_t port = open();
  Client client(port);
  // No line feed within the limit: judged on the first 8192 bytes, the query cut there.
  const std::string head = "GET /callback?";
  client.send(head + std::string(REDIRECT_READ_LIMIT, 'q') + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(await(), "query:" + std::string(REDIRECT_READ_LIMIT - head.size(), 'q'));
}

TEST_F(LoopbackTest, IdleConnectionDoesNotBlockTheRedirect) {
  const std::uint16_t port = open();
  Client idle(port);
  Client redirect(port);
  redirect.send("GET /callback?code=2 HTTP/1.1\r\n\r\n");
  const SteadyTime started = clock_.steady_now();
  EXPECT_EQ(await(), "query:code=2");
  EXPECT_EQ(clock_.steady_now() - started, kConnectionReadLimit);
  EXPECT_EQ(idle.answer(), kNotFoundAnswer);
  EXPECT_EQ(redirect.answer(), kOkAnswer);
}

TEST_F(LoopbackTest, TimeLimit) {
  const std::uint16_t port = open();
  const SteadyTime started = clock_.steady_now();
  EXPECT_EQ(await(), "error:Sign-in took too long. Try again.");
  EXPECT_EQ(clock_.steady_now() - started, SIGN_IN_WAIT);
  Client late(port);
  EXPECT_FALSE(late.connected());
  EXPECT_EQ(late.error(), ECONNREFUSED);
  EXPECT_EQ(await(), "error:Start signing in again.");
}

TEST_F(LoopbackTest, DeadlineIsNotRenewedByAConnection) {
  const std::uint16_t port = open();
  std::unique_ptr<Client> idle;
  idle_ = [&] {
    if (idle) return false;
    clock_.advance(SIGN_IN_WAIT - std::chrono::seconds(2));
    idle = std::make_unique<Client>(port);
    return true;
  };
  const SteadyTime started = clock_.steady_now();
  EXPECT_EQ(await(), "error:Sign-in took too long. Try again.");
  EXPECT_EQ(clock_.steady_now() - started, SIGN_IN_WAIT);
  EXPECT_EQ(idle->answer(), "");
}

TEST_F(LoopbackTest, SecondOpenCallbackClosesTheFirstPort) {
  const std::uint16_t first = open();
  const std::uint16_t second = open();
  EXPECT_NE(first, second);
  Client old(first);
  EXPECT_FALSE(old.connected());
  EXPECT_EQ(old.error(), ECONNREFUSED);
  Client redirect(second);
  redirect.send("GET /callback?s=2 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(await(), "query:s=2");
}

// A wait that blocks in poll() until the test connects; it tells when it has begun.
class ConcurrentTest : public LoopbackTest {
 protected:
  ConcurrentTest()
      : LoopbackTest([this](int socket, SteadyTime) {
          if (!waiting_.exchange(true)) began_.set_value();
          pollfd entry{socket, POLLIN, 0};
          return ::poll(&entry, 1, -1) > 0;
        }) {}
  std::atomic<bool> waiting_{false};
  std::promise<void> began_;
};

TEST_F(ConcurrentTest, TwoAwaitsAndANewSignInDuringTheWait) {
  const std::uint16_t first = open();
  auto running = std::async(std::launch::async, [this] { return await(); });
  began_.get_future().wait();
  EXPECT_EQ(await(), "error:Start signing in again.");

  // Signing in again while the first wait runs ends that wait, and its port stops answering:
  // a browser tab left from the replaced sign-in cannot complete it any more.
  const std::uint16_t second = open();
  if (running.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    Client(first).send("GET /callback?from=first HTTP/1.1\r\n\r\n");  // lets the wait end
    ADD_FAILURE() << "the replaced wait goes on";
  }
  EXPECT_EQ(running.get(), "error:Start signing in again.");
  Client to_first(first);
  EXPECT_FALSE(to_first.connected());

  Client to_second(second);
  to_second.send("GET /callback?from=second HTTP/1.1\r\n\r\n");
  EXPECT_EQ(await(), "query:from=second");
}

}  // namespace
}  // namespace velq::auth
