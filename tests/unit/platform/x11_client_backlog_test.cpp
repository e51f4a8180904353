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

// A stand-in X server: an abstract address with an X server's path in it.
struct StandInServer {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  socklen_t length = 0;
  StandInServer() {
    const std::string name =
        std::string(1, '\0') + "/tmp/velq-backlog-" + std::to_string(getpid()) + "/.X11-unix/X7";
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  }
  ~StandInServer() { close(fd); }
  bool listening() {
    return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
           listen(fd, 1) == 0;
  }
  // A child that connects (when `connects`) and then waits for ever.
  pid_t client(bool connects) const {
    const pid_t child = fork();
    if (child != 0) return child;
    if (connects) {
      const int display = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(display, reinterpret_cast<const sockaddr*>(&address), length) != 0) _exit(1);
    }
    for (;;) pause();
  }
};

void end(pid_t child) {
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// A child holds a connection to a stand-in X server and a socket pair, and reads neither.
TEST(X11ClientBacklog, CountsWhatAClientHasNotReadOfItsDisplayConnectionsOnly) {
  StandInServer server;
  ASSERT_TRUE(server.listening());
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);

  const pid_t child = server.client(true);
  ASSERT_GE(child, 0);
  const int connection = accept(server.fd, nullptr, nullptr);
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

  end(child);
  EXPECT_FALSE(x11_client_backlog(static_cast<std::uint32_t>(child)).has_value()) << "gone";
  EXPECT_FALSE(x11_client_backlog(0).has_value());
  close(connection);
  close(pair[0]);
  close(pair[1]);
}

// A window's pid may name a process that is no X client (a stopped one would be waited for
// at every rebinding), a zombie, or one whose descriptors another user may not read.
TEST(X11ClientBacklog, AProcessWithNoDisplayConnectionInSightIsNotWatched) {
  StandInServer server;
  ASSERT_TRUE(server.listening());

  const pid_t stopped = server.client(false);
  ASSERT_GE(stopped, 0);
  kill(stopped, SIGSTOP);
  ASSERT_EQ(waitpid(stopped, nullptr, WUNTRACED), stopped);
  EXPECT_FALSE(x11_client_backlog(static_cast<std::uint32_t>(stopped)).has_value())
      << "a stopped process with no display connection";
  end(stopped);

  const pid_t zombie = fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0) _exit(0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(x11_client_backlog(static_cast<std::uint32_t>(zombie)).has_value()) << "a zombie";
  waitpid(zombie, nullptr, 0);

  if (geteuid() != 0) return;  // another user's view needs root to set up
  const pid_t client = server.client(true);
  ASSERT_GE(client, 0);
  const int connection = accept(server.fd, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  kill(client, SIGSTOP);
  ASSERT_EQ(waitpid(client, nullptr, WUNTRACED), client);
  ASSERT_TRUE(x11_client_backlog(static_cast<std::uint32_t>(client)).has_value());
  const pid_t viewer = fork();
  ASSERT_GE(viewer, 0);
  if (viewer == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(x11_client_backlog(static_cast<std::uint32_t>(client)).has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(viewer, &status, 0), viewer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "another user's stopped X client, seen from an account that cannot read its descriptors";
  end(client);
  close(connection);
}

}  // namespace
}  // namespace velq::platform
