#include "auth/loopback.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "auth/auth_commands.h"
#include "base/utf8.h"
#include "platform/loopback_listener.h"

namespace velq::auth {
namespace {

// An accepted connection; closed when destroyed.
class Connection {
 public:
  explicit Connection(int socket) : socket_(socket) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { platform::close_connection(socket_); }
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

// Reads until the first line feed, the peer's end (or reset) or REDIRECT_READ_LIMIT bytes. None
// when `deadline` passes first; the error is the OS error text of a failed read.
Result<std::optional<std::string>> read_request_line(int socket, SteadyTime deadline,
                                                     const SocketWait& wait) {
  std::string request;
  while (request.size() < REDIRECT_READ_LIMIT) {
    if (!wait(socket, deadline)) return std::optional<std::string>();
    // A reset connection (a browser aborting one it opened ahead of time) ends this connection,
    // not the sign-in.
    VELQ_ASSIGN_OR_RETURN(auto got,
                          platform::receive_some(socket, REDIRECT_READ_LIMIT - request.size()));
    if (got.again) continue;
    if (got.ended) break;
    request += got.bytes;
    if (got.bytes.find('\n') != std::string::npos) break;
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
  VELQ_ASSIGN_OR_RETURN(auto opened, platform::listen_on_loopback());
  return LoopbackListener(opened.socket, opened.port);
}

Result<std::string> wait_for_redirect(const LoopbackListener& listener, Clock& clock,
                                      const SocketWait& wait) {
  const SteadyTime deadline = clock.steady_now() + SIGN_IN_WAIT;
  for (;;) {
    if (!wait(listener.socket(), deadline)) return unexpected(std::string(kTookTooLong));
    VELQ_ASSIGN_OR_RETURN(auto accepted, platform::accept_connection(listener.socket()));
    if (!accepted) continue;
    Connection connection(*accepted);
    const SteadyTime read_deadline = std::min(clock.steady_now() + kConnectionReadLimit, deadline);
    VELQ_ASSIGN_OR_RETURN(auto request,
                          read_request_line(connection.socket(), read_deadline, wait));
    if (!request && clock.steady_now() >= deadline) {
      return unexpected(std::string(kTookTooLong));
    }
    if (request) {
      if (auto query = callback_query(*request)) {
        platform::send_all(connection.socket(), signed_in_answer());
        return std::move(*query);
      }
    }
    platform::send_all(connection.socket(), kNotFoundAnswer);
  }
}

SocketWait poll_wait(Clock& clock) {
  return [&clock](int socket, SteadyTime deadline) {
    for (;;) {
      const SteadyTime now = clock.steady_now();
      if (now >= deadline) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      if (platform::wait_readable(socket, left)) return true;
    }
  };
}

Result<Json> open_callback(Auth& auth) {
  VELQ_ASSIGN_OR_RETURN(auto listener, open_loopback_listener());
  const std::uint16_t port = listener.port();
  auto loopback = auth.loopback.lock();
  loopback->listener = std::move(listener);
  // The person started signing in again: the wait of the earlier sign-in ends. Shutting its
  // socket down wakes its poll() and fails its accept(); the socket stays open, and so cannot
  // be another one, until that wait has left the field.
  if (loopback->running) {
    loopback->running->replaced = true;
    platform::shut_down(loopback->running->socket);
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
