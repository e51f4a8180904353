// A one-connection loopback TCP server for exchange tests: it records the request it read and
// answers with fixed bytes (then more without end, or then one byte every 1.5 s), stays silent,
// or closes at once.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace velq::fakes {

class LoopbackServer {
 public:
  enum class Mode { kAnswer, kSilent, kClose, kEndless, kTrickle };

  LoopbackServer(Mode mode, std::string answer = {}) : mode_(mode), answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  // The bytes read before answering (up to the end of a request with a Content-Length body).
  const std::string& request() const { return request_; }

 private:
  void serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    if (mode_ == Mode::kClose) {
      ::close(fd);
      return;
    }
    char buffer[4096];
    while (true) {
      const auto head = request_.find("\r\n\r\n");
      if (head != std::string::npos) {
        const auto length_at = request_.find("Content-Length: ");
        const std::size_t length = std::stoul(request_.substr(length_at + 16));
        if (request_.size() >= head + 4 + length) break;
      }
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request_.append(buffer, std::size_t(n));
    }
    if (mode_ == Mode::kSilent) {
      ::recv(fd, buffer, sizeof buffer, 0);  // until the client gives up
    } else {
      ::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      const std::string more(65536, 'x');
      while (mode_ == Mode::kEndless && ::send(fd, more.data(), more.size(), MSG_NOSIGNAL) > 0) {
      }
      for (int waited = 0; mode_ == Mode::kTrickle && !stop_;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if ((waited += 50) < 1500) continue;
        waited = 0;
        if (::send(fd, "x", 1, MSG_NOSIGNAL) <= 0) break;
      }
    }
    ::close(fd);
  }

  Mode mode_;
  std::string answer_;
  std::atomic<bool> stop_{false};
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

// A port on which nothing listens right now.
inline std::uint16_t unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace velq::fakes
