// The loopback exchange over POSIX sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "platform/loopback_exchange.h"

namespace velq::platform {
namespace {

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

Unexpected<ExchangeFailure> failed(bool connecting, std::string text) {
  return Unexpected<ExchangeFailure>(ExchangeFailure{connecting, std::move(text)});
}

// Connects without blocking longer than `limit`; the error text on failure.
Result<void> connect_within(int fd, std::uint16_t port, std::chrono::milliseconds limit) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return unexpected(last_os_error());
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return unexpected(last_os_error());
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return unexpected("connection timed out");
      pollfd p{fd, POLLOUT, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return unexpected(last_os_error());
      if (n == 0) return unexpected("connection timed out");
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return unexpected(last_os_error());
      }
      if (error != 0) return unexpected(os_error_text(error));
      break;
    }
  }
  if (::fcntl(fd, F_SETFL, flags) < 0) return unexpected(last_os_error());
  return {};
}

}  // namespace

Result<std::string, ExchangeFailure> loopback_exchange(std::uint16_t port, std::string_view request,
                                                       ExchangeLimits limits) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return failed(true, last_os_error());
  if (auto connected = connect_within(socket.fd(), port, limits.connect); !connected) {
    return failed(true, connected.error());
  }
  if (limits.receive.count() > 0) {
    timeval wait{};
    wait.tv_sec = static_cast<time_t>(limits.receive.count());
    (void)::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  const int on = 1;
  (void)::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  while (!request.empty()) {
    const ssize_t n = ::send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(false, last_os_error());
    if (n == 0) return failed(false, "failed to write whole buffer");
    request.remove_prefix(static_cast<std::size_t>(n));
  }

  std::string answer;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(false, last_os_error());
    if (n == 0) break;
    if (answer.size() + static_cast<std::size_t>(n) > limits.max_answer) {
      return failed(false, "answer too large");
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

}  // namespace velq::platform
