#include "shell/placement.h"

#include <cmath>
#include <limits>
#include <vector>

#include "base/workers.h"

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

Rect truncated(double x, double y, double width, double height) {
  return {to_i32(x), to_i32(y), to_i32(width), to_i32(height)};
}

}  // namespace

framework::WindowSpec overlay_spec(std::string_view label, std::string_view page,
                                   std::string_view title, double width, double height,
                                   bool focusable) {
  framework::WindowSpec spec;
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

Rect bar_box(const Monitor& m, std::string_view edge) {
  const double s = m.scale;
  const double x = m.work.x, y = m.work.y, w = m.work.width, h = m.work.height;
  const double width = 360 * s;
  const double height = (edge == "bottom" ? 190 : 320) * s;
  if (edge == "left") return truncated(x, y + (h - height) / 2, width, height);
  if (edge == "right") return truncated(x + w - width, y + (h - height) / 2, width, height);
  if (edge == "bottom") return truncated(x + (w - width) / 2, y + h - height, width, height);
  return truncated(x + (w - width) / 2, y + (h - height) / 2, width, height);
}

TasksPlace tasks_place(const Monitor& monitor, std::string_view edge) {
  const Rect& m = monitor.work;
  const double s = monitor.scale;
  const double width = 340 * s, height = 460 * s, margin = 12 * s;
  const bool bar_right = edge == "right";
  const double x = bar_right ? m.x + margin : m.x + m.width - width - margin;
  return {truncated(x, m.y + m.height - height - margin, width, height),
          bar_right ? "left" : "right"};
}

void Overlays::set_box(std::string_view label, const Rect& box) {
  app_.set_size(label, to_u32(box.width), to_u32(box.height));
  app_.set_position(label, box.x, box.y);
}

void Overlays::place_bar() {
  if (!app_.exists("bar")) return;
  const auto monitor = framework::pointer_monitor(app_);
  if (!monitor) return;
  const std::string edge = settings_.get().edge;
  const Rect box = bar_box(*monitor, edge);
  app_.set_size("bar", to_u32(box.width), to_u32(box.height));
  const auto outer = app_.outer_position("bar");
  const auto inner = app_.inner_position("bar");
  if (!outer || !inner) return;
  // Put the client area's corner on the target: the frame may sit left of and above it.
  const std::int64_t x = std::int64_t{outer->x} + box.x - inner->x;
  const std::int64_t y = std::int64_t{outer->y} + box.y - inner->y;
  app_.set_position("bar", to_i32(static_cast<double>(x)), to_i32(static_cast<double>(y)));
}

void Overlays::show_tasks_window(bool show) {
  const bool exists = app_.exists("tasks");
  if (!show) {
    if (exists) app_.hide("tasks");
    return;
  }
  if (!exists) {
    auto spec = overlay_spec("tasks", "tasks.html", "Handsfree tasks", 340, 460, false);
    spec.all_desktops = true;
    if (!app_.create(spec)) return;
  }
  const auto monitor = framework::pointer_monitor(app_);
  if (!monitor) return;
  const std::string edge = settings_.get().edge;
  const TasksPlace place = tasks_place(*monitor, edge);
  set_box("tasks", place.box);
  (void)app_.set_click_through("tasks", true);
  std::string script = "document.documentElement.dataset.side = '" + place.side + "'";
  app_.eval("tasks", script);
  app_.show("tasks");
  // Once more a little later, for a page that was still loading the first time.
  start_detached([&app = app_, &clock = clock_, script = std::move(script)] {
    clock.sleep_for(Millis(800));
    app.eval("tasks", script);
  });
}

}  // namespace velq::shell
