#include <mutex>
#include <set>

#include "platform/wayland/kde/kde_windows.h"

namespace velq::platform {
namespace {

class KdeWindowHiding final : public WindowHiding {
 public:
  KdeWindowHiding(std::shared_ptr<KwinBus> bus, std::unique_ptr<WindowHiding> x11)
      : bus_(std::move(bus)), x11_(std::move(x11)) {}

  void hide(WindowId window) override {
    if (window < kFirstNativeWindow) return x11_->hide(window);
    if (!on(window,
            "c.minimized = true;\nc.skipTaskbar = true;\nc.skipPager = true;\nreply(true);"))
      return;
    std::lock_guard<std::mutex> hold(mutex_);
    hidden_.insert(window);
  }
  void show(WindowId window) override {
    if (window < kFirstNativeWindow) return x11_->show(window);
    on(window, "c.skipTaskbar = false;\nc.skipPager = false;\nc.minimized = false;\nreply(true);");
    std::lock_guard<std::mutex> hold(mutex_);
    hidden_.erase(window);
  }
  // KWin keeps no mark of ours on a native window: those hidden in this run.
  void show_marked() override {
    x11_->show_marked();
    std::set<WindowId> marked;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      marked.swap(hidden_);
    }
    for (const WindowId window : marked) show(window);
  }
  bool is_window(WindowId window) override {
    if (window < kFirstNativeWindow) return x11_->is_window(window);
    auto answer = on(window, "reply(true);");
    return answer && answer->is_boolean();
  }
  std::uint32_t owner_pid(WindowId window) override {
    if (window < kFirstNativeWindow) return x11_->owner_pid(window);
    auto answer = on(window, "reply(c.pid || 0);");
    auto pid = answer ? kwin_unsigned(*answer) : std::nullopt;
    return pid && *pid <= UINT32_MAX ? static_cast<std::uint32_t>(*pid) : 0;
  }
  bool is_dialog(WindowId window) override {
    if (window < kFirstNativeWindow) return x11_->is_dialog(window);
    auto answer = on(window, "reply(!!c.dialog);");
    return answer && answer->is_boolean() && answer->get<bool>();
  }

 private:
  // The answer of `body` run on the window as `c`; none when it is gone or KWin did not answer.
  std::optional<Json> on(WindowId window, const std::string& body) {
    auto answer = bus_->run_script(
        kwin_window_script(kwin_find_window(window) + "if (!c) { reply(null); return; }\n" + body));
    if (!answer || answer->is_null()) return std::nullopt;
    return std::move(*answer);
  }

  std::shared_ptr<KwinBus> bus_;
  std::unique_ptr<WindowHiding> x11_;
  std::mutex mutex_;
  std::set<WindowId> hidden_;
};

}  // namespace

std::unique_ptr<WindowHiding> make_kde_window_hiding(std::shared_ptr<KwinBus> bus,
                                                     std::unique_ptr<WindowHiding> x11) {
  return std::make_unique<KdeWindowHiding>(std::move(bus), std::move(x11));
}

}  // namespace velq::platform
