#include "framework/single_instance.h"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/json.h"

namespace velq::framework {

namespace {

constexpr std::size_t kMaxMessage = 256 * 1024;
constexpr int kTimeoutMs = 5000;

socklen_t fill_address(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);  // abstract: leading NUL
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == getuid();
}

// Waits for `events` on fd until the deadline; false on time-out or error.
bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A connection of a further launch being read on the main loop.
struct Incoming {
  int fd;
  std::string data;
  SingleInstance* owner;
  std::function<void(SecondLaunch)>* on_launch;
  unsigned timeout = 0;
};

void finish_incoming(Incoming* in, bool answer) {
  if (answer) {
    static const char kOk[] = "ok\n";
    [[maybe_unused]] ssize_t n = send(in->fd, kOk, sizeof kOk - 1, MSG_NOSIGNAL);
  }
  if (in->timeout) g_source_remove(in->timeout);
  close(in->fd);
  delete in;
}

gboolean on_incoming(int fd, GIOCondition, gpointer data) {
  auto* in = static_cast<Incoming*>(data);
  char buffer[4096];
  ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (n > 0) in->data.append(buffer, static_cast<std::size_t>(n));
  auto newline = in->data.find('\n');
  if (newline == std::string::npos && n > 0 && in->data.size() <= kMaxMessage) {
    return G_SOURCE_CONTINUE;
  }
  std::optional<SecondLaunch> launch;
  if (newline != std::string::npos) launch = decode_launch(in->data.substr(0, newline));
  auto on_launch = *in->on_launch;
  finish_incoming(in, launch.has_value());
  if (launch && on_launch) on_launch(std::move(*launch));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string SingleInstance::socket_name(const std::string& identifier) {
  const char* display = std::getenv("DISPLAY");
  return identifier + "." + std::to_string(getuid()) + "." + (display ? display : "");
}

std::string encode_launch(const SecondLaunch& launch) {
  Json message = {{"args", launch.args}, {"cwd", launch.cwd}};
  return to_json_text(message) + "\n";
}

std::optional<SecondLaunch> decode_launch(const std::string& line) {
  auto doc = parse_json(line);
  if (!doc || !doc->value.is_object()) return std::nullopt;
  const Json& value = doc->value;
  SecondLaunch launch;
  if (auto it = value.find("args"); it != value.end()) {
    auto args = read_string_list(*it);
    if (!args) return std::nullopt;
    launch.args = std::move(*args);
  }
  if (auto it = value.find("cwd"); it != value.end() && it->is_string()) {
    launch.cwd = it->get<std::string>();
  }
  return launch;
}

bool SingleInstance::acquire(const std::string& name, const SecondLaunch& launch) {
  sockaddr_un address;
  socklen_t length = fill_address(name, address);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // no socket at all: run unguarded rather than not at all
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
    if (::listen(fd, 16) == 0) {
      fd_ = fd;
      return true;
    }
    close(fd);
    return true;
  }
  if (errno != EADDRINUSE) {
    close(fd);
    return true;
  }
  // Another instance holds the name: tell it, wait for its answer, and end.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && same_user(fd)) {
    std::string message = encode_launch(launch);
    std::size_t sent = 0;
    while (sent < message.size()) {
      ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char ack[8];
    if (sent == message.size() && wait_fd(fd, POLLIN, deadline)) {
      [[maybe_unused]] ssize_t n = recv(fd, ack, sizeof ack, 0);
    }
  }
  close(fd);
  return false;
}

void SingleInstance::listen(std::function<void(SecondLaunch)> on_launch) {
  if (fd_ < 0) return;
  on_launch_ = std::move(on_launch);
  watch_ = g_unix_fd_add(
      fd_, G_IO_IN,
      [](int listen_fd, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<SingleInstance*>(data);
        int client = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) return G_SOURCE_CONTINUE;
        if (!same_user(client)) {
          close(client);
          return G_SOURCE_CONTINUE;
        }
        auto* in = new Incoming{client, {}, self, &self->on_launch_};
        guint source = g_unix_fd_add(client, G_IO_IN, on_incoming, in);
        // A launch that never finishes its message is dropped after the time-out.
        in->timeout = g_timeout_add_full(
            G_PRIORITY_DEFAULT, kTimeoutMs,
            [](gpointer p) -> gboolean {
              auto* pair = static_cast<std::pair<Incoming*, guint>*>(p);
              g_source_remove(pair->second);
              pair->first->timeout = 0;
              finish_incoming(pair->first, false);
              return G_SOURCE_REMOVE;
            },
            new std::pair<Incoming*, guint>(in, source),
            [](gpointer p) { delete static_cast<std::pair<Incoming*, guint>*>(p); });
        return G_SOURCE_CONTINUE;
      },
      this);
}

SingleInstance::~SingleInstance() {
  if (watch_) g_source_remove(watch_);
  if (fd_ >= 0) close(fd_);
}

}  // namespace velq::framework
