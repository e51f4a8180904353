// Waiting for the window manager: retries a check every 10 ms for up to 3 s (eventually), or
// every 20 ms for up to `limit` (within).
#pragma once

#include <chrono>
#include <thread>

namespace velq::testing {

template <class F>
bool within(std::chrono::milliseconds limit, F check) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

template <class F>
bool eventually(F check) {
  for (int i = 0; i < 300; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace velq::testing
