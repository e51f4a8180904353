// GNOME's workspaces in a Wayland session: listed, made, switched and removed through XWayland's
// EWMH desktops (mutter keeps them the same as its workspaces, in the same order); a native
// window's workspace read and changed through our extension.
#include "platform/wayland/gnome/gnome_backends.h"

namespace velq::platform::gnome {
namespace {

class GnomeVirtualDesktops final : public VirtualDesktops {
 public:
  GnomeVirtualDesktops(std::unique_ptr<VirtualDesktops> x11, std::shared_ptr<ShellService> shell)
      : x11_(std::move(x11)), shell_(std::move(shell)) {}

  Result<std::size_t> count() override { return x11_->count(); }
  bool makes_desktops() override { return x11_->makes_desktops(); }
  Result<std::vector<VirtualDesktop>> list() override { return x11_->list(); }
  Result<DesktopId> create() override { return x11_->create(); }
  Result<void> rename(const DesktopId& d, const std::string& name) override {
    return x11_->rename(d, name);
  }
  Result<void> remove(const DesktopId& d, const DesktopId& fallback) override {
    return x11_->remove(d, fallback);
  }
  // Mutter names the current desktop on XWayland's root only once it changes: the shell tells it.
  Result<DesktopId> current() override {
    auto text = shell_->text("Workspaces");
    if (!text) return x11_->current();
    auto workspaces = parse_workspaces(*text);
    if (!workspaces) return unexpected(workspaces.error());
    auto desktops = x11_->list();
    if (!desktops) return unexpected(desktops.error());
    if (static_cast<std::size_t>(workspaces->current) >= desktops->size()) {
      return unexpected(std::string("The current workspace is not among the desktops."));
    }
    return (*desktops)[static_cast<std::size_t>(workspaces->current)].id;
  }
  Result<void> switch_to(const DesktopId& d) override {
    if (!shell_->loaded()) return x11_->switch_to(d);
    const auto index = index_of(d);
    if (!index) return unexpected(index.error());
    if (!shell_->switch_workspace(*index)) return unexpected(std::string("No such desktop."));
    return {};
  }

  Result<std::optional<DesktopId>> window_desktop(DesktopWindow window) override {
    if (!is_native(window)) return x11_->window_desktop(window);
    const auto w = native(window);
    if (!w) return unexpected(std::string(w.error()));
    if (w->workspace < 0) return std::optional<DesktopId>();
    auto desktops = x11_->list();
    if (!desktops) return unexpected(desktops.error());
    if (static_cast<std::size_t>(w->workspace) >= desktops->size()) {
      return unexpected(std::string("The window's workspace is not among the desktops."));
    }
    return std::optional<DesktopId>((*desktops)[static_cast<std::size_t>(w->workspace)].id);
  }

  Result<void> move_window(DesktopWindow window, const DesktopId& desktop) override {
    if (!is_native(window)) return x11_->move_window(window, desktop);
    const auto index = index_of(desktop);
    if (!index) return unexpected(index.error());
    if (shell_->move_to_workspace(shell_id(window), *index) < 0) {
      return unexpected(std::string(shell_->loaded() ? "No such window." : kNotLoaded));
    }
    return {};
  }

  Result<void> pin(DesktopWindow window) override {
    if (!is_native(window)) return x11_->pin(window);
    if (!shell_->window(shell_id(window), "stick")) {
      return unexpected(std::string(shell_->loaded() ? "No such window." : kNotLoaded));
    }
    return {};
  }

 private:
  Result<int> index_of(const DesktopId& desktop) {
    auto desktops = x11_->list();
    if (!desktops) return unexpected(desktops.error());
    for (std::size_t i = 0; i < desktops->size(); ++i) {
      if ((*desktops)[i].id == desktop) return static_cast<int>(i);
    }
    return unexpected(std::string("No such desktop."));
  }

  Result<ShellWindow> native(DesktopWindow window) {
    auto listed = shell_windows(*shell_);
    if (!listed) return unexpected(std::string(kNotLoaded));
    for (auto& w : *listed) {
      if (w.wayland && w.id == shell_id(window)) return std::move(w);
    }
    return unexpected(std::string("No such window."));
  }

  std::unique_ptr<VirtualDesktops> x11_;
  std::shared_ptr<ShellService> shell_;
};

}  // namespace

std::unique_ptr<VirtualDesktops> make_gnome_virtual_desktops(
    std::unique_ptr<VirtualDesktops> x11, std::shared_ptr<ShellService> shell) {
  return std::make_unique<GnomeVirtualDesktops>(std::move(x11), std::move(shell));
}

}  // namespace velq::platform::gnome
