// An AppHost without a display: windows are records, requests are logged, threads and tasks run
// on real detached threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_host.h"

namespace velq::fakes {

using shell::Monitor;
using shell::PointF;
using shell::PointI;

struct FakeWindow {
  shell::WindowSpec spec;
  bool visible = false;
  bool click_through = false;
  bool minimized = false;
  bool focused = false;
  std::uint32_t width = 0, height = 0;
  PointI outer{0, 0};
  PointI frame{0, 0};  // inner corner minus outer corner
  std::string url;
  std::vector<std::string> scripts;
  std::vector<std::string> navigations;
};

class FakeAppHost final : public shell::AppHost {
 public:
  // What the fake answers and records; every member under `mutex`.
  std::mutex mutex;
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::vector<std::string> log;  // "show hub", "hide tasks", ...
  std::vector<std::pair<std::string, std::string>> events;  // (target or "*", event + " " + payload)
  std::optional<PointF> cursor;
  std::vector<Monitor> monitors;  // the first one is primary
  bool icon = true;
  std::optional<shell::TraySpec> tray;
  bool autostart = false;
  std::optional<std::string> failing_window;  // create_window fails for this label
  std::optional<std::string> picked_folder;
  std::vector<int> exits;

  bool window_exists(std::string_view label) override {
    std::lock_guard<std::mutex> hold(mutex);
    return windows.count(label) > 0;
  }
  // Runs (outside the lock) at the start of each create_window: a test's stand-in for a thread
  // that acts meanwhile.
  std::function<void(const std::string& label)> before_create;

  Result<void> create_window(const shell::WindowSpec& spec) override {
    if (before_create) before_create(spec.label);
    std::lock_guard<std::mutex> hold(mutex);
    if (failing_window == spec.label) return unexpected("the window could not be built");
    // As the framework: a label names one window.
    if (windows.count(spec.label)) {
      return unexpected("a window with the label `" + spec.label + "` already exists");
    }
    FakeWindow window;
    window.spec = spec;
    window.visible = spec.visible;
    window.url = "velq://app/" + spec.page;
    windows[spec.label] = window;
    log.push_back("create " + spec.label);
    return {};
  }
  Result<void> set_click_through(std::string_view label, bool on) override {
    return with(label, "click-through", [&](FakeWindow& w) { w.click_through = on; });
  }
  void show(std::string_view label) override {
    (void)with(label, "show", [](FakeWindow& w) { w.visible = true; });
  }
  void hide(std::string_view label) override {
    (void)with(label, "hide", [](FakeWindow& w) { w.visible = false; });
  }
  void unminimize(std::string_view label) override {
    (void)with(label, "unminimize", [](FakeWindow& w) { w.minimized = false; });
  }
  void set_focus(std::string_view label) override {
    (void)with(label, "focus", [](FakeWindow& w) { w.focused = true; });
  }
  std::optional<bool> is_visible(std::string_view label) override {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second.visible;
  }
  void set_size(std::string_view label, std::uint32_t width, std::uint32_t height) override {
    (void)with(label, "size", [&](FakeWindow& w) { w.width = width; w.height = height; });
  }
  void set_outer_position(std::string_view label, std::int32_t x, std::int32_t y) override {
    (void)with(label, "move", [&](FakeWindow& w) { w.outer = {x, y}; });
  }
  std::optional<PointI> outer_position(std::string_view label) override {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second.outer;
  }
  std::optional<PointI> inner_position(std::string_view label) override {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    const auto& w = it->second;
    return PointI{w.outer.x + w.frame.x, w.outer.y + w.frame.y};
  }
  std::optional<shell::NativeWindow> native_window(std::string_view label) override {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return 0x1000 + static_cast<shell::NativeWindow>(std::distance(windows.begin(), it));
  }
  std::optional<std::string> current_url(std::string_view label) override {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second.url;
  }
  void navigate(std::string_view label, const std::string& url) override {
    (void)with(label, "navigate", [&](FakeWindow& w) {
      w.url = url;
      w.navigations.push_back(url);
    });
  }
  void eval(std::string_view label, const std::string& script) override {
    (void)with(label, "eval", [&](FakeWindow& w) { w.scripts.push_back(script); });
  }
  void emit_to(std::string_view label, std::string_view event, const std::string& payload) override {
    std::lock_guard<std::mutex> hold(mutex);
    events.emplace_back(std::string(label), std::string(event) + " " + payload);
  }
  void emit_all(std::string_view event, const std::string& payload) override {
    std::lock_guard<std::mutex> hold(mutex);
    events.emplace_back("*", std::string(event) + " " + payload);
  }
  std::optional<PointF> cursor_position() override {
    std::lock_guard<std::mutex> hold(mutex);
    return cursor;
  }
  std::optional<Monitor> monitor_at(PointF p) override {
    std::lock_guard<std::mutex> hold(mutex);
    for (const auto& m : monitors) {
      if (p.x >= m.x && p.y >= m.y && p.x < m.x + double(m.width) && p.y < m.y + double(m.height)) {
        return m;
      }
    }
    return std::nullopt;
  }
  std::optional<Monitor> primary_monitor() override {
    std::lock_guard<std::mutex> hold(mutex);
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
  }
  void spawn(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
  void start_thread(std::function<void()> body) override {
    std::thread(std::move(body)).detach();
  }
  bool has_default_icon() override {
    std::lock_guard<std::mutex> hold(mutex);
    return icon;
  }
  Result<void> create_tray(const shell::TraySpec& spec) override {
    std::lock_guard<std::mutex> hold(mutex);
    tray = spec;
    log.push_back("tray " + spec.id);
    return {};
  }
  Result<void> enable_autostart() override {
    std::lock_guard<std::mutex> hold(mutex);
    autostart = true;
    return {};
  }
  std::optional<std::string> pick_folder_dialog(const std::string& title) override {
    std::lock_guard<std::mutex> hold(mutex);
    log.push_back("picker " + title);
    return picked_folder;
  }
  void exit(int code) override {
    std::lock_guard<std::mutex> hold(mutex);
    exits.push_back(code);
  }

  // Test helpers.
  FakeWindow window(std::string_view label) {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = windows.find(label);
    return it == windows.end() ? FakeWindow{} : it->second;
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

 private:
  template <class F>
  Result<void> with(std::string_view label, std::string_view what, F change) {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return unexpected("no window");
    change(it->second);
    log.push_back(std::string(what) + " " + std::string(label));
    return {};
  }
};

}  // namespace velq::fakes
