// KWin's virtual desktops through its /VirtualDesktopManager object, and the id of ours that each
// of KWin's desktop ids gives. No GLib headers here.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/background.h"
#include "platform/virtual_desktops.h"
#include "platform/wayland/kde/kde_kwin.h"
#include "platform/wayland/kde/kde_plasma.h"

namespace velq::platform {

// The 16 bytes of a UUID text (braces and dashes ignored, either case); for any other text 16
// bytes hashed from it, the same every time.
DesktopId kwin_desktop_id(std::string_view kwin_id);

std::unique_ptr<VirtualDesktops> make_kde_virtual_desktops(std::shared_ptr<KwinBus> bus);

// `x11`'s icon views; the wallpaper and colour through Plasma's shell `shell` (none: it does not
// run), with the record of the person's in `data_folder`. Where the shell does not answer, no
// wallpaper is claimed and `say` (standard error when empty) is told so once.
std::unique_ptr<Background> make_kde_background(std::unique_ptr<Background> x11,
                                                std::unique_ptr<PlasmaScripting> shell,
                                                std::filesystem::path data_folder,
                                                std::function<void(std::string_view)> say = {});

}  // namespace velq::platform
