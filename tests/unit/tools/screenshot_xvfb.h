// A private Xvfb for screen-capture tests and benchmarks: started on a free display that the
// server picks itself (-displayfd), ended by its pid.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace velq::testing {

class PrivateXvfb {
 public:
  // Starts `Xvfb -screen 0 {width}x{height}x24`; display() is empty when it did not start, and
  // then failure() says what Xvfb wrote.
  PrivateXvfb(int width, int height) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    char log_path[] = "/tmp/velq-xvfb-XXXXXX";
    const int log = mkostemp(log_path, O_CLOEXEC);
    if (log >= 0) unlink(log_path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (log >= 0) {
      posix_spawn_file_actions_adddup2(&actions, log, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const char* argv[] = {"Xvfb",         "-displayfd", "3",   "-screen",  "0",
                          screen.c_str(), "-nolisten",  "tcp", "-noreset", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (pid_ > 0 && poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
    if (display_.empty()) {
      failure_ = pid_ > 0 ? "no display number within 10 s" : "Xvfb could not be run";
      char text[4096];
      const ssize_t n = log >= 0 ? pread(log, text, sizeof text, 0) : 0;
      if (n > 0) failure_ += ": " + std::string(text, static_cast<std::size_t>(n));
    }
    if (log >= 0) close(log);
  }
  ~PrivateXvfb() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  const std::string& display() const { return display_; }
  const std::string& failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  std::string display_, failure_;
};

}  // namespace velq::testing
