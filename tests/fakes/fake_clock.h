// A clock that moves only when a test says so. Sleepers wake when the time passes their wake-up
// instant; a sleeper never woken stays asleep (threads of one purpose that loop forever park
// there when the test ends, so the clock's state is never freed).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/clock.h"

namespace velq::fakes {

class FakeClock final : public Clock {
 public:
  FakeClock() : state_(new State) {}  // deliberately never freed: see above

  SteadyTime steady_now() override {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->now;
  }
  std::int64_t wall_ms() override {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->wall_ms + std::chrono::duration_cast<Millis>(state_->now - SteadyTime()).count();
  }
  void sleep_for(Millis duration) override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    const SteadyTime wake = state_->now + duration;
    ++state_->sleepers;
    state_->changed.notify_all();
    state_->changed.wait(lock, [&] { return state_->now >= wake; });
    --state_->sleepers;
  }

  void advance(Millis duration) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->now += duration;
    state_->changed.notify_all();
  }
  // Waits (bounded) until at least `count` threads sleep on this clock.
  bool wait_for_sleepers(int count) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return state_->sleepers >= count; });
  }
  // How many threads sleep on this clock now.
  int sleepers() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->sleepers;
  }
  void set_wall_ms(std::int64_t ms) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->wall_ms = ms - std::chrono::duration_cast<Millis>(state_->now - SteadyTime()).count();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    SteadyTime now{};
    std::int64_t wall_ms = 1'800'000'000'000;
    int sleepers = 0;
  };
  State* state_;
};

}  // namespace velq::fakes
