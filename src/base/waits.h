// The one way the code waits for a state: polls on a monotonic clock.
#pragma once

#include <chrono>

#include "base/clock.h"

namespace velq {

inline constexpr Millis kPollInterval{15};

// Polls `done` until it answers true or `limit` has passed. Each poll reads the elapsed time
// first and then the state; the state read in the poll that reaches the limit still decides;
// there is no pause before the first poll. Answers the last state read.
template <class Done>
bool poll_until(Clock& clock, Millis limit, Done done, Millis interval = kPollInterval) {
  const SteadyTime start = clock.steady_now();
  for (;;) {
    const bool reached = clock.steady_now() - start >= limit;
    if (done()) return true;
    if (reached) return false;
    clock.sleep_for(interval);
  }
}

}  // namespace velq
