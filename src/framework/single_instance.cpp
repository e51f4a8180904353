#include "framework/single_instance.h"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/files.h"
#include "base/json.h"
#include "framework/boundary.h"

namespace velq::framework {

namespace {

constexpr std::size_t kMaxMessage = 256 * 1024;
constexpr int kTimeoutMs = 5000;
constexpr unsigned kRetryMs = 500;

// The address of `path`; none when it does not fit.
std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

// The inode of the socket at `path` when it is one of this user's; 0 otherwise.
unsigned long own_socket(const std::filesystem::path& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != getuid())
    return 0;
  return static_cast<unsigned long>(info.st_ino);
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

gboolean read_incoming(int fd, Incoming* in) {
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

gboolean on_incoming(int fd, GIOCondition, gpointer data) {
  return at_boundary("further launch", gboolean(G_SOURCE_REMOVE),
                     [&] { return read_incoming(fd, static_cast<Incoming*>(data)); });
}

// The display as the server knows it, "host:number": ":0", ":0.0" and "unix:0.1" name one
// display, as its screens share one server. Text of another form is kept as written.
std::string canonical_display(std::string_view display) {
  const auto colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::string(display);
  std::string_view host = display.substr(0, colon);
  std::string_view number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::string(display);
  }
  if (host == "unix") host = {};
  return std::string(host) + ":" + std::string(number);
}

}  // namespace

Result<std::filesystem::path> SingleInstance::socket_path(const std::string& identifier) {
  const char* display = std::getenv("DISPLAY");
  std::string name = identifier + "." + canonical_display(display ? display : "");
  // A runtime folder whose path leaves no room for the name gives way to the fallback folder.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && is_private_folder(runtime)) {
    auto path = std::filesystem::path(runtime) / name;
    if (address_of(path)) return path;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  auto folder = base / (identifier + "-" + std::to_string(getuid()));
  auto path = folder / name;
  if (!address_of(path)) return unexpected(path.string() + " is too long for a socket");
  // An existing folder must pass the same check: someone else may have made it first.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return unexpected("cannot make " + folder.string());
  if (!is_private_folder(folder)) return unexpected(folder.string() + " is not a private folder");
  return path;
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

bool SingleInstance::acquire(const std::filesystem::path& path, const SecondLaunch& launch) {
  auto address = address_of(path);
  if (!address) return true;  // no socket at all: run unguarded rather than not at all
  auto* raw = reinterpret_cast<const sockaddr*>(&*address);
  auto bind_here = [&]() -> bool {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (bind(fd, raw, sizeof *address) != 0 || ::listen(fd, 16) != 0) {
      close(fd);
      return false;
    }
    fd_ = fd;
    bound_ = path;
    bound_inode_ = own_socket(path);
    return true;
  };
  if (bind_here() || errno != EADDRINUSE) return true;

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  if (connect(fd, raw, sizeof *address) != 0) {
    int error = errno;
    close(fd);
    // A socket that no one listens on was left by an instance that ended without removing it.
    if (error == ECONNREFUSED && own_socket(path) && unlink(path.c_str()) == 0) bind_here();
    return true;
  }
  if (!same_user(fd)) {
    close(fd);
    return true;
  }
  // Another instance of ours runs: tell it, wait for its answer, and end.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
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
  close(fd);
  return false;
}

void SingleInstance::listen(std::function<void(SecondLaunch)> on_launch) {
  if (fd_ < 0) return;
  on_launch_ = std::move(on_launch);
  watch();
}

void SingleInstance::watch() {
  watch_ = g_unix_fd_add(
      fd_, G_IO_IN,
      [](int listen_fd, GIOCondition, gpointer data) -> gboolean {
        return at_boundary("further launch", gboolean(G_SOURCE_CONTINUE), [&]() -> gboolean {
          return static_cast<SingleInstance*>(data)->accept_one(listen_fd);
        });
      },
      this);
}

int SingleInstance::accept_one(int listen_fd) {
  int client = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (client < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
      return G_SOURCE_CONTINUE;
    watch_ = 0;
    // Out of descriptors or memory: the waiting launch stays queued, so the socket would read
    // as ready at once again. Look again after a pause.
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
      retry_ = g_timeout_add(
          kRetryMs,
          [](gpointer data) -> gboolean {
            auto* self = static_cast<SingleInstance*>(data);
            self->retry_ = 0;
            self->watch();
            return G_SOURCE_REMOVE;
          },
          this);
    } else {
      std::fprintf(stderr, "further launches are not heard: %s\n", std::strerror(error));
    }
    return G_SOURCE_REMOVE;
  }
  if (!same_user(client)) {
    close(client);
    return G_SOURCE_CONTINUE;
  }
  auto* in = new Incoming{client, {}, this, &on_launch_};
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
}

SingleInstance::~SingleInstance() {
  if (watch_) g_source_remove(watch_);
  if (retry_) g_source_remove(retry_);
  if (fd_ >= 0) close(fd_);
  // Only the socket this instance made: a later instance may have replaced it meanwhile.
  if (!bound_.empty() && bound_inode_ && own_socket(bound_) == bound_inode_) unlink(bound_.c_str());
}

}  // namespace velq::framework
