// The loopback exchange over POSIX sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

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

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events`, at most until the sooner of `wait_until` (a
// single wait's limit: EAGAIN, also on a tie) and `deadline` (the whole exchange's: ETIMEDOUT).
// Either may be Clock::time_point::max() for none.
Result<void> wait_ready(int fd, short events, Clock::time_point wait_until,
                        Clock::time_point deadline) {
  for (;;) {
    const auto until = std::min(wait_until, deadline);
    int timeout = -1;
    if (until != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) {
        return unexpected(os_error_text(wait_until <= deadline ? EAGAIN : ETIMEDOUT));
      }
      timeout = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(last_os_error());
    if (n > 0) return {};
  }
}

// An address of /proc/net/tcp or tcp6 as the kernel prints it: each 32-bit word of the address
// in the machine's order as %08X, then the port as %04X.
std::string table_address(const std::uint32_t* words, int count, std::uint16_t port) {
  std::string out;
  char piece[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(piece, sizeof piece, "%08X", static_cast<unsigned>(words[i]));
    out += piece;
  }
  std::snprintf(piece, sizeof piece, ":%04X", static_cast<unsigned>(port));
  return out + piece;
}

// The owner of the socket at the far end of `fd`, connected to 127.0.0.1:port: the entry whose
// local address is 127.0.0.1:port and whose remote one is ours (as IPv4, or IPv4-mapped when
// an IPv6 socket took it). None when it is not listed.
std::optional<unsigned> peer_owner(int fd, std::uint16_t port) {
  sockaddr_in own{};
  socklen_t size = sizeof own;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) != 0) return std::nullopt;
  const std::uint32_t v4[] = {htonl(INADDR_LOOPBACK)};
  const std::uint32_t v6[] = {0, 0, htonl(0xFFFFu), htonl(INADDR_LOOPBACK)};
  const std::pair<const char*, std::pair<std::string, std::string>> tables[] = {
      {"/proc/net/tcp", {table_address(v4, 1, port), table_address(v4, 1, ntohs(own.sin_port))}},
      {"/proc/net/tcp6", {table_address(v6, 4, port), table_address(v6, 4, ntohs(own.sin_port))}},
  };
  for (const auto& [table, addresses] : tables) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits;
      unsigned uid = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) {
        continue;
      }
      if (local == addresses.first && remote == addresses.second) return uid;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::string, ExchangeFailure> loopback_exchange(std::uint16_t port, std::string_view request,
                                                       ExchangeLimits limits) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return failed(true, last_os_error());
  if (auto connected = connect_within(socket.fd(), port, limits.connect); !connected) {
    return failed(true, connected.error());
  }
  if (limits.same_user_only && peer_owner(socket.fd(), port) != ::getuid()) {
    return failed(false, "the listener belongs to another user");
  }
  const int on = 1;
  (void)::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  constexpr auto kNone = Clock::time_point::max();
  auto deadline = limits.total.count() > 0 ? Clock::now() + limits.total : kNone;
  while (!request.empty()) {
    if (auto ready = wait_ready(socket.fd(), POLLOUT, kNone, deadline); !ready) {
      return failed(false, ready.error());
    }
    const ssize_t n =
        ::send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return failed(false, last_os_error());
    if (n == 0) return failed(false, "failed to write whole buffer");
    request.remove_prefix(static_cast<std::size_t>(n));
  }

  // The first wait for data gets at least its own limit: a server that sends nothing at all
  // is answered with the receive time-out, one that trickles with the deadline.
  auto next_wait = [&] {
    return limits.receive.count() > 0 ? Clock::now() + limits.receive : kNone;
  };
  auto wait_until = next_wait();
  if (deadline != kNone && wait_until != kNone) deadline = std::max(deadline, wait_until);
  std::string answer;
  char buffer[16384];
  for (;;) {
    if (auto ready = wait_ready(socket.fd(), POLLIN, wait_until, deadline); !ready) {
      return failed(false, ready.error());
    }
    const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return failed(false, last_os_error());
    if (n == 0) break;
    if (answer.size() + static_cast<std::size_t>(n) > limits.max_answer) {
      return failed(false, "answer too large");
    }
    answer.append(buffer, static_cast<std::size_t>(n));
    wait_until = next_wait();
  }
  return answer;
}

}  // namespace velq::platform
