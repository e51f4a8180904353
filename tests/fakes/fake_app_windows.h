// Our windows without a display: windows are records, every request and event is logged as
// "<label> <what>" ("bar size 360x190", "pill at 790,0", "* focus {...}"). FakeApp adds the
// application's services (tray, start at login, folder picker, exit) for the shell.
// Thread: any; every member under `mutex`.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "framework/app.h"
#include "framework/app_windows.h"

namespace velq::fakes {

struct OwnWindow {
  framework::WindowSpec spec;
  bool visible = false;
  bool click_through = false;
  bool minimized = false;
  bool focused = false;
  bool decorated = false;  // the window manager's frame, as set_decorated last made it
  std::uint32_t width = 0, height = 0;
  Point outer{0, 0};
  Point frame{0, 0};  // inner corner minus outer corner
  std::string url;
  std::vector<std::string> scripts;
  std::vector<std::string> navigations;
};

// A monitor whose whole area is its work area.
inline Monitor whole_monitor(Rect area, double scale = 1.0) { return Monitor{area, area, scale}; }

class FakeAppWindows : public framework::AppWindows {
 public:
  mutable std::mutex mutex;
  std::map<std::string, OwnWindow, std::less<>> windows;
  std::vector<std::string> log;
  std::vector<std::pair<std::string, std::string>>
      events;  // (target or "*", event + " " + payload)
  std::optional<Point> cursor;
  std::vector<Monitor> monitors;              // the first one is primary
  std::optional<std::string> failing_window;  // create fails for this label
  // Runs (outside the lock) at the start of each create: a test's stand-in for a thread that
  // acts meanwhile.
  std::function<void(const std::string& label)> before_create;
  // Runs (outside the lock) as a show is asked for, before it is recorded.
  std::function<void(std::string_view label)> before_show;

  bool exists(std::string_view label) override {
    std::lock_guard<std::mutex> hold(mutex);
    return windows.count(label) > 0;
  }
  std::vector<std::string> labels() override {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<std::string> out;
    for (const auto& [label, w] : windows) out.push_back(label);
    return out;
  }
  Result<void> create(const framework::WindowSpec& spec) override {
    if (before_create) before_create(spec.label);
    std::lock_guard<std::mutex> hold(mutex);
    if (failing_window == spec.label) return unexpected("the window could not be built");
    // As the framework: a label names one window.
    if (windows.count(spec.label)) {
      return unexpected("a window with the label `" + spec.label + "` already exists");
    }
    OwnWindow window;
    window.spec = spec;
    window.visible = spec.visible;
    window.url = "velq://app/" + spec.page;
    windows[spec.label] = window;
    log.push_back(spec.label + " create");
    return {};
  }
  Result<void> set_click_through(std::string_view label, bool on) override {
    return with(label, on ? "click-through" : "clickable",
                [&](OwnWindow& w) { w.click_through = on; });
  }
  void show(std::string_view label) override {
    if (before_show) before_show(label);
    (void)with(label, "show", [](OwnWindow& w) { w.visible = true; });
  }
  void hide(std::string_view label) override {
    (void)with(label, "hide", [](OwnWindow& w) { w.visible = false; });
  }
  void set_decorated(std::string_view label, bool on) override {
    (void)with(label, on ? "framed" : "frameless", [on](OwnWindow& w) { w.decorated = on; });
  }
  void unminimize(std::string_view label) override {
    (void)with(label, "unminimize", [](OwnWindow& w) { w.minimized = false; });
  }
  void set_focus(std::string_view label) override {
    (void)with(label, "focus", [](OwnWindow& w) { w.focused = true; });
  }
  std::optional<bool> is_visible(std::string_view label) override {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second.visible;
  }
  void set_size(std::string_view label, std::uint32_t width, std::uint32_t height) override {
    (void)with(label, "size " + std::to_string(width) + "x" + std::to_string(height),
               [&](OwnWindow& w) {
                 w.width = width;
                 w.height = height;
               });
  }
  void set_position(std::string_view label, std::int32_t x, std::int32_t y) override {
    (void)with(label, "at " + std::to_string(x) + "," + std::to_string(y), [&](OwnWindow& w) {
      w.outer = {x, y};
    });
  }
  std::optional<Point> outer_position(std::string_view label) override {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second.outer;
  }
  std::optional<Point> inner_position(std::string_view label) override {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    const auto& w = it->second;
    return Point{w.outer.x + w.frame.x, w.outer.y + w.frame.y};
  }
  std::optional<platform::WindowId> native_window(std::string_view label) override {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return 0x1000 + static_cast<platform::WindowId>(std::distance(windows.begin(), it));
  }
  std::optional<std::string> url(std::string_view label) override {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second.url;
  }
  void navigate(std::string_view label, const std::string& url) override {
    (void)with(label, "navigate " + url, [&](OwnWindow& w) {
      w.url = url;
      w.navigations.push_back(url);
    });
  }
  void eval(std::string_view label, const std::string& script) override {
    (void)with(label, "eval " + script, [&](OwnWindow& w) { w.scripts.push_back(script); });
  }
  void emit_to(std::string_view label, std::string_view event,
               const std::string& payload) override {
    std::lock_guard<std::mutex> hold(mutex);
    events.emplace_back(std::string(label), std::string(event) + " " + payload);
    log.push_back(std::string(label) + " " + std::string(event) + " " + payload);
  }
  void emit_all(std::string_view event, const std::string& payload) override {
    std::lock_guard<std::mutex> hold(mutex);
    events.emplace_back("*", std::string(event) + " " + payload);
    log.push_back("* " + std::string(event) + " " + payload);
  }
  std::optional<Point> cursor_position() override {
    std::lock_guard<std::mutex> hold(mutex);
    return cursor;
  }
  std::optional<Monitor> monitor_at(Point p) override {
    std::lock_guard<std::mutex> hold(mutex);
    for (const auto& m : monitors) {
      if (m.area.contains(p.x, p.y)) return m;
    }
    return std::nullopt;
  }
  std::optional<Monitor> primary_monitor() override {
    std::lock_guard<std::mutex> hold(mutex);
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
  }
  // Kept: a test calls `monitors_changed` after changing `monitors`, as the main loop would.
  void follow_monitors(std::function<std::vector<Monitor>()> rule,
                       std::function<void()> changed) override {
    std::lock_guard<std::mutex> hold(mutex);
    work_areas = std::move(rule);
    monitors_changed = std::move(changed);
  }
  std::function<std::vector<Monitor>()> work_areas;
  std::function<void()> monitors_changed;

  // Test helpers.
  // A window that is there already, without a log entry.
  void add(const std::string& label) {
    std::lock_guard<std::mutex> hold(mutex);
    windows[label].spec.label = label;
  }
  OwnWindow window(std::string_view label) {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = windows.find(label);
    return it == windows.end() ? OwnWindow{} : it->second;
  }
  template <class F>
  void edit(std::string_view label, F change) {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = windows.find(label);
    if (it != windows.end()) change(it->second);
  }
  std::vector<std::string> take_log() {
    std::lock_guard<std::mutex> hold(mutex);
    return std::exchange(log, {});
  }
  std::vector<std::pair<std::string, std::string>> take_events() {
    std::lock_guard<std::mutex> hold(mutex);
    return std::exchange(events, {});
  }

 protected:
  void note(std::string line) {
    std::lock_guard<std::mutex> hold(mutex);
    log.push_back(std::move(line));
  }

 private:
  template <class F>
  Result<void> with(std::string_view label, const std::string& what, F change) {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return unexpected("no window");
    change(it->second);
    log.push_back(std::string(label) + " " + what);
    return {};
  }
};

// Our windows and the application's services.
class FakeApp final : public FakeAppWindows, public framework::AppServices {
 public:
  bool icon = true;
  std::optional<framework::TrayOptions> tray;
  bool autostart = false;
  std::optional<std::string> picked_folder;
  std::vector<int> exits;

  bool has_default_icon() const override {
    std::lock_guard<std::mutex> hold(mutex);
    return icon;
  }
  Result<void> create_tray(framework::TrayOptions options) override {
    note("tray " + options.id);
    std::lock_guard<std::mutex> hold(mutex);
    tray = std::move(options);
    return {};
  }
  Result<void> autostart_enable() override {
    std::lock_guard<std::mutex> hold(mutex);
    autostart = true;
    return {};
  }
  // Answers at once, on the calling thread.
  void pick_folder(std::string title, std::optional<std::filesystem::path>,
                   std::function<void(std::optional<std::filesystem::path>)> done) override {
    note("picker " + title);
    std::optional<std::filesystem::path> chosen;
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (picked_folder) chosen = *picked_folder;
    }
    done(std::move(chosen));
  }
  void exit(int code) override {
    std::lock_guard<std::mutex> hold(mutex);
    exits.push_back(code);
  }
};

}  // namespace velq::fakes
