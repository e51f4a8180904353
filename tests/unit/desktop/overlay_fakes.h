// Fakes for the pointer, buddy and outline tests: the application's windows by label with a call
// log, the pointer device with a log, and a clock whose sleeps pass at once.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "desktop/overlay_port.h"

namespace velq::desktop {

class FakeOverlayWindows final : public OverlayWindows {
 public:
  std::set<std::string> labels{"buddy", "outline"};
  std::optional<MonitorScale> monitor = MonitorScale{0, 0, 1920, 1080, 1.0};
  std::vector<std::string> calls;

  std::vector<std::string> take() {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::exchange(calls, {});
  }
  bool exists(std::string_view label) override { return labels.count(std::string(label)) > 0; }
  void emit_to(std::string_view label, std::string_view event,
               const std::string& payload) override {
    log(std::string(label) + " " + std::string(event) + " " + payload);
  }
  void eval(std::string_view label, const std::string& script) override {
    log(std::string(label) + " eval " + script);
  }
  void set_position(std::string_view label, std::int32_t x, std::int32_t y) override {
    log(std::string(label) + " at " + std::to_string(x) + "," + std::to_string(y));
  }
  void set_size(std::string_view label, std::uint32_t w, std::uint32_t h) override {
    log(std::string(label) + " size " + std::to_string(w) + "x" + std::to_string(h));
  }
  void show(std::string_view label) override { log(std::string(label) + " show"); }
  void hide(std::string_view label) override { log(std::string(label) + " hide"); }
  void set_click_through(std::string_view label, bool on) override {
    log(std::string(label) + (on ? " click-through" : " clickable"));
  }
  std::optional<MonitorScale> monitor_scale_at(std::int32_t, std::int32_t) override {
    return monitor;
  }

 private:
  void log(std::string line) {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back(std::move(line));
  }
  std::mutex mutex_;
};

class FakePointerDevice final : public PointerDevice {
 public:
  std::optional<PointerPoint> at = PointerPoint{500, 400};
  std::vector<std::string> calls;

  std::optional<PointerPoint> position() override { return at; }
  bool move_to(std::int32_t x, std::int32_t y) override {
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
};

// Sleeps return at once and move the time on; each sleep is logged in milliseconds.
class SteppingClock final : public Clock {
 public:
  std::vector<long> sleeps;
  SteadyTime now{};
  SteadyTime steady_now() override { return now; }
  std::int64_t wall_ms() override { return 0; }
  void sleep_for(Millis duration) override {
    sleeps.push_back(duration.count());
    now += duration;
  }
};

}  // namespace velq::desktop
