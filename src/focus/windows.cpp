#include "focus/windows.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "desktop/desktop.h"

namespace velq::focus {
namespace {

struct WindowRow {
  std::string_view label;
  std::string_view page;
  double width;
  double height;
  bool focusable;
};

constexpr WindowRow kWindowRows[] = {
    {"focus", "focus.html", 560, 700, true},
    {"pill", "pill.html", 340, 520, false},
    {"cover", "cover.html", 640, 420, false},
};

}  // namespace

std::uint32_t truncate_u32(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::uint32_t>(std::clamp(std::trunc(value), 0.0, 4294967295.0));
}

bool ensure_window(FocusPorts& ports, std::string_view label) {
  framework::AppWindows& app = ports.app;
  if (app.exists(label)) return true;
  for (const auto& row : kWindowRows) {
    if (row.label != label) continue;
    framework::WindowSpec spec;
    spec.label = row.label;
    spec.page = row.page;
    spec.title = "Vantrel Focus";
    spec.width = row.width;
    spec.height = row.height;
    spec.visible = false;
    spec.overlay = true;
    spec.focusable = row.focusable;
    // Created off the main thread, the window may not be built yet when the pinning below runs,
    // so it carries the all-desktops flag itself.
    spec.all_desktops = true;
    // Another thread may have made it between the look and the creation: that window serves.
    if (!app.create(spec)) return app.exists(label);
    if (label == "pill") (void)app.set_click_through(label, true);
    desktop::pin_overlay_windows(app, ports.desktop);
    return true;
  }
  return false;
}

void close_window(framework::AppWindows& app, std::string_view label) {
  if (app.exists(label)) app.hide(label);
}

std::array<double, 4> pill_box(const Monitor& m) {
  const double width = 340 * m.scale;
  const double height = std::min(520 * m.scale, static_cast<double>(m.work.height));
  return {m.work.x + (m.work.width - width) / 2, static_cast<double>(m.work.y), width, height};
}

bool place_pill(FocusPorts& ports) {
  framework::AppWindows& app = ports.app;
  const bool existed = app.exists("pill");
  if (!ensure_window(ports, "pill")) return false;
  auto monitor = app.primary_monitor();
  if (!monitor) monitor = framework::pointer_monitor(app);
  if (monitor) {
    const auto [x, y, width, height] = pill_box(*monitor);
    app.set_size("pill", truncate_u32(width), truncate_u32(height));
    app.set_position("pill", truncate_i32(x), truncate_i32(y));
    app.show("pill");
    (void)app.set_click_through("pill", true);
  }
  return !existed;
}

}  // namespace velq::focus
