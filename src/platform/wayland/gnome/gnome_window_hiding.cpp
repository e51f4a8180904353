// Hiding windows in a GNOME Wayland session: native ones minimised through our extension, named
// in the record by the shell's window ids (they stay while the shell runs), XWayland's as on X11.
#include <charconv>

#include "platform/wayland/gnome/gnome_backends.h"
#include "platform/wayland/native_hiding/native_window_hiding.h"

namespace velq::platform::gnome {
namespace {

class GnomeNativeWindows final : public NativeWindows {
 public:
  explicit GnomeNativeWindows(std::shared_ptr<ShellService> shell) : shell_(std::move(shell)) {}

  bool is_native(WindowId window) override { return gnome::is_native(window); }
  std::optional<std::string> lasting_id(WindowId window) override {
    return std::to_string(shell_id(window));
  }
  WindowId window_of(const std::string& lasting_id) override {
    std::uint64_t id = 0;
    const char* end = lasting_id.data() + lasting_id.size();
    const auto [at, error] = std::from_chars(lasting_id.data(), end, id);
    if (error != std::errc() || at != end || id == 0 || gnome::is_native(id)) return 0;
    return id | kNativeBit;
  }
  std::optional<std::string> instance() override {
    return bus_name_owner_instance(std::string(kBusName).c_str());
  }
  bool hide(WindowId window) override { return shell_->window(shell_id(window), "minimize"); }
  void show(WindowId window) override { shell_->window(shell_id(window), "unminimize"); }
  bool is_window(WindowId window) override { return find(window).has_value(); }
  std::uint32_t owner_pid(WindowId window) override {
    const auto w = find(window);
    return w ? w->pid : 0;
  }
  bool is_dialog(WindowId window) override {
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

  std::shared_ptr<ShellService> shell_;
};

}  // namespace

std::unique_ptr<WindowHiding> make_gnome_window_hiding(std::unique_ptr<WindowHiding> x11,
                                                       std::shared_ptr<ShellService> shell,
                                                       std::filesystem::path record) {
  return make_native_window_hiding(std::make_unique<GnomeNativeWindows>(std::move(shell)),
                                   std::move(x11), std::move(record));
}

}  // namespace velq::platform::gnome
