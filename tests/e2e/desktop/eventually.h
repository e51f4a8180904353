// Waiting for the window manager, a client or the server: retries a check every 10 ms for up to
// kDeskWait (eventually), or every 20 ms for up to `limit` (within). The bounds are for a machine
// whose every core is busy: a check that holds returns at once, so only a failure waits them out.
#pragma once

#include <chrono>
#include <thread>

namespace velq::testing {

inline constexpr std::chrono::seconds kDeskWait{30};

template <class F>
bool within(std::chrono::milliseconds limit, F check, std::chrono::milliseconds every =
                                                          std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

template <class F>
bool eventually(F check) {
  return within(kDeskWait, check, std::chrono::milliseconds(10));
}

}  // namespace velq::testing
