// A desktop of made-up windows. Tests seed windows, run the code, then check the windows and the
// requests made. Requests take effect at once unless a window is set to ignore them.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_list.h"

namespace velq::fakes {

struct FakeWindow {
  platform::WindowState state{.exists = true};
  std::uint32_t pid = 0;
  std::string title;
  std::vector<std::string> class_names;
  Rect frame;                     // also the client rectangle unless `client` is set
  Rect client;                    // all zeros: the frame
  bool ignores_requests = false;  // activation, state and geometry requests change nothing
  bool refuses_activation = false;
  std::function<std::string()> title_feed;  // when set, each title read asks it
  std::string role;                         // WM_WINDOW_ROLE
};

class FakeWindowList final : public platform::WindowList {
 public:
  // Adds a window on top of the stacking order.
  void add(platform::WindowId id, FakeWindow window) {
    std::lock_guard<std::mutex> hold(mutex_);
    windows_[id] = std::move(window);
    stacking_.insert(stacking_.begin(), id);
  }
  void remove(platform::WindowId id) {
    std::lock_guard<std::mutex> hold(mutex_);
    windows_.erase(id);
    stacking_.erase(std::remove(stacking_.begin(), stacking_.end(), id), stacking_.end());
    if (foreground_ == id) foreground_ = 0;
  }
  FakeWindow& at(platform::WindowId id) { return windows_.at(id); }
  void set_foreground(platform::WindowId id) { foreground_ = id; }
  void set_image(std::uint32_t pid, std::string path) { images_[pid] = std::move(path); }

  std::map<std::uint32_t, std::string> images_;
  std::map<std::uint32_t, int> image_reads;  // process reads per pid
  std::vector<std::string> requests;          // "activate 5", "move_resize 5 0 0 960 1050", ...
  Rect monitor{0, 0, 1920, 1080};
  Rect work{0, 0, 1920, 1050};
  std::vector<Monitor> areas;  // empty: the one `monitor` with `work`
  platform::WindowId under_pointer = 0;
  double scale_value = 1.0;
  std::uint32_t own = 4242;
  std::uint32_t idle = 0;
  platform::WindowManagerTraits manager{.running = true, .name = "Openbox", .stacking_list = true,
                                        .frame_extents = true};

  std::vector<platform::WindowId> windows() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return stacking_;
  }
  platform::WindowId foreground() override { return foreground_; }
  // Each window's facts through the single-window reads, so a title feed is asked once a window.
  platform::WindowSnapshot snapshot() override {
    ++snapshots;
    platform::WindowSnapshot out;
    out.foreground = foreground_;
    out.unavailable = unavailable;
    for (platform::WindowId id : windows()) {
      out.windows.push_back({id, state(id), pid(id), title(id), frame_rect(id), client_rect(id),
                             monitor_rect(id)});
    }
    return out;
  }
  int snapshots = 0;  // snapshot() calls
  std::string unavailable;  // the snapshot's
  platform::WindowState state(platform::WindowId id) override {
    auto* w = find(id);
    return w ? w->state : platform::WindowState{};
  }
  std::uint32_t pid(platform::WindowId id) override {
    auto* w = find(id);
    return w ? w->pid : 0;
  }
  std::string title(platform::WindowId id) override {
    auto* w = find(id);
    if (w && w->title_feed) return w->title_feed();
    return w ? w->title : std::string();
  }
  std::vector<std::string> class_names(platform::WindowId id) override {
    auto* w = find(id);
    return w ? w->class_names : std::vector<std::string>{};
  }
  std::string role(platform::WindowId id) override {
    auto* w = find(id);
    return w ? w->role : std::string();
  }
  Rect frame_rect(platform::WindowId id) override {
    auto* w = find(id);
    return w ? w->frame : Rect{};
  }
  Rect client_rect(platform::WindowId id) override {
    auto* w = find(id);
    if (!w) return {};
    return w->client == Rect{} ? w->frame : w->client;
  }
  Rect monitor_rect(platform::WindowId) override { return monitor; }
  Rect work_area(platform::WindowId) override { return work; }
  std::vector<Monitor> monitor_areas() override {
    if (!areas.empty()) return areas;
    return {{monitor, work}};
  }
  platform::WindowId window_under_pointer() override { return under_pointer; }
  double scale() override { return scale_value; }
  std::string process_image(std::uint32_t pid) override {
    ++image_reads[pid];
    auto it = images_.find(pid);
    return it == images_.end() ? std::string() : it->second;
  }
  std::uint32_t own_pid() override { return own; }
  std::uint32_t idle_ms() override { return idle; }
  platform::WindowManagerTraits window_manager() override { return manager; }
  platform::WindowId focus_within(platform::WindowId id) override {
    if (focus_follows_front && focus_owner == 0) return foreground_ == id ? id : 0;
    return focus_owner == id ? focused : 0;
  }
  platform::WindowId focus_owner = 0;  // the window whose control `focused` has the focus
  platform::WindowId focused = 0;
  bool focus_follows_front = false;  // with no focus_owner: the window in front holds it

  void activate(platform::WindowId id) override {
    note("activate " + std::to_string(id));
    if (auto* w = changeable(id); w && !w->refuses_activation) {
      w->state.minimized = false;
      foreground_ = id;
    }
  }
  void minimize(platform::WindowId id) override {
    note("minimize " + std::to_string(id));
    if (auto* w = changeable(id)) {
      w->state.minimized = true;
      if (foreground_ == id) foreground_ = 0;
    }
  }
  void maximize(platform::WindowId id) override {
    note("maximize " + std::to_string(id));
    if (auto* w = changeable(id)) w->state.maximized = true;
  }
  void restore(platform::WindowId id) override {
    note("restore " + std::to_string(id));
    if (auto* w = changeable(id)) w->state.minimized = w->state.maximized = false;
  }
  void move_resize(platform::WindowId id, int x, int y, int width, int height) override {
    note("move_resize " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y) +
         " " + std::to_string(width) + " " + std::to_string(height));
    if (auto* w = changeable(id)) w->frame = {x, y, width, height};
  }
  int move(platform::WindowId id, int x, int y) override {
    note("move " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y));
    auto* w = changeable(id);
    if (!w) return find(id) ? 0 : 1400;
    w->frame.x = x;
    w->frame.y = y;
    return 0;
  }
  bool close(platform::WindowId id) override {
    note("close " + std::to_string(id));
    auto* w = find(id);
    if (!w || !w->state.closable) return false;
    if (!w->ignores_requests) remove(id);
    return true;
  }
  void ping(platform::WindowId id, std::chrono::milliseconds timeout) override {
    note("ping " + std::to_string(id) + " " + std::to_string(timeout.count()));
  }

 private:
  FakeWindow* find(platform::WindowId id) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
  }
  FakeWindow* changeable(platform::WindowId id) {
    auto* w = find(id);
    return w && !w->ignores_requests ? w : nullptr;
  }
  void note(std::string request) {
    std::lock_guard<std::mutex> hold(mutex_);
    requests.push_back(std::move(request));
  }

  std::mutex mutex_;
  std::map<platform::WindowId, FakeWindow> windows_;
  std::vector<platform::WindowId> stacking_;  // top first
  platform::WindowId foreground_ = 0;
};

}  // namespace velq::fakes
