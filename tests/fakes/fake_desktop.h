// A desktop control that records the windows it pins and follows, and answers every tool with
// an empty object. Thread-safe.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "desktop/desktop.h"

namespace velq::fakes {

class FakeDesktop final : public desktop::Desktop {
 public:
  std::atomic<desktop::NativeWindow> front{0};  // 0: none
  std::atomic<int> driver_stops{0};
  std::mutex mutex;
  std::vector<std::vector<desktop::NativeWindow>> pins;
  std::vector<desktop::NativeWindow> followed;

  std::optional<desktop::NativeWindow> foreground_window() override {
    const auto w = front.load();
    if (w == 0) return std::nullopt;
    return w;
  }
  void pin_overlay_windows(const std::vector<desktop::NativeWindow>& windows) override {
    std::lock_guard<std::mutex> hold(mutex);
    pins.push_back(windows);
  }
  void stop_drivers_in_range() override { ++driver_stops; }
  void buddy_follow(desktop::NativeWindow buddy) override {
    std::lock_guard<std::mutex> hold(mutex);
    followed.push_back(buddy);
  }
  std::vector<Monitor> areas;  // monitor_areas' answer
  std::vector<Monitor> monitor_areas() override {
    std::lock_guard<std::mutex> hold(mutex);
    return areas;
  }
  void outline_follow() override {}
  void ziduviz_watch() override {}
  Json pointer_tool(const Json&) override { return Json::object(); }
  Json outline_tool(const Json&) override { return Json::object(); }
  Json desktops_tool(const Json&) override { return Json::object(); }
  Json windows_tool() override { return Json::object(); }
  Json act_tool(const Json&) override { return Json::object(); }
  Json browsers_tool(const Json&) override { return Json::object(); }
  Json browse_tool(const Json&) override { return Json::object(); }
};

}  // namespace velq::fakes
