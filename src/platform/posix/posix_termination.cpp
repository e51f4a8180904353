// SIGTERM (a logout, a service manager) as a last moment for the process: the handler only
// writes a byte to a pipe; a thread of its own reads it, runs the last words and then ends the
// process the way SIGTERM would have.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <thread>

#include "platform/process.h"

namespace velq::platform {
namespace {

int g_write_end = -1;

void on_sigterm(int) {
  const int saved = errno;
  // A second SIGTERM ends the process at once.
  struct sigaction plain{};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(SIGTERM, &plain, nullptr);
  const char byte = 1;
  (void)!::write(g_write_end, &byte, 1);
  errno = saved;
}

}  // namespace

void on_termination(std::function<void()> last_words) {
  if (g_write_end >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("SIGTERM watch");
    return;
  }
  g_write_end = fds[1];
  std::thread([read_end = fds[0], last_words = std::move(last_words)] {
    char byte = 0;
    ssize_t got;
    do got = ::read(read_end, &byte, 1);
    while (got < 0 && errno == EINTR);
    if (got != 1) return;
    try {
      last_words();
    } catch (const std::exception&) {
      // The process ends all the same.
    }
    std::fflush(nullptr);
    ::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
  }).detach();
  struct sigaction watch{};
  watch.sa_handler = on_sigterm;
  sigemptyset(&watch.sa_mask);
  watch.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &watch, nullptr);
}

}  // namespace velq::platform
