#include "desktop/driver_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "fakes/temp_dir.h"
#include "loopback_server.h"
#include "platform/process.h"

namespace velq::desktop {
namespace {

using fakes::LoopbackServer;

// A port taken by another user's program gets no token: the exchange ends before a byte is sent.
// CI runs as root, so the other user is a forked child that sets another uid before it listens.
TEST(DriverHttp, SendsNothingToAListenerOfAnotherUser) {
  int port_pipe[2], count_pipe[2];
  ASSERT_EQ(::pipe(port_pipe), 0);
  ASSERT_EQ(::pipe(count_pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(12345) != 0 || ::setuid(12345) != 0) ::_exit(1);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::_exit(2);
    }
    const std::uint16_t port = ntohs(address.sin_port);
    (void)!::write(port_pipe[1], &port, sizeof port);
    const int fd = ::accept(listener, nullptr, nullptr);
    long received = 0;
    char buffer[512];
    for (ssize_t n; fd >= 0 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received += n;
    (void)!::write(count_pipe[1], &received, sizeof received);
    ::_exit(0);
  }
  std::uint16_t port = 0;
  ASSERT_EQ(::read(port_pipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  auto body = driver_http(port, "secret", "GET", "/health", "", std::chrono::seconds(2));
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(), "the listener belongs to another user");
  long received = -1;
  ASSERT_EQ(::read(count_pipe[0], &received, sizeof received),
            static_cast<ssize_t>(sizeof received));
  EXPECT_EQ(received, 0);
  ::waitpid(child, nullptr, 0);
  for (int fd : {port_pipe[0], port_pipe[1], count_pipe[0], count_pipe[1]}) ::close(fd);

  // The user's own server gets the request (the other tests here run against one).
  LoopbackServer own(LoopbackServer::Mode::kAnswer, "HTTP/1.1 200 OK\r\n\r\n{}");
  EXPECT_TRUE(driver_http(own.port(), "t", "GET", "/health", "", std::chrono::seconds(2)));
}

TEST(DriverHttp, SendsTheRequestBytesAndCutsTheBodyAfterTheFirstBlankLine) {
  LoopbackServer server(LoopbackServer::Mode::kAnswer,
                        "HTTP/1.1 500 Oops\r\nX: 1\r\n\r\n{\"a\":1}\r\n\r\nmore");
  auto body = driver_http(server.port(), "tok", "POST", "/run", "\xc3\xa9", std::chrono::seconds(2));
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "{\"a\":1}\r\n\r\nmore");
  EXPECT_EQ(server.request(),
            "POST /run HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-driver: tok\r\n"
            "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n"
            "\xc3\xa9");
}

TEST(DriverHttp, AnswersAndFailures) {
  {
    LoopbackServer server(LoopbackServer::Mode::kAnswer, "HTTP/1.1 200 OK\r\n\r\nab\xff" "c");
    auto body = driver_http(server.port(), "t", "GET", "/health", "", std::chrono::seconds(2));
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "ab\xef\xbf\xbd" "c");
    EXPECT_NE(server.request().find("Content-Length: 0\r\n"), std::string::npos);
  }
  {
    LoopbackServer server(LoopbackServer::Mode::kAnswer, "HTTP/1.1 200 OK\r\n");
    auto body = driver_http(server.port(), "t", "GET", "/health", "", std::chrono::seconds(2));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "The driver answered nothing.");
  }
  {
    LoopbackServer server(LoopbackServer::Mode::kClose);
    auto body = driver_http(server.port(), "t", "GET", "/health", "", std::chrono::seconds(2));
    ASSERT_FALSE(body);
    // Closed before reading the request: the answer is empty, or the send meets the reset.
    EXPECT_FALSE(body.error().starts_with("refused: ")) << body.error();
  }
  {
    const auto started = std::chrono::steady_clock::now();
    auto body = driver_http(fakes::unused_port(), "t", "GET", "/health", "",
                            std::chrono::seconds(2));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "refused: Connection refused (os error 111)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(450));
  }
  {
    LoopbackServer server(LoopbackServer::Mode::kSilent);
    auto body = driver_http(server.port(), "t", "GET", "/health", "", std::chrono::seconds(1));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "Resource temporarily unavailable (os error 11)");
  }
  {
    // A byte every 1.5 s never lets a single wait run out: the whole exchange's limit ends it.
    LoopbackServer server(LoopbackServer::Mode::kTrickle, "HTTP/1.1 200 OK\r\n");
    const auto started = std::chrono::steady_clock::now();
    auto body = driver_http(server.port(), "t", "GET", "/health", "", std::chrono::seconds(2));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "Connection timed out (os error 110)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2600));
  }
  {
    // A small cap, so the verdict does not hang on how fast this machine moves bytes.
    LoopbackServer server(LoopbackServer::Mode::kEndless, "HTTP/1.1 200 OK\r\n\r\n");
    auto body = driver_http(server.port(), "t", "GET", "/health", "", std::chrono::seconds(30),
                            64u << 10);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "answer too large");
  }
}

TEST(DriverHealth, OnlyAnObjectWithTheExactVersionString) {
  struct Case {
    const char* body;
    bool healthy;
  };
  const Case kCases[] = {
      {R"({"version":"1.2"})", true},    {R"({"version":"1.2.0"})", false},
      {R"({"version":"1.2 "})", false},  {R"({"version":1.2})", false},
      {R"(["1.2"])", false},             {"", false},
      {"not json", false},               {R"({"other":"1.2"})", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(is_healthy_answer(c.body, "1.2"), c.healthy) << c.body;
}

TEST(DriverFiles, BesideTheScriptOrInTheCurrentFolder) {
  auto files = driver_files("/a/b/driver.mjs", 10333);
  EXPECT_EQ(files.token, "/a/b/serve-10333.token");
  EXPECT_EQ(files.pid, "/a/b/serve-10333.pid");
  EXPECT_EQ(driver_files("", 10333).token, "serve-10333.token");
  EXPECT_EQ(driver_files("driver.mjs", 65535).pid, "serve-65535.pid");
}

TEST(DriverToken, FreshHexOfThirtyTwoDigitsInAnOwnerOnlyFile) {
  const std::string a = make_driver_token(), b = make_driver_token();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
  EXPECT_NE(a, b);

  fakes::TempDir dir;
  const auto file = dir.write("serve-1.token", "an older and longer token text");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(write_token_file(file, a));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), a);
  struct stat info{};
  ::stat(file.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A link planted where the token goes is not followed, and what it points at is untouched.
  const auto target = dir.write("elsewhere", "keep");
  const auto planted = dir / "serve-2.token";
  ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
  EXPECT_FALSE(write_token_file(planted, a));
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");

  auto missing = write_token_file(dir / "no/such/serve-1.token", a);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(DriverStart, CommandLineAndEnvironment) {
  DriverStart start{"/usr/bin/node", "x/driver.mjs", 9333, "1.0", driver_files("x/driver.mjs", 10333),
                    {{"A", "1"}, {"cdp_port", "7"}}};
  auto spec = driver_start_spec(start);
  EXPECT_EQ(spec.program, "/usr/bin/node");
  EXPECT_EQ(spec.args, (std::vector<std::string>{"x/driver.mjs", "--serve", "10333", "--host",
                                                 "127.0.0.1", "--version", "1.0", "--token-file",
                                                 "x/serve-10333.token", "--pid-file",
                                                 "x/serve-10333.pid"}));
  EXPECT_EQ(spec.env, (std::vector<std::pair<std::string, std::string>>{{"CDP_PORT", "7"},
                                                                         {"A", "1"}}));
  EXPECT_TRUE(spec.new_session);
  EXPECT_EQ(spec.stdout_mode, platform::StreamMode::kNull);

  start.env.clear();
  EXPECT_EQ(driver_start_spec(start).env,
            (std::vector<std::pair<std::string, std::string>>{{"CDP_PORT", "9333"}}));

  start.node = "/no/such/node";
  auto failed = start_driver(start);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Node.js could not start the browser driver: No such file or directory (os error 2)");
}

bool alive(int pid) {
  auto args = platform::process_arguments(pid);
  return !args.empty();
}

TEST(DriverKill, OnlyTheServerThatThePidFileStillNames) {
  fakes::TempDir dir;
  const auto pid_file = dir / "serve-10400.pid";
  // An unrelated process, and one that looks like the server of this port and file.
  platform::ProcessSpec other{"sleep", {"30"}};
  auto unrelated = platform::spawn(other);
  ASSERT_TRUE(unrelated);
  platform::ProcessSpec look_alike{"sh", {"-c", "sleep 30; :", "sh", "--serve", "10400",
                                          "--pid-file", pid_file.string()}};
  auto server = platform::spawn(look_alike);
  ASSERT_TRUE(server);
  const int unrelated_pid = (*unrelated)->pid();
  const int server_pid = (*server)->pid();

  const std::string kNothing[] = {"0", "-1", "1", std::to_string(::getpid()),
                                  " " + std::to_string(unrelated_pid) + " \n", "12x", ""};
  for (const auto& text : kNothing) {
    dir.write("serve-10400.pid", text);
    EXPECT_FALSE(kill_driver_from_pid_file(pid_file, 10400)) << text;
  }
  EXPECT_FALSE(kill_driver_from_pid_file(dir / "missing.pid", 10400));
  dir.write("serve-10400.pid", std::to_string(server_pid) + "\n");
  EXPECT_FALSE(kill_driver_from_pid_file(pid_file, 10401));  // another port's server
  EXPECT_TRUE(alive(unrelated_pid));
  EXPECT_TRUE(alive(server_pid));

  EXPECT_TRUE(kill_driver_from_pid_file(pid_file, 10400));
  auto code = (*server)->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 128 + 9);
  EXPECT_TRUE(alive(unrelated_pid));
  (*unrelated)->kill_tree();
  (*server)->kill_tree();  // its sleep
}

}  // namespace
}  // namespace velq::desktop
