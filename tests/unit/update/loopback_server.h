// A stand-in release and web-search server for tests: HTTP/1.1 on 127.0.0.1 at a system-chosen port, one
// connection at a time, every answer with "Connection: close". It stops when destroyed, and by
// itself after 120 s so that a stuck test cannot keep it running.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velq::update::testing {

class LoopbackServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // before the head is sent
    std::chrono::milliseconds body_delay{0};  // between the head and the body
  };

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:PORT" + path.
  std::string url(std::string_view path) const;
  // The answer for GET `path` (with its query); paths without one get 404.
  void set(const std::string& path, Reply reply);
  // How often `path` was asked for.
  int hits(const std::string& path) const;
  // The value of header `name` (lower case) in the last request for `path`; empty when none.
  std::string header(const std::string& path, const std::string& name) const;

 private:
  void serve();
  void answer(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::map<std::string, std::string>> headers_;
  std::thread thread_;
};

}  // namespace velq::update::testing
