// Time for the whole system, with one seam for tests.
#pragma once

#include <chrono>
#include <cstdint>

namespace velq {

using SteadyTime = std::chrono::steady_clock::time_point;

// Time since the machine booted, counting the time it was suspended (unlike steady_clock on
// Linux, which stops while the machine sleeps). For deadlines set by someone else's clock, such
// as a token's lifetime.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now();
};
using BootTime = BootClock::time_point;
using Millis = std::chrono::milliseconds;

// Wall-clock milliseconds since 1970-01-01 00:00 UTC; 0 for a system time before 1970.
std::int64_t now_ms();

// A clock that timers and deadlines read, so tests can move time by hand.
// Thread: any.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime steady_now() = 0;  // monotonic, stops during suspend
  virtual BootTime boot_now() = 0;      // monotonic, counts suspend
  virtual std::int64_t wall_ms() = 0;   // as now_ms()
  virtual void sleep_for(Millis duration) = 0;
};

// The real clock.
Clock& system_clock();

}  // namespace velq
