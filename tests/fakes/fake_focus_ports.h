// Fakes of the focus sessions' ports: the application's windows and events, the desktop's
// background, hiding windows and starting programs. Each records what was asked of it.
// Thread: any (one mutex each).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "focus/sessions.h"
#include "platform/background.h"
#include "platform/window_hiding.h"

namespace velq::fakes {

class FakeFocusApp final : public focus::FocusApp {
 public:
  struct Event {
    std::string label;  // "*" for every window
    std::string name;
    Json payload;
  };
  std::vector<Event> events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.clear();
    calls_.clear();
  }
  std::optional<focus::WorkArea> monitor = focus::WorkArea{0, 0, 1920, 1050, 1.0};
  bool can_build = true;
  bool pill_built = false;              // what place_pill answers
  std::function<void()> on_place_pill;  // runs inside place_pill
  // Runs as a show is asked for, before it is recorded, as another thread could.
  std::function<void(std::string_view)> before_show;

  void emit_all(std::string_view event, const Json& payload) override {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back({"*", std::string(event), payload});
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back({std::string(label), std::string(event), payload});
  }
  bool ensure_window(std::string_view label) override {
    note("ensure " + std::string(label));
    return can_build;
  }
  void close_window(std::string_view label) override { note("close " + std::string(label)); }
  bool place_pill() override {
    note("place_pill");
    if (on_place_pill) on_place_pill();
    return pill_built;
  }
  std::optional<focus::WorkArea> pointer_monitor() override { return monitor; }
  void set_position(std::string_view label, std::int32_t x, std::int32_t y) override {
    note("position " + std::string(label) + " " + std::to_string(x) + " " + std::to_string(y));
  }
  void set_size(std::string_view label, std::uint32_t w, std::uint32_t h) override {
    note("size " + std::string(label) + " " + std::to_string(w) + " " + std::to_string(h));
  }
  void show(std::string_view label) override {
    if (before_show) before_show(label);
    note("show " + std::string(label));
  }
  void set_focus(std::string_view label) override { note("focus " + std::string(label)); }

 private:
  void note(std::string call) {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> calls_;
};

class FakeBackground final : public platform::Background {
 public:
  platform::IconView view = platform::IconView::kVisible;
  std::string wallpaper = "/home/u/sea.jpg";
  std::uint32_t colour = 0x00663300;
  bool refuse_wallpaper = false;
  std::vector<std::string> calls;

  platform::IconView icons() override { return view; }
  void hide_icons() override {
    calls.push_back("hide_icons");
    if (view == platform::IconView::kVisible) view = platform::IconView::kHidden;
  }
  void show_icons() override {
    calls.push_back("show_icons");
    if (view == platform::IconView::kHidden) view = platform::IconView::kVisible;
  }
  std::string current_wallpaper() override {
    calls.push_back("current_wallpaper");
    return wallpaper;
  }
  bool shows_wallpaper() override { return !wallpaper.empty(); }
  bool set_wallpaper(const std::string& path) override {
    calls.push_back("wallpaper " + path);
    if (refuse_wallpaper) return false;
    wallpaper = path;
    return true;
  }
  std::uint32_t color() override { return colour; }
  void set_color(std::uint32_t c) override {
    calls.push_back("color " + std::to_string(c));
    colour = c;
  }
};

class FakeWindowHiding final : public platform::WindowHiding {
 public:
  std::set<platform::WindowId> gone;
  std::set<platform::WindowId> dialogs;
  std::map<platform::WindowId, std::uint32_t> pids;
  std::vector<std::string> calls;

  // Runs as a hide is asked for, before it is recorded, as another thread could.
  std::function<void(platform::WindowId)> before_hide;

  void hide(platform::WindowId w) override {
    if (before_hide) before_hide(w);
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("hide " + std::to_string(w));
  }
  void show(platform::WindowId w) override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("show " + std::to_string(w));
  }
  bool is_window(platform::WindowId w) override { return !gone.count(w); }
  std::uint32_t owner_pid(platform::WindowId w) override {
    auto it = pids.find(w);
    return it == pids.end() ? 0 : it->second;
  }
  bool is_dialog(platform::WindowId w) override { return dialogs.count(w) > 0; }

 private:
  std::mutex mutex_;
};

class FakePrograms final : public focus::ProgramStarter {
 public:
  std::vector<std::vector<std::string>> started;  // program, then its arguments
  bool fails = false;
  bool start(const std::string& program, const std::vector<std::string>& args) override {
    std::vector<std::string> line{program};
    line.insert(line.end(), args.begin(), args.end());
    started.push_back(std::move(line));
    return !fails;
  }
};

}  // namespace velq::fakes
