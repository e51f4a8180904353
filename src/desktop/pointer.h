// The buddy's shared state, the glide that carries it (and, when asked, the real pointer) along
// a curved, eased path, and the `pointer` tool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/clock.h"
#include "base/json.h"
#include "desktop/pointer_device.h"
#include "desktop/work_areas.h"
#include "framework/app_windows.h"

namespace velq::desktop {

// Shared by the pointer tool and the buddy follower. Thread: any.
class BuddyState {
 public:
  struct Position {
    double x = 0;
    double y = 0;
  };
  // (0, 0) means no position yet.
  Position position() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return position_;
  }
  void set_position(Position p) {
    std::lock_guard<std::mutex> hold(mutex_);
    position_ = p;
  }

  std::atomic<bool> busy{false};  // set by every glide, cleared only by the idle timer
  std::atomic<std::uint64_t> glide_count{0};

 private:
  mutable std::mutex mutex_;
  Position position_;
};

// The most wheel clicks one call sends: far past any page, and sent in well under a second.
inline constexpr std::uint32_t kMostWheelClicks = 10000;

// The wheel clicks of a Windows wheel amount (120 a click, halves away from zero; positive is
// away from the user), at most kMostWheelClicks.
struct WheelClicks {
  bool up = false;
  std::uint32_t clicks = 0;
  friend bool operator==(const WheelClicks&, const WheelClicks&) = default;
};
WheelClicks wheel_clicks(std::int32_t data);

// The wheel amount of a `scroll` action: amount x 120 toward zero, -360 without an amount.
std::int32_t scroll_data(const Json* amount);

class Pointer {
 public:
  using ThreadStarter = std::function<void(std::function<void()>)>;
  Pointer(BuddyState& state, framework::AppWindows& windows, MonitorAt monitor_at,
          PointerDevice& device, Clock& clock, ThreadStarter start_thread);

  // Thread: any, for all below.
  void emit_to_buddy(const Json& payload);
  // Glides the buddy to (x, y), and the real pointer with it when `move` is set. Without a
  // buddy window only the real pointer jumps (when `move` is set).
  void glide_pointer(std::int32_t x, std::int32_t y, bool move);
  void click_times(PointerButton button, int n);
  // Clears `busy` 2.5 s on unless a later call took another ticket meanwhile.
  void buddy_idle_timer(std::uint64_t ticket);
  // The `pointer` tool.
  Json pointer_tool(const Json& args);

 private:
  BuddyState& state_;
  framework::AppWindows& windows_;
  MonitorAt monitor_at_;
  PointerDevice& device_;
  Clock& clock_;
  ThreadStarter start_thread_;
};

}  // namespace velq::desktop
