// Programs the sway tests start: a command run to its end for its output, or a client kept
// running (its stdin held open, its stdout read by lines) and killed and reaped at the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace velq::testing {

class Client {
 public:
  // `env` entries (NAME=value) are added to this process's environment.
  explicit Client(std::vector<std::string> argv, std::vector<std::string> env = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Client() {
    if (in_ >= 0) close(in_);
    end();
    if (out_ >= 0) close(out_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

  // Writes `data` to its stdin and closes it.
  void input(const std::string& data) {
    for (std::size_t at = 0; in_ >= 0 && at < data.size();) {
      ssize_t n = write(in_, data.data() + at, data.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  // The next line of its output within `limit`; none at its end or the limit.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto at = text_.find('\n'); at != std::string::npos) {
        std::string l = text_.substr(0, at);
        text_.erase(0, at + 1);
        return l;
      }
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      if (left <= 0 || read_some(static_cast<int>(left)) <= 0) return std::nullopt;
    }
  }

  // Its whole output and exit status once it ends (within `limit`; none past it).
  std::optional<std::pair<int, std::string>> finish(
      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (in_ >= 0) close(in_);
    in_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      const int got = left > 0 ? read_some(static_cast<int>(left)) : -1;
      if (got < 0) return std::nullopt;
      if (got == 0) break;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, text_};
  }

 private:
  // 1 when bytes came, 0 at the end of the output, -1 when nothing came within the limit.
  int read_some(int limit_ms) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, limit_ms) <= 0) return -1;
    char buffer[4096];
    ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return 0;
    text_.append(buffer, static_cast<std::size_t>(n));
    return 1;
  }

  pid_t pid_ = 0;
  int in_ = -1;
  int out_ = -1;
  std::string text_;
};

}  // namespace velq::testing
