// KWin's virtual desktops through its /VirtualDesktopManager object, and the id of ours that each
// of KWin's desktop ids gives. No GLib headers here.
#pragma once

#include <memory>
#include <string_view>

#include "platform/virtual_desktops.h"
#include "platform/wayland/kde/kde_kwin.h"

namespace velq::platform {

// The 16 bytes of a UUID text (braces and dashes ignored, either case); for any other text 16
// bytes hashed from it, the same every time.
DesktopId kwin_desktop_id(std::string_view kwin_id);

std::unique_ptr<VirtualDesktops> make_kde_virtual_desktops(std::shared_ptr<KwinBus> bus);

}  // namespace velq::platform
