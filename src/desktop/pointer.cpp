#include "desktop/pointer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/numbers.h"
#include "desktop/tool_args.h"

namespace velq::desktop {
namespace {

constexpr double kDegrees = 57.29577951308232;

std::string text_arg(const Json& args, const char* key, const char* fallback) {
  const Json* v = member(args, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

Json heading(double degrees) { return std::isfinite(degrees) ? Json(degrees) : Json(nullptr); }

}  // namespace

WheelClicks wheel_clicks(std::int32_t data) {
  const std::int64_t magnitude = std::llabs(std::int64_t{data});
  const std::int64_t clicks = std::min<std::int64_t>((magnitude + 60) / 120, kMostWheelClicks);
  return {data > 0, static_cast<std::uint32_t>(clicks)};
}

std::int32_t scroll_data(const Json* amount) {
  if (!amount || !amount->is_number()) return -360;
  return truncate_i32(amount->get<double>() * 120);
}

Pointer::Pointer(BuddyState& state, framework::AppWindows& windows, MonitorAt monitor_at,
                 PointerDevice& device, Clock& clock, ThreadStarter start_thread)
    : state_(state),
      windows_(windows),
      monitor_at_(std::move(monitor_at)),
      device_(device),
      clock_(clock),
      start_thread_(std::move(start_thread)) {}

void Pointer::emit_to_buddy(const Json& payload) {
  windows_.emit_to("buddy", "buddy", to_json_text(payload));
}

void Pointer::glide_pointer(std::int32_t x, std::int32_t y, bool move) {
  if (!windows_.exists("buddy")) {
    if (move) (void)device_.move_to(x, y);
    return;
  }
  const auto monitor = monitor_at_(x, y);
  const double s = monitor ? monitor->scale : 1.0;
  const double ox = 8 * s, oy = 12 * s;
  const auto stored = state_.position();
  const bool unplaced = stored.x == 0.0 && stored.y == 0.0;
  const double sx = unplaced ? x : stored.x - ox;
  const double sy = unplaced ? y : stored.y - oy;
  state_.busy.exchange(true);

  const double dx = x - sx, dy = y - sy, d = std::hypot(dx, dy);
  if (d > 4) emit_to_buddy(Json{{"turn", heading(std::atan2(dy, dx) * kDegrees + 90)}});
  const double duration = std::clamp(d / 2400, 0.22, 0.5);
  const std::int32_t n = truncate_i32(duration * 1000 / 16);
  if (n > 0) {
    const double lift = std::min(80 * s, 0.2 * d);
    const double cx = (sx + x) / 2, cy = (sy + y) / 2 - lift;
    for (std::int32_t i = 1; i <= n; ++i) {
      const double t = double(i) / n;
      const double e = (3 - 2 * t) * t * t;
      const double u = 1 - e;
      const double px = u * u * sx + 2 * u * e * cx + e * e * x;
      const double py = u * u * sy + 2 * u * e * cy + e * e * y;
      state_.set_position({px + ox, py + oy});
      if (move) (void)device_.move_to(round_i32(px), round_i32(py));
      clock_.sleep_for(Millis(16));
    }
  }
  emit_to_buddy(Json{{"turn", -35}});
}

void Pointer::click_times(PointerButton button, int n) {
  for (int i = 0; i < n; ++i) {
    device_.button(button, true);
    device_.button(button, false);
    clock_.sleep_for(Millis(60));
  }
}

void Pointer::buddy_idle_timer(std::uint64_t ticket) {
  clock_.sleep_for(Millis(2500));
  if (state_.glide_count.load() == ticket) state_.busy.exchange(false);
}

Json Pointer::pointer_tool(const Json& args) {
  if (const std::string why = device_.unavailable(); !why.empty()) return Json{{"error", why}};
  const auto x = number_arg(args, "x");
  const auto y = number_arg(args, "y");
  if (!x || !y) return Json{{"error", "Give x and y."}};
  const std::uint64_t ticket = state_.glide_count.fetch_add(1) + 1;
  emit_to_buddy(Json{{"text", text_arg(args, "label", "Working")}});
  const auto position = device_.position();
  const PointerPoint saved = position ? *position : PointerPoint{*x, *y};
  glide_pointer(*x, *y, false);

  const std::string action = text_arg(args, "action", "move");
  const bool presses = action == "click" || action == "right" || action == "double" ||
                       action == "scroll" || action == "drag";
  if (presses && !device_.move_to(*x, *y)) {
    start_thread_([this, ticket] { buddy_idle_timer(ticket); });
    return Json{{"error",
                 "This desktop does not let the pointer be moved, so nothing was clicked, "
                 "scrolled or dragged."}};
  }
  if (action == "click" || action == "right" || action == "double" || action == "scroll") {
    clock_.sleep_for(Millis(30));
    if (action == "click") click_times(PointerButton::kLeft, 1);
    if (action == "right") click_times(PointerButton::kRight, 1);
    if (action == "double") click_times(PointerButton::kLeft, 2);
    if (action == "scroll") {
      const WheelClicks wheel = wheel_clicks(scroll_data(member(args, "amount")));
      device_.wheel(wheel.up, wheel.clicks);
    }
    (void)device_.move_to(saved.x, saved.y);
  } else if (action == "drag") {
    device_.button(PointerButton::kLeft, true);
    clock_.sleep_for(Millis(80));
    glide_pointer(number_arg(args, "toX").value_or(*x), number_arg(args, "toY").value_or(*y),
                  true);
    device_.button(PointerButton::kLeft, false);
    (void)device_.move_to(saved.x, saved.y);
  }

  start_thread_([this, ticket] { buddy_idle_timer(ticket); });
  return Json{{"done", true}, {"x", *x}, {"y", *y}};
}

}  // namespace velq::desktop
