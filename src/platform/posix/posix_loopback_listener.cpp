// The loopback listener over BSD sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "base/os_error.h"
#include "platform/loopback_listener.h"

namespace velq::platform {

Result<ListeningSocket> listen_on_loopback() {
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
  return ListeningSocket{socket, ntohs(address.sin_port)};
}

Result<std::optional<int>> accept_connection(int listener) {
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (accepted >= 0) return std::optional<int>(accepted);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
    return std::optional<int>();
  }
  return unexpected(last_os_error());
}

Result<Received> receive_some(int socket, std::size_t most) {
  std::string buffer(most, '\0');
  const ssize_t n = ::recv(socket, buffer.data(), most, 0);
  Received got;
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      got.again = true;
      return got;
    }
    // A browser that aborts a connection it opened ahead of time resets it: that ends the
    // connection (Linux reports such an abort here rather than at accept).
    if (errno == ECONNRESET) {
      got.ended = true;
      return got;
    }
    return unexpected(last_os_error());
  }
  if (n == 0) {
    got.ended = true;
    return got;
  }
  buffer.resize(static_cast<std::size_t>(n));
  got.bytes = std::move(buffer);
  return got;
}

void send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool wait_readable(int socket, std::chrono::milliseconds most) {
  pollfd entry{socket, POLLIN, 0};
  const auto wait = std::min<long long>(most.count(), INT_MAX);
  const int ready = ::poll(&entry, 1, static_cast<int>(wait));
  return ready > 0 || (ready < 0 && errno != EINTR);
}

void close_connection(int socket) {
  char sink[1024];
  while (::recv(socket, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  ::close(socket);
}

void close_socket(int socket) { ::close(socket); }

void shut_down(int socket) { ::shutdown(socket, SHUT_RDWR); }

}  // namespace velq::platform
