// Hiding windows in a KDE Wayland session: native ones minimised and kept out of the taskbar
// through KWin, named in the record by their internalId, XWayland's as on X11.
#include "platform/wayland/kde/kde_windows.h"
#include "platform/wayland/native_hiding/native_window_hiding.h"

namespace velq::platform {
namespace {

class KdeNativeWindows final : public NativeWindows {
 public:
  explicit KdeNativeWindows(std::shared_ptr<KwinBus> bus) : bus_(std::move(bus)) {}

  bool is_native(WindowId window) override { return window >= kFirstNativeWindow; }
  std::optional<std::string> lasting_id(WindowId window) override {
    return kwin_window_uuid(window);
  }
  WindowId window_of(const std::string& lasting_id) override {
    return lasting_id.empty() ? 0 : kwin_window_id(lasting_id, 0);
  }
  std::optional<std::string> instance() override {
    return bus_name_owner_instance("org.kde.KWin");
  }
  bool hide(WindowId window) override {
    return on(window,
              "c.minimized = true;\nc.skipTaskbar = true;\nc.skipPager = true;\nreply(true);")
        .has_value();
  }
  void show(WindowId window) override {
    on(window, "c.skipTaskbar = false;\nc.skipPager = false;\nc.minimized = false;\nreply(true);");
  }
  bool is_window(WindowId window) override {
    auto answer = on(window, "reply(true);");
    return answer && answer->is_boolean();
  }
  std::uint32_t owner_pid(WindowId window) override {
    auto answer = on(window, "reply(c.pid || 0);");
    auto pid = answer ? kwin_unsigned(*answer) : std::nullopt;
    return pid && *pid <= UINT32_MAX ? static_cast<std::uint32_t>(*pid) : 0;
  }
  bool is_dialog(WindowId window) override {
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
};

}  // namespace

std::unique_ptr<WindowHiding> make_kde_window_hiding(std::shared_ptr<KwinBus> bus,
                                                     std::unique_ptr<WindowHiding> x11,
                                                     std::filesystem::path record) {
  return make_native_window_hiding(std::make_unique<KdeNativeWindows>(std::move(bus)),
                                   std::move(x11), std::move(record));
}

}  // namespace velq::platform
