// A clock whose sleeps return at once and move its time on by the time slept, for code that
// polls and pauses on the calling thread. Tests read the time and the sleeps made.
#pragma once

#include <mutex>
#include <vector>

#include "base/clock.h"

namespace velq::fakes {

class SteppingClock final : public Clock {
 public:
  SteppingClock() = default;
  SteadyTime steady_now() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return now_;
  }
  BootTime boot_now() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return BootTime(now_.time_since_epoch());
  }
  std::int64_t wall_ms() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return 1'800'000'000'000 + std::chrono::duration_cast<Millis>(now_ - SteadyTime()).count();
  }
  void sleep_for(Millis duration) override {
    std::lock_guard<std::mutex> hold(mutex_);
    now_ += duration;
    sleeps_.push_back(duration.count());
  }
  void advance(Millis duration) {
    std::lock_guard<std::mutex> hold(mutex_);
    now_ += duration;
  }
  // Milliseconds since the clock was made.
  long long elapsed_ms() {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::chrono::duration_cast<Millis>(now_ - SteadyTime()).count();
  }
  std::vector<long long> sleeps() {
    std::lock_guard<std::mutex> hold(mutex_);
    return sleeps_;
  }

 private:
  std::mutex mutex_;
  SteadyTime now_{};
  std::vector<long long> sleeps_;
};

}  // namespace velq::fakes
