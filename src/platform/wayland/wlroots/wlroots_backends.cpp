#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/wayland/data_control/data_control_clipboard.h"
#include "platform/wayland/wayland_backends.h"
#include "platform/wayland/wlroots/sway_background.h"
#include "platform/wayland/wlroots/sway_ipc.h"
#include "platform/wayland/wlroots/sway_keyboard_source.h"
#include "platform/wayland/wlroots/sway_virtual_desktops.h"
#include "platform/wayland/wlroots/sway_window_hiding.h"
#include "platform/wayland/wlroots/sway_window_list.h"
#include "platform/wayland/wlroots/wlr_screen_capture.h"
#include "platform/wayland/wlroots/wlr_virtual_keyboard.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_screen_capture.h"

namespace velq::platform {

// XWayland's windows through the X11 back ends, and what the compositor offers a form for in
// their place: sway's IPC where $SWAYSOCK names it, a virtual keyboard, the data-control clipboard,
// screencopy.
DesktopBackends make_wlroots_wayland_backends(const std::filesystem::path& data_folder) {
  DesktopBackends b = make_x11_backends(data_folder);
  const char* swaysock = std::getenv("SWAYSOCK");
  const bool sway = swaysock && *swaysock;
  if (sway) {
    // Our windows (the main window, the bar, the buddy) place and size themselves, as on a
    // stacking desktop: sway floats every window of this process instead of tiling it. The
    // rule lasts until sway reloads its config.
    SwayIpc ipc;
    (void)ipc.command("for_window [pid=" + std::to_string(getpid()) + "] floating enable");
    b.window_list = make_sway_window_list(std::move(b.window_list));
    b.keyboard_source = [] { return make_sway_keyboard_source(make_keyboard_source()); };
    b.background = make_sway_background(std::move(b.background));
    b.virtual_desktops = make_sway_virtual_desktops();
    b.window_hiding = make_sway_window_hiding(std::move(b.window_hiding));
  }
  auto focus = sway ? make_sway_window_list(make_x11_window_list()) : make_x11_window_list();
  if (auto input = make_wlr_input(std::move(focus))) b.input = std::move(input);
  if (auto clipboard = make_data_control_clipboard()) b.clipboard = std::move(clipboard);
  b.screen_capture = []() -> std::unique_ptr<ScreenCapture> {
    if (auto capture = make_wlr_screen_capture()) return capture;
    return make_x11_screen_capture();
  };
  return b;
}

}  // namespace velq::platform
