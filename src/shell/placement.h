// The overlay windows (bar, tasks, and the focus windows focus, pill and cover): creation on
// first use, hiding, and their size and place on a monitor's work area.
// Thread: any; every window request goes through the AppHost, which posts it to the main loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "desktop/desktop.h"
#include "shell/app_host.h"
#include "shell/settings.h"

namespace velq::shell {

// A box computed in floating point: x, y of the target corner, then width and height.
struct BoxF {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A hidden overlay window: transparent, undecorated, always on top, no taskbar entry.
WindowSpec overlay_spec(std::string_view label, std::string_view page, std::string_view title,
                        double width, double height, bool focusable);

// Truncated toward zero and clamped to the type's range; not-a-number gives 0.
std::uint32_t to_u32(double value);
std::int32_t to_i32(double value);

// The bar on `edge` ("left", "right", "bottom"; any other text centres it), compared exactly.
BoxF bar_box(const Monitor& monitor, std::string_view edge);
// The pill at the top centre of the work area, at most as high as it.
BoxF pill_box(const Monitor& monitor);
// The task list in the bottom corner away from the bar, and the side its page lays out on.
struct TasksPlace {
  BoxF box;
  std::string side;  // "left" or "right"
};
TasksPlace tasks_place(const Monitor& monitor, std::string_view edge);

class Overlays {
 public:
  Overlays(AppHost& app, SettingsStore& settings, desktop::Desktop& desktop, Clock& clock)
      : app_(app), settings_(settings), desktop_(desktop), clock_(clock) {}

  // The monitor under the pointer, else the primary one; none when neither is known.
  std::optional<Monitor> monitor_under_pointer();
  // The window with `label` ("focus", "pill" or "cover"), built hidden first when missing;
  // none when it cannot be built. An existing window is not touched.
  bool ensure_overlay_window(std::string_view label);
  // Hides the window when it exists; it stays alive for a later ensure_overlay_window.
  void close_window(std::string_view label);
  // Sizes and places the bar for the settings' edge.
  void place_bar();
  // Creates the pill if needed, places it at the top of the primary monitor, shows it and makes
  // it click-through; true when this call created it.
  bool place_pill();
  // false: hides the tasks window when it exists. true: creates or shows and places it.
  void show_tasks_window(bool show);
  // Pins the overlays that exist (bar, buddy, outline, pill, cover, focus) to every desktop.
  void pin_overlay_windows();

 private:
  void set_box(std::string_view label, const BoxF& box);
  AppHost& app_;
  SettingsStore& settings_;
  desktop::Desktop& desktop_;
  Clock& clock_;
};

}  // namespace velq::shell
