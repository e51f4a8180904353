// Threads for tasks: an idle worker takes the next task at once, and a new one starts only when
// every worker is busy, so a task never waits behind another (a task may block for minutes).
// A worker idle for `idle_limit` ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace velq {

class Workers {
 public:
  explicit Workers(std::chrono::milliseconds idle_limit = std::chrono::seconds(30))
      : idle_limit_(idle_limit) {}
  // Waits until every worker has ended (each ends once its task returns).
  ~Workers();

  // Any thread. Runs `task` on a worker; an exception it throws is dropped. Throws
  // std::system_error when no worker can be started.
  void run(std::function<void()> task);
  // The workers alive now (idle ones included), and those waiting for a task.
  std::size_t threads() const;
  std::size_t idle() const;

  // One pool for the whole process.
  static Workers& shared();

 private:
  void work();

  const std::chrono::milliseconds idle_limit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> tasks_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Any thread. Runs `body` on the shared workers (it may block for as long as it likes, even for
// the life of the process). A thread that cannot be started ends the process with status 101,
// as a failed start-up does.
void start_detached(std::function<void()> body);

}  // namespace velq
