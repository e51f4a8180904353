// The hover tracker: while the pointer is over the part of the bar, pill or tasks window that
// its page draws, that window takes the pointer; elsewhere clicks pass through it.
#pragma once

#include <array>
#include <optional>

#include "base/clock.h"
#include "framework/app_windows.h"
#include "shell/velq.h"

namespace velq::shell {

class HoverTracker {
 public:
  HoverTracker(framework::AppWindows& app, Velq& velq) : app_(app), velq_(velq) {}

  // One pass over bar, pill and tasks, in that order. Tracker thread only.
  void pass();
  // Thread body: a pass every 50 ms, forever.
  [[noreturn]] void run(Clock& clock);

 private:
  framework::AppWindows& app_;
  Velq& velq_;
  std::array<std::optional<bool>, 3> inside_;  // unset until a window is first seen visible
};

// The inside test: all four edges belong to the box (x, y, width, height).
bool point_in_box(double rx, double ry, const Rect4& box);

}  // namespace velq::shell
