// Time for the whole system, with one seam for tests.
#pragma once

#include <chrono>
#include <cstdint>

namespace velq {

using SteadyTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

// Wall-clock milliseconds since 1970-01-01 00:00 UTC; 0 for a system time before 1970.
std::int64_t now_ms();

// A clock that timers and deadlines read, so tests can move time by hand.
// Thread: any.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime steady_now() = 0;       // monotonic
  virtual std::int64_t wall_ms() = 0;        // as now_ms()
  virtual void sleep_for(Millis duration) = 0;
};

// The real clock.
Clock& system_clock();

}  // namespace velq
