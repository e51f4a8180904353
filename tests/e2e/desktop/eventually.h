// Waiting for the window manager: retries a check every 10 ms for up to 3 s.
#pragma once

#include <chrono>
#include <thread>

namespace velq::testing {

template <class F>
bool eventually(F check) {
  for (int i = 0; i < 300; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace velq::testing
