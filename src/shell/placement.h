// The shell's overlay windows (bar and tasks): creation on first use, hiding, and their size and
// place on a monitor's work area. (The focus windows are the focus sessions' own.)
// Thread: any; every window request goes through the windows port, which posts it to the main
// loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/geometry.h"
#include "desktop/desktop.h"
#include "framework/app_windows.h"
#include "shell/settings.h"

namespace velq::shell {

// A hidden overlay window: transparent, undecorated, always on top, no taskbar entry.
framework::WindowSpec overlay_spec(std::string_view label, std::string_view page,
                                   std::string_view title, double width, double height,
                                   bool focusable);

// Truncated toward zero and clamped to the type's range; not-a-number gives 0.
std::uint32_t to_u32(double value);
std::int32_t to_i32(double value);

// The bar on `edge` ("left", "right", "bottom"; any other text centres it), compared exactly.
// Computed in floating point, then each value truncated as to_i32 does.
Rect bar_box(const Monitor& monitor, std::string_view edge);
// The task list in the bottom corner away from the bar (truncated likewise), and the side its
// page lays out on.
struct TasksPlace {
  Rect box;
  std::string side;  // "left" or "right"
};
TasksPlace tasks_place(const Monitor& monitor, std::string_view edge);

class Overlays {
 public:
  Overlays(framework::AppWindows& app, SettingsStore& settings, Clock& clock)
      : app_(app), settings_(settings), clock_(clock) {}

  // Sizes and places the bar for the settings' edge.
  void place_bar();
  // false: hides the tasks window when it exists. true: creates or shows and places it.
  void show_tasks_window(bool show);

 private:
  void set_box(std::string_view label, const Rect& box);
  framework::AppWindows& app_;
  SettingsStore& settings_;
  Clock& clock_;
};

}  // namespace velq::shell
