// Virtual desktops in memory: desktops in order with their windows, a call log and failures
// to inject. Thread: any (one mutex).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/virtual_desktops.h"

namespace velq::fakes {

class FakeVirtualDesktops final : public platform::VirtualDesktops {
 public:
  using DesktopId = platform::DesktopId;
  using DesktopWindow = platform::DesktopWindow;

  // Starts with `count` unnamed desktops, the first current.
  explicit FakeVirtualDesktops(std::size_t count = 1) {
    for (std::size_t i = 0; i < count; ++i) desktops_.push_back({next_id(), "", ""});
    current_ = desktops_.front().id;
  }

  // Test set-up and inspection.
  bool unavailable = false;           // every call fails
  int rename_failures = 0;            // the next n renames fail
  bool refuses_new = false;           // a create changes nothing; makes_desktops() then false
  std::set<DesktopWindow> refuse_moves;  // windows whose moves and pins fail
  std::vector<std::string> calls;     // "create", "rename", "move", "pin", "switch", "remove"
  // Runs right after create() made its desktop, before it answers (throwing from it stands for
  // the caller being killed there).
  std::function<void()> on_create;

  std::vector<platform::VirtualDesktop> desktops() {
    std::lock_guard<std::mutex> hold(mutex_);
    return desktops_;
  }
  // The desktop a window was put on; none when never moved; kPinned when pinned.
  std::optional<DesktopId> where(DesktopWindow window) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
  }
  void place(DesktopWindow window, const DesktopId& desktop) {
    std::lock_guard<std::mutex> hold(mutex_);
    windows_[window] = desktop;
  }
  static constexpr DesktopId kPinned{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};

  Result<std::size_t> count() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (unavailable) return unexpected("no desktops");
    return desktops_.size();
  }
  bool makes_desktops() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return !unavailable && !refused_;
  }
  Result<std::vector<platform::VirtualDesktop>> list() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (unavailable) return unexpected("no desktops");
    return desktops_;
  }
  Result<DesktopId> create() override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("create");
    if (unavailable) return unexpected("no desktops");
    if (refuses_new) {
      refused_ = true;
      return unexpected("the window manager did not add a desktop");
    }
    desktops_.push_back({next_id(), "", ""});
    if (on_create) on_create();
    return desktops_.back().id;
  }
  Result<void> rename(const DesktopId& desktop, const std::string& name) override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("rename");
    if (unavailable) return unexpected("no desktops");
    if (rename_failures > 0) {
      --rename_failures;
      return unexpected("not renamed");
    }
    auto* d = find(desktop);
    if (!d) return unexpected("no such desktop");
    d->name = name;
    d->own = name;
    return {};
  }
  Result<void> remove(const DesktopId& desktop, const DesktopId& fallback) override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("remove");
    if (unavailable) return unexpected("no desktops");
    if (desktop == fallback || !find(desktop) || !find(fallback)) return unexpected("no");
    for (auto& [window, on] : windows_) {
      if (on == desktop) on = fallback;
    }
    if (current_ == desktop) current_ = fallback;
    std::erase_if(desktops_, [&](const auto& d) { return d.id == desktop; });
    return {};
  }
  Result<DesktopId> current() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (unavailable) return unexpected("no desktops");
    return current_;
  }
  Result<void> switch_to(const DesktopId& desktop) override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("switch");
    if (unavailable) return unexpected("no desktops");
    if (!find(desktop)) return unexpected("no such desktop");
    current_ = desktop;
    return {};
  }
  Result<std::optional<DesktopId>> window_desktop(DesktopWindow window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (unavailable) return unexpected("no desktops");
    auto it = windows_.find(window);
    if (it == windows_.end()) return std::optional<DesktopId>(current_);
    if (it->second == kPinned) return std::optional<DesktopId>();
    return std::optional<DesktopId>(it->second);
  }
  Result<void> move_window(DesktopWindow window, const DesktopId& desktop) override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("move");
    if (unavailable || refuse_moves.count(window)) return unexpected("not moved");
    if (!find(desktop)) return unexpected("no such desktop");
    windows_[window] = desktop;
    return {};
  }
  Result<void> pin(DesktopWindow window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("pin");
    if (unavailable || refuse_moves.count(window)) return unexpected("not pinned");
    windows_[window] = kPinned;
    return {};
  }

 private:
  DesktopId next_id() {
    DesktopId id;
    id.bytes[15] = static_cast<std::uint8_t>(++made_);
    return id;
  }
  platform::VirtualDesktop* find(const DesktopId& id) {
    for (auto& d : desktops_) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }

  std::mutex mutex_;
  std::vector<platform::VirtualDesktop> desktops_;
  std::map<DesktopWindow, DesktopId> windows_;
  DesktopId current_;
  int made_ = 0;
  bool refused_ = false;
};

}  // namespace velq::fakes
