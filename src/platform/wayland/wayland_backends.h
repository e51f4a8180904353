// The back ends of each Wayland compositor family, one folder each beside this file. Each starts
// from the X11 back ends (our own windows and XWayland's stay X11 windows) and replaces what its
// compositor offers a form for.
#pragma once

#include <filesystem>

#include "platform/desktop_backends.h"

namespace velq::platform {

DesktopBackends make_gnome_wayland_backends(const std::filesystem::path& data_folder);
DesktopBackends make_kde_wayland_backends(const std::filesystem::path& data_folder);
DesktopBackends make_wlroots_wayland_backends(const std::filesystem::path& data_folder);

}  // namespace velq::platform
