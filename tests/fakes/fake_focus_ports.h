// Fakes of the focus sessions' ports: the desktop's background, hiding windows and starting
// programs (our windows: fake_app_windows.h). Each records what was asked of it.
// Thread: any (one mutex each).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_pty_probe.h"
#include "focus/sessions.h"
#include "platform/background.h"
#include "platform/window_hiding.h"

namespace velq::fakes {

class FakeBackground final : public platform::Background {
 public:
  platform::IconView view = platform::IconView::kVisible;
  std::string wallpaper = "/home/u/sea.jpg";
  std::uint32_t colour = 0x00663300;
  bool refuse_wallpaper = false;
  bool copy_fails = false;        // the wallpaper shown cannot be copied
  std::string missing_wallpaper;  // a wallpaper whose file is gone: it cannot be shown
  std::vector<std::string> calls;
  // Runs as each call is recorded (its text), as another thread could.
  std::function<void(const std::string&)> on_call;

  platform::IconView icons() override { return view; }
  void hide_icons() override {
    record("hide_icons");
    if (view == platform::IconView::kVisible) view = platform::IconView::kHidden;
  }
  void show_icons() override {
    record("show_icons");
    if (view == platform::IconView::kHidden) view = platform::IconView::kVisible;
  }
  std::optional<std::string> current_wallpaper() override {
    record("current_wallpaper");
    if (copy_fails && !wallpaper.empty()) return std::nullopt;
    return wallpaper;
  }
  bool shows_wallpaper() override { return !wallpaper.empty(); }
  bool shows_own(const std::string& path) override { return wallpaper == path; }
  bool set_wallpaper(const std::string& path) override {
    record("wallpaper " + path);
    if (refuse_wallpaper || (!path.empty() && path == missing_wallpaper)) return false;
    wallpaper = path;
    return true;
  }
  std::uint32_t color() override { return colour; }
  void set_color(std::uint32_t c) override {
    record("color " + std::to_string(c));
    colour = c;
  }

 private:
  void record(std::string call) {
    calls.push_back(call);
    if (on_call) on_call(call);
  }
};

class FakeWindowHiding final : public platform::WindowHiding {
 public:
  std::set<platform::WindowId> gone;
  std::set<platform::WindowId> dialogs;
  std::map<platform::WindowId, std::uint32_t> pids;
  std::set<platform::WindowId> marked;  // hidden and not shown since
  std::vector<std::string> calls;

  // Runs as a hide is asked for, before it is recorded, as another thread could.
  std::function<void(platform::WindowId)> before_hide;

  void hide(platform::WindowId w) override {
    if (before_hide) before_hide(w);
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("hide " + std::to_string(w));
    marked.insert(w);
  }
  void show(platform::WindowId w) override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("show " + std::to_string(w));
    marked.erase(w);
  }
  void show_marked() override {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto w : marked) calls.push_back("show " + std::to_string(w));
    marked.clear();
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
