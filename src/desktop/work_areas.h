// The monitors as the buddy and the pointer tool place our overlays on them: the window list's
// monitors and work areas (docks left out) with our windows' scale on each.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/geometry.h"
#include "framework/app_windows.h"
#include "platform/window_list.h"

namespace velq::desktop {

// The monitor nearest a point (physical pixels); none when no monitor can be read.
using MonitorAt = std::function<std::optional<Monitor>(std::int32_t x, std::int32_t y)>;

// Thread: any. The window list's monitors are read again at most every 500 ms.
class WorkAreas {
 public:
  WorkAreas(framework::AppWindows& app, platform::WindowList& list, Clock& clock)
      : app_(app), list_(list), clock_(clock) {}
  std::optional<Monitor> at(std::int32_t x, std::int32_t y);
  // Every monitor with its work area as the window list gives them now (scales 1.0).
  std::vector<Monitor> all();

 private:
  framework::AppWindows& app_;
  platform::WindowList& list_;
  Clock& clock_;
  std::mutex mutex_;
  std::vector<Monitor> areas_;
  std::optional<SteadyTime> areas_read_;
};

}  // namespace velq::desktop
