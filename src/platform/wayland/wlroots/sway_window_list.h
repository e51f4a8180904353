// The window list of a sway session: every window (Wayland and XWayland) from sway's tree over
// its IPC, and the requests as sway commands. No Wayland headers here.
#pragma once

#include <memory>

#include "platform/wayland/wlroots/sway_ipc.h"
#include "platform/window_list.h"

namespace velq::platform {

// Wayland windows have ids with this bit and sway's container id below it; XWayland windows
// keep their X11 ids, so the X11 back ends can still act on them.
inline constexpr WindowId kSwayNativeWindow = WindowId{1} << 40;

// The id of a window of sway's tree.
WindowId sway_window_id(const SwayWindow& window);

// `x11` answers what sway does not know (the process image, our pid, the idle time, the font
// scale, pings of XWayland windows).
std::unique_ptr<WindowList> make_sway_window_list(std::unique_ptr<WindowList> x11);

}  // namespace velq::platform
