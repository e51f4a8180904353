#include "shell/placement.h"

#include <cmath>
#include <limits>
#include <vector>

namespace velq::shell {
namespace {

template <class T>
T truncate_clamped(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

struct OverlayRow {
  std::string_view label;
  std::string_view page;
  double width;
  double height;
  bool focusable;
};

constexpr OverlayRow kOverlayRows[] = {
    {"focus", "focus.html", 560, 700, true},
    {"pill", "pill.html", 340, 520, false},
    {"cover", "cover.html", 640, 420, false},
};

}  // namespace

WindowSpec overlay_spec(std::string_view label, std::string_view page, std::string_view title,
                        double width, double height, bool focusable) {
  WindowSpec spec;
  spec.label = label;
  spec.page = page;
  spec.title = title;
  spec.width = width;
  spec.height = height;
  spec.visible = false;
  spec.overlay = true;
  spec.focusable = focusable;
  return spec;
}

std::uint32_t to_u32(double value) { return truncate_clamped<std::uint32_t>(value); }
std::int32_t to_i32(double value) { return truncate_clamped<std::int32_t>(value); }

BoxF bar_box(const Monitor& m, std::string_view edge) {
  const double s = m.scale;
  const double x = m.x, y = m.y, w = m.width, h = m.height;
  const double width = 360 * s;
  const double height = (edge == "bottom" ? 190 : 320) * s;
  if (edge == "left") return {x, y + (h - height) / 2, width, height};
  if (edge == "right") return {x + w - width, y + (h - height) / 2, width, height};
  if (edge == "bottom") return {x + (w - width) / 2, y + h - height, width, height};
  return {x + (w - width) / 2, y + (h - height) / 2, width, height};
}

BoxF pill_box(const Monitor& m) {
  const double width = 340 * m.scale;
  const double height = std::min(520 * m.scale, static_cast<double>(m.height));
  return {m.x + (m.width - width) / 2, static_cast<double>(m.y), width, height};
}

TasksPlace tasks_place(const Monitor& m, std::string_view edge) {
  const double s = m.scale;
  const double width = 340 * s, height = 460 * s, margin = 12 * s;
  const bool bar_right = edge == "right";
  const double x = bar_right ? m.x + margin : m.x + m.width - width - margin;
  return {{x, m.y + m.height - height - margin, width, height}, bar_right ? "left" : "right"};
}

std::optional<Monitor> Overlays::monitor_under_pointer() {
  if (auto pointer = app_.cursor_position()) {
    if (auto monitor = app_.monitor_at(*pointer)) return monitor;
  }
  return app_.primary_monitor();
}

bool Overlays::ensure_overlay_window(std::string_view label) {
  if (app_.window_exists(label)) return true;
  for (const auto& row : kOverlayRows) {
    if (row.label != label) continue;
    // Created off the main thread, the window may not be built yet when the pinning below runs,
    // so it carries the all-desktops flag itself.
    WindowSpec spec =
        overlay_spec(row.label, row.page, "Vantrel Focus", row.width, row.height, row.focusable);
    spec.all_desktops = true;
    // Another thread may have made it between the look and the creation: that window serves.
    if (!app_.create_window(spec)) return app_.window_exists(label);
    if (label == "pill") (void)app_.set_click_through(label, true);
    pin_overlay_windows();
    return true;
  }
  return false;
}

void Overlays::close_window(std::string_view label) {
  if (app_.window_exists(label)) app_.hide(label);
}

void Overlays::set_box(std::string_view label, const BoxF& box) {
  app_.set_size(label, to_u32(box.width), to_u32(box.height));
  app_.set_outer_position(label, to_i32(box.x), to_i32(box.y));
}

void Overlays::place_bar() {
  if (!app_.window_exists("bar")) return;
  const auto monitor = monitor_under_pointer();
  if (!monitor) return;
  const std::string edge = settings_.get().edge;
  const BoxF box = bar_box(*monitor, edge);
  app_.set_size("bar", to_u32(box.width), to_u32(box.height));
  const auto outer = app_.outer_position("bar");
  const auto inner = app_.inner_position("bar");
  if (!outer || !inner) return;
  // Put the client area's corner on the target: the frame may sit left of and above it.
  const std::int64_t x = std::int64_t{outer->x} + to_i32(box.x) - inner->x;
  const std::int64_t y = std::int64_t{outer->y} + to_i32(box.y) - inner->y;
  app_.set_outer_position("bar", to_i32(static_cast<double>(x)), to_i32(static_cast<double>(y)));
}

bool Overlays::place_pill() {
  const bool existed = app_.window_exists("pill");
  if (!ensure_overlay_window("pill")) return false;
  auto monitor = app_.primary_monitor();
  if (!monitor) monitor = monitor_under_pointer();
  if (monitor) {
    set_box("pill", pill_box(*monitor));
    app_.show("pill");
    (void)app_.set_click_through("pill", true);
  }
  return !existed;
}

void Overlays::show_tasks_window(bool show) {
  const bool exists = app_.window_exists("tasks");
  if (!show) {
    if (exists) app_.hide("tasks");
    return;
  }
  if (!exists) {
    WindowSpec spec = overlay_spec("tasks", "tasks.html", "Handsfree tasks", 340, 460, false);
    spec.all_desktops = true;
    if (!app_.create_window(spec)) return;
  }
  const auto monitor = monitor_under_pointer();
  if (!monitor) return;
  const std::string edge = settings_.get().edge;
  const TasksPlace place = tasks_place(*monitor, edge);
  set_box("tasks", place.box);
  (void)app_.set_click_through("tasks", true);
  std::string script = "document.documentElement.dataset.side = '" + place.side + "'";
  app_.eval("tasks", script);
  app_.show("tasks");
  // Once more a little later, for a page that was still loading the first time.
  app_.start_thread([&app = app_, &clock = clock_, script = std::move(script)] {
    clock.sleep_for(Millis(800));
    app.eval("tasks", script);
  });
}

void Overlays::pin_overlay_windows() {
  std::vector<NativeWindow> windows;
  for (std::string_view label : {"bar", "buddy", "outline", "pill", "cover", "focus"}) {
    if (!app_.window_exists(label)) continue;
    if (auto native = app_.native_window(label)) windows.push_back(*native);
  }
  desktop_.pin_overlay_windows(windows);
}

}  // namespace velq::shell
