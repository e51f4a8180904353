#include <unistd.h>

#include <cstdio>

#include "platform/wayland/data_control/data_control_clipboard.h"
#include "platform/wayland/kde/kde_capture.h"
#include "platform/wayland/kde/kde_desktops.h"
#include "platform/wayland/kde/kde_grants.h"
#include "platform/wayland/kde/kde_plasma.h"
#include "platform/wayland/kde/kde_shortcuts.h"
#include "platform/wayland/kde/kde_windows.h"
#include "platform/wayland/native_hiding/native_window_hiding.h"
#include "platform/wayland/wayland_backends.h"

namespace velq::platform {
namespace {

// KWin grants fake input and screenshots to the executable a desktop entry names: a run from
// anywhere writes such an entry for itself (the package's menu entry names them too).
void write_own_grants_entry() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  auto folder = user_applications_folder();
  if (error || !folder) return;
  if (auto written = write_kwin_grants_entry(*folder, program); !written) {
    std::fprintf(stderr, "kwin: the desktop entry for fake input and screenshots: %s\n",
                 written.error().c_str());
  }
}

}  // namespace

// XWayland's windows and our own stay with the X11 back ends; KWin's scripts, fake input,
// screenshots and kglobalaccel reach the native ones.
DesktopBackends make_kde_wayland_backends(const std::filesystem::path& data_folder) {
  DesktopBackends b = make_x11_backends(data_folder);
  write_own_grants_entry();
  // The X11 CLIPBOARD reaches a native window only while an XWayland one has the focus.
  if (auto clipboard = make_data_control_clipboard()) b.clipboard = std::move(clipboard);
  auto bus = KwinBus::connect();
  if (!bus) {
    std::fprintf(stderr, "kwin: no session bus (%s); only XWayland's windows are reached\n",
                 bus.error().c_str());
    b.background = make_kde_background(std::move(b.background), nullptr, data_folder);
    return b;
  }
  b.background =
      make_kde_background(std::move(b.background), make_plasma_scripting(*bus), data_folder);
  b.window_list = make_kde_window_list(*bus, std::move(b.window_list));
  b.input = make_kde_input(*bus);
  b.virtual_desktops = make_kde_virtual_desktops(*bus);
  b.window_hiding =
      make_kde_window_hiding(*bus, std::move(b.window_hiding), data_folder / kHiddenWindowsRecord);
  b.screen_capture = [bus = *bus] { return make_kde_screen_capture(bus); };
  b.keyboard_source = [] { return make_kde_keyboard_source(); };
  b.modifier_chords = false;  // KWin gives kglobalaccel no press of modifiers alone
  return b;
}

}  // namespace velq::platform
