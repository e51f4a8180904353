// Hiding windows in a GNOME Wayland session: native ones minimised through our extension (and
// shown again by this process), XWayland's as on X11.
#include <mutex>
#include <set>

#include "platform/wayland/gnome/gnome_backends.h"

namespace velq::platform::gnome {
namespace {

class GnomeWindowHiding final : public WindowHiding {
 public:
  GnomeWindowHiding(std::unique_ptr<WindowHiding> x11, std::shared_ptr<ShellService> shell)
      : x11_(std::move(x11)), shell_(std::move(shell)) {}

  void hide(WindowId window) override {
    if (!is_native(window)) return x11_->hide(window);
    std::lock_guard<std::mutex> hold(mutex_);
    if (shell_->window(shell_id(window), "minimize")) hidden_.insert(window);
  }
  void show(WindowId window) override {
    if (!is_native(window)) return x11_->show(window);
    std::lock_guard<std::mutex> hold(mutex_);
    shell_->window(shell_id(window), "unminimize");
    hidden_.erase(window);
  }
  void show_marked() override {
    x11_->show_marked();
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto window : hidden_) shell_->window(shell_id(window), "unminimize");
    hidden_.clear();
  }
  bool is_window(WindowId window) override {
    if (!is_native(window)) return x11_->is_window(window);
    return find(window).has_value();
  }
  std::uint32_t owner_pid(WindowId window) override {
    if (!is_native(window)) return x11_->owner_pid(window);
    const auto w = find(window);
    return w ? w->pid : 0;
  }
  bool is_dialog(WindowId window) override {
    if (!is_native(window)) return x11_->is_dialog(window);
    const auto w = find(window);
    return w && w->transient && !w->normal;
  }

 private:
  std::optional<ShellWindow> find(WindowId window) {
    auto listed = shell_windows(*shell_);
    if (!listed) return std::nullopt;
    for (auto& w : *listed) {
      if (w.wayland && w.id == shell_id(window)) return std::move(w);
    }
    return std::nullopt;
  }

  std::unique_ptr<WindowHiding> x11_;
  std::shared_ptr<ShellService> shell_;
  std::mutex mutex_;
  std::set<WindowId> hidden_;
};

}  // namespace

std::unique_ptr<WindowHiding> make_gnome_window_hiding(std::unique_ptr<WindowHiding> x11,
                                                       std::shared_ptr<ShellService> shell) {
  return std::make_unique<GnomeWindowHiding>(std::move(x11), std::move(shell));
}

}  // namespace velq::platform::gnome
