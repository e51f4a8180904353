#include "platform/x11/x11_client_backlog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace velq::platform {
namespace {

// A child holds a connection to a stand-in X server (an abstract address with an X server's
// path in it) and a socket pair, and reads neither.
TEST(X11ClientBacklog, CountsWhatAClientHasNotReadOfItsDisplayConnectionsOnly) {
  const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  const std::string name =
      std::string(1, '\0') + "/tmp/velq-backlog-" + std::to_string(getpid()) + "/.X11-unix/X7";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(server, 1), 0);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int display = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(display, reinterpret_cast<sockaddr*>(&address), length) != 0) _exit(1);
    for (;;) pause();
  }
  const int connection = accept(server, nullptr, nullptr);
  ASSERT_GE(connection, 0);

  auto backlog = x11_client_backlog(static_cast<std::uint32_t>(child));
  ASSERT_TRUE(backlog.has_value());
  EXPECT_EQ(backlog->unread, 0u);
  EXPECT_FALSE(backlog->stopped);

  const char events[96] = {};
  ASSERT_EQ(write(connection, events, sizeof(events)), static_cast<ssize_t>(sizeof(events)));
  ASSERT_EQ(write(pair[0], events, 40), 40);  // not a display connection: not counted
  kill(child, SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  backlog = x11_client_backlog(static_cast<std::uint32_t>(child));
  ASSERT_TRUE(backlog.has_value());
  EXPECT_EQ(backlog->unread, sizeof(events));
  EXPECT_TRUE(backlog->stopped);
  EXPECT_FALSE(backlog->waiting_for_input);

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(x11_client_backlog(static_cast<std::uint32_t>(child)).has_value()) << "gone";
  EXPECT_FALSE(x11_client_backlog(0).has_value());
  close(connection);
  close(server);
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace velq::platform
