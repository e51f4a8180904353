#include "auth/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <utility>

#include "auth/auth_commands.h"
#include "base/os_error.h"
#include "base/utf8.h"

namespace velq::auth {
namespace {

// An accepted connection; closed when destroyed.
class Connection {
 public:
  explicit Connection(int socket) : socket_(socket) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    // Bytes left unread would make close() reset the connection, and a browser may then drop
    // the answer it has not shown yet: discard what has already arrived first.
    char sink[1024];
    while (::recv(socket_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    ::close(socket_);
  }
  int socket() const { return socket_; }

 private:
  int socket_;
};

// One code point of well-formed UTF-8 at `at`, which moves past it.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t cp = lead & (0x3F >> extra);
  for (int i = 1; i <= extra && at + i < text.size(); ++i) cp = (cp << 6) | (byte(at + i) & 0x3F);
  at += static_cast<std::size_t>(extra) + 1;
  return cp;
}

// The White_Space property of Unicode.
bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The second non-empty word of `text` (well-formed UTF-8) split at white space.
std::optional<std::string_view> second_word(std::string_view text) {
  int word = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t start = at;
    while (at < text.size()) {
      std::size_t next = at;
      if (is_unicode_space(next_code_point(text, next))) break;
      at = next;
    }
    if (at > start && ++word == 2) return text.substr(start, at - start);
    if (at < text.size()) next_code_point(text, at);  // the separator
  }
  return std::nullopt;
}

// Writes all of `bytes`, ignoring failure (the browser may be gone); never raises SIGPIPE.
void send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool is_transient_accept_error(int code) {
  return code == EAGAIN || code == EWOULDBLOCK || code == EINTR || code == ECONNABORTED;
}

// Reads until the first line feed, the peer's end (or reset) or REDIRECT_READ_LIMIT bytes. None
// when `deadline` passes first; the error is the OS error text of a failed read.
Result<std::optional<std::string>> read_request_line(int socket, SteadyTime deadline,
                                                     const SocketWait& wait) {
  std::string request;
  char buffer[REDIRECT_READ_LIMIT];
  while (request.size() < REDIRECT_READ_LIMIT) {
    if (!wait(socket, deadline)) return std::optional<std::string>();
    const ssize_t n = ::recv(socket, buffer, REDIRECT_READ_LIMIT - request.size(), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      // A browser that aborts a connection it opened ahead of time resets it: that ends this
      // connection, not the sign-in (Linux reports such an abort here rather than at accept).
      if (errno == ECONNRESET) break;
      return unexpected(last_os_error());
    }
    if (n == 0) break;
    const std::string_view got(buffer, static_cast<std::size_t>(n));
    request += got;
    if (got.find('\n') != std::string_view::npos) break;
  }
  return std::optional<std::string>(std::move(request));
}

}  // namespace

std::string signed_in_answer() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(SIGNED_IN_PAGE.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(SIGNED_IN_PAGE);
}

std::optional<std::string> callback_query(std::string_view request) {
  constexpr std::string_view kTarget = "/callback?";
  const std::string text = utf8_lossy(request);
  const auto word = second_word(text);
  if (!word || !word->starts_with(kTarget)) return std::nullopt;
  return std::string(word->substr(kTarget.size()));
}

Result<LoopbackListener> open_loopback_listener() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) return unexpected(last_os_error());
  const auto fail = [socket] {
    const int code = errno;
    ::close(socket);
    return unexpected(os_error_text(code));
  };
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, SOMAXCONN) != 0) {
    return fail();
  }
  socklen_t size = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return fail();
  return LoopbackListener(socket, ntohs(address.sin_port));
}

Result<std::string> wait_for_redirect(const LoopbackListener& listener, Clock& clock,
                                      const SocketWait& wait) {
  const SteadyTime deadline = clock.steady_now() + SIGN_IN_WAIT;
  for (;;) {
    if (!wait(listener.socket(), deadline)) return unexpected(std::string(kTookTooLong));
    const int accepted =
        ::accept4(listener.socket(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) {
      if (is_transient_accept_error(errno)) continue;
      return unexpected(last_os_error());
    }
    Connection connection(accepted);
    const SteadyTime read_deadline = std::min(clock.steady_now() + kConnectionReadLimit, deadline);
    auto request = read_request_line(connection.socket(), read_deadline, wait);
    if (!request) return unexpected(request.error());
    if (!*request && clock.steady_now() >= deadline) {
      return unexpected(std::string(kTookTooLong));
    }
    if (*request) {
      if (auto query = callback_query(**request)) {
        send_all(connection.socket(), signed_in_answer());
        return std::move(*query);
      }
    }
    send_all(connection.socket(), kNotFoundAnswer);
  }
}

SocketWait poll_wait(Clock& clock) {
  return [&clock](int socket, SteadyTime deadline) {
    for (;;) {
      const SteadyTime now = clock.steady_now();
      if (now >= deadline) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      pollfd entry{socket, POLLIN, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return true;  // the next call reports the fault
    }
  };
}

Result<Json> open_callback(Auth& auth) {
  auto listener = open_loopback_listener();
  if (!listener) return unexpected(listener.error());
  const std::uint16_t port = listener->port();
  auto loopback = auth.loopback.lock();
  loopback->listener = std::move(*listener);
  // The person started signing in again: the wait of the earlier sign-in ends. Shutting its
  // socket down wakes its poll() and fails its accept(); the socket stays open, and so cannot
  // be another one, until that wait has left the field.
  if (loopback->running) {
    loopback->running->replaced = true;
    ::shutdown(loopback->running->socket, SHUT_RDWR);
    loopback->running.reset();
  }
  return Json(port);
}

Result<Json> await_code(Auth& auth) {
  std::optional<LoopbackListener> listener;
  const auto mine = std::make_shared<RunningWait>();
  {
    auto loopback = auth.loopback.lock();
    listener = std::exchange(loopback->listener, std::nullopt);
    if (!listener) return unexpected(std::string(kStartAgain));
    mine->socket = listener->socket();
    loopback->running = mine;
  }
  const SocketWait wait = auth.deps().wait ? auth.deps().wait : poll_wait(auth.clock());
  auto query = wait_for_redirect(*listener, auth.clock(), wait);
  bool replaced = false;
  {
    auto loopback = auth.loopback.lock();
    replaced = mine->replaced;
    if (loopback->running == mine) loopback->running.reset();
  }
  listener.reset();
  if (replaced) return unexpected(std::string(kStartAgain));
  if (!query) return unexpected(query.error());
  return Json(std::move(*query));
}

}  // namespace velq::auth
