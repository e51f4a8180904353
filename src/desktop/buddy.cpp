#include "desktop/buddy.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/numbers.h"

namespace velq::desktop {

BuddyFollower::BuddyFollower(BuddyState& state, framework::AppWindows& windows,
                             MonitorAt monitor_at, PointerDevice& device, Clock& clock)
    : state_(state),
      windows_(windows),
      monitor_at_(std::move(monitor_at)),
      device_(device),
      clock_(clock),
      previous_(clock.steady_now()) {}

void BuddyFollower::run() {
  for (;;) {
    clock_.sleep_for(Millis(16));
    pass();
  }
}

void BuddyFollower::pass() {
  const SteadyTime now = clock_.steady_now();
  const double dt = std::min(std::chrono::duration<double>(now - previous_).count(), 0.033);
  previous_ = now;
  const std::uint64_t k = passes_++;

  const auto pointer = device_.position();
  if (!pointer) return;
  const auto monitor = monitor_at_(pointer->x, pointer->y);
  if (!monitor) return;
  const double s = monitor->scale;

  if (state_.busy.load()) {
    const auto p = state_.position();
    ax_ = p.x;
    ay_ = p.y;
    vx_ = vy_ = 0;
  } else {
    const double tx = pointer->x + 26 * s, ty = pointer->y + 22 * s;
    if ((ax_ == 0.0 && ay_ == 0.0) || std::hypot(tx - ax_, ty - ay_) > 1500) {
      ax_ = tx;
      ay_ = ty;
      vx_ = vy_ = 0;
    }
    vx_ += ((tx - ax_) * 987 - vx_ * 37.7) * dt;
    vy_ += ((ty - ay_) * 987 - vy_ * 37.7) * dt;
    ax_ += vx_ * dt;
    ay_ += vy_ * dt;
    state_.set_position({ax_, ay_});
  }

  const double m = 16 * s, w = 340 * s, h = 132 * s;
  const bool flip_x = ax_ - m + w > monitor->work.right();
  const bool flip_y = ay_ - m + h > monitor->work.bottom();
  const std::int32_t x = round_i32(flip_x ? ax_ - w + m : ax_ - m);
  const std::int32_t y = round_i32(flip_y ? ay_ - h + m : ay_ - m);
  const auto side = static_cast<std::uint8_t>(int(flip_x) + 2 * int(flip_y));

  const bool every_120th = k % 120 == 0;
  if (x != wx_ || y != wy_) {
    wx_ = x;
    wy_ = y;
  } else if (!every_120th && side == side_) {
    return;
  }
  if (side != side_ || every_120th) windows_.emit_to("buddy", "buddy-side", std::to_string(side));
  windows_.set_position("buddy", x, y);
  side_ = side;
}

}  // namespace velq::desktop
