// One run of a fixture program (the fixture window program, VELQ_FIXTURE_WINDOW, unless named)
// that prints "window 0x<id>" for each window it maps; killed and reaped at the end.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/desktop/eventually.h"
#include "platform/window_list.h"

extern char** environ;

namespace velq::testing {

class Fixture {
 public:
  explicit Fixture(std::vector<std::string> args, std::string program = VELQ_FIXTURE_WINDOW) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~Fixture() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  void end() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  // The i-th window the program printed (0 when none came within kDeskWait).
  platform::WindowId window(std::size_t i = 0) {
    const auto deadline = std::chrono::steady_clock::now() + kDeskWait;
    while (ids_.size() <= i && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      text_.append(buffer, static_cast<std::size_t>(n));
      std::size_t at;
      while ((at = text_.find('\n')) != std::string::npos) {
        std::string line = text_.substr(0, at);
        text_.erase(0, at + 1);
        if (line.rfind("window ", 0) == 0) ids_.push_back(std::stoull(line.substr(7), nullptr, 16));
      }
    }
    return i < ids_.size() ? ids_[i] : 0;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string text_;
  std::vector<platform::WindowId> ids_;
};

}  // namespace velq::testing
