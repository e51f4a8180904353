// The buddy follower: keeps the buddy window beside the pointer with a damped spring, flipped
// left of or above the anchor near the work area's right and bottom edges, and rides along a
// glide while a pointer action owns the buddy.
#pragma once

#include <cstdint>

#include "base/clock.h"
#include "desktop/pointer.h"
#include "desktop/pointer_device.h"
#include "desktop/work_areas.h"
#include "framework/app_windows.h"

namespace velq::desktop {

// Thread: the follower's own; the state is shared with nobody but `BuddyState`.
class BuddyFollower {
 public:
  BuddyFollower(BuddyState& state, framework::AppWindows& windows, MonitorAt monitor_at,
                PointerDevice& device, Clock& clock);

  // One pass: the time step is measured from the previous pass (or the construction).
  void pass();
  // Thread body: a pass every 16 ms, for ever.
  [[noreturn]] void run();

 private:
  BuddyState& state_;
  framework::AppWindows& windows_;
  MonitorAt monitor_at_;
  PointerDevice& device_;
  Clock& clock_;
  double ax_ = 0, ay_ = 0;
  double vx_ = 0, vy_ = 0;
  std::int32_t wx_ = INT32_MIN, wy_ = INT32_MIN;
  std::uint8_t side_ = 255;
  std::uint64_t passes_ = 0;
  SteadyTime previous_;
};

}  // namespace velq::desktop
