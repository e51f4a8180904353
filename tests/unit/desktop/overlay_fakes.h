// Fakes for the pointer, buddy and outline tests: our windows (the buddy and the outline), the
// pointer device with a log, and a clock whose sleeps pass at once.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/geometry.h"
#include "desktop/pointer_device.h"
#include "fakes/fake_app_windows.h"

namespace velq::desktop {

// Our windows with the buddy and the outline there.
class BuddyAndOutline final : public fakes::FakeAppWindows {
 public:
  BuddyAndOutline() {
    add("buddy");
    add("outline");
  }
};

// The work area the buddy and the pointer tool are placed on: 1920 x 1080 at scale 1.
inline Monitor full_hd() { return Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0}; }

class FakePointerDevice final : public PointerDevice {
 public:
  std::optional<PointerPoint> at = PointerPoint{500, 400};
  bool movable = true;  // false: a desktop that lets no client move the pointer
  std::string why;      // the desktop's sentence while the pointer cannot reach every window
  std::vector<std::string> calls;

  std::optional<PointerPoint> position() override { return at; }
  bool move_to(std::int32_t x, std::int32_t y) override {
    if (!movable) return false;
    calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    if (at) at = PointerPoint{x, y};
    return true;
  }
  void button(PointerButton b, bool down) override {
    calls.push_back(std::string(b == PointerButton::kLeft ? "left" : "right") +
                    (down ? " down" : " up"));
  }
  void wheel(bool up, std::uint32_t clicks) override {
    calls.push_back(std::string("wheel ") + (up ? "up " : "down ") + std::to_string(clicks));
  }
  std::string unavailable() override { return why; }
};

// Sleeps return at once and move the time on; each sleep is logged in milliseconds.
class SteppingClock final : public Clock {
 public:
  std::vector<long> sleeps;
  SteadyTime now{};
  SteadyTime steady_now() override { return now; }
  BootTime boot_now() override { return BootTime(now.time_since_epoch()); }
  std::int64_t wall_ms() override { return 0; }
  void sleep_for(Millis duration) override {
    sleeps.push_back(duration.count());
    now += duration;
  }
};

}  // namespace velq::desktop
