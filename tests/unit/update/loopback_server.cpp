#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace velq::update::testing {
namespace {

constexpr auto kLifetime = std::chrono::seconds(120);
constexpr std::size_t kMaxRequestBytes = 65536;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LoopbackServer::LoopbackServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("loopback server could not listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackServer::set(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> hold(mutex_);
  replies_[path] = std::move(reply);
}

int LoopbackServer::hits(const std::string& path) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::string LoopbackServer::header(const std::string& path, const std::string& name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto it = headers_.find(path);
  if (it == headers_.end()) return {};
  const auto h = it->second.find(name);
  return h == it->second.end() ? std::string() : h->second;
}

void LoopbackServer::serve() {
  const auto end = std::chrono::steady_clock::now() + kLifetime;
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    pollfd wait{listener_, POLLIN, 0};
    if (::poll(&wait, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    ::close(client);
  }
}

void LoopbackServer::answer(int client) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
    pollfd wait{client, POLLIN, 0};
    if (::poll(&wait, 1, 5000) <= 0) return;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const auto line_end = request.find("\r\n");
  const std::string line = request.substr(0, line_end);
  const auto first = line.find(' ');
  const auto second = line.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return;
  const std::string path = line.substr(first + 1, second - first - 1);

  std::map<std::string, std::string> headers;
  std::size_t at = line_end + 2;
  for (;;) {
    const auto next = request.find("\r\n", at);
    if (next == std::string::npos || next == at) break;
    const std::string header = request.substr(at, next - at);
    if (const auto colon = header.find(':'); colon != std::string::npos) {
      headers[lower(header.substr(0, colon))] = trim(std::string_view(header).substr(colon + 1));
    }
    at = next + 2;
  }

  Reply reply{404, "not found", {}};
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++hits_[path];
    headers_[path] = std::move(headers);
    if (const auto it = replies_.find(path); it != replies_.end()) reply = it->second;
  }
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\n" +
                     "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  send_all(client, head + "\r\n");
  if (reply.body_delay.count() > 0) std::this_thread::sleep_for(reply.body_delay);
  send_all(client, reply.body);
}

}  // namespace velq::update::testing
