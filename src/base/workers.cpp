#include "base/workers.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace velq {

Workers::~Workers() {
  std::unique_lock<std::mutex> hold(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(hold, [this] { return threads_ == 0; });
}

void Workers::run(std::function<void()> task) {
  std::unique_lock<std::mutex> hold(mutex_);
  tasks_.push_back(std::move(task));
  if (idle_ >= tasks_.size()) {
    hold.unlock();
    wake_.notify_one();
    return;
  }
  ++threads_;
  try {
    std::thread([this] { work(); }).detach();
  } catch (...) {
    --threads_;
    tasks_.pop_back();
    throw;
  }
}

std::size_t Workers::threads() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return threads_;
}

std::size_t Workers::idle() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return idle_;
}

void Workers::work() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait_for(hold, idle_limit_, [this] { return !tasks_.empty() || stopping_; });
    --idle_;
    if (tasks_.empty()) {
      --threads_;
      ended_.notify_all();
      return;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    hold.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // the task's captures go before the worker waits again
    hold.lock();
  }
}

Workers& Workers::shared() {
  // Never destroyed: workers may still run while the process ends.
  static Workers* pool = new Workers();
  return *pool;
}

void start_detached(std::function<void()> body) {
  try {
    Workers::shared().run(std::move(body));
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::_Exit(101);
  }
}

}  // namespace velq
