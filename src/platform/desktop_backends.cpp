#include "platform/desktop_backends.h"

#include "platform/wayland/wayland_backends.h"

namespace velq::platform {

DesktopBackends make_desktop_backends(DesktopSession session,
                                      const std::filesystem::path& data_folder) {
  switch (session) {
    case DesktopSession::kGnomeWayland:
      return make_gnome_wayland_backends(data_folder);

    case DesktopSession::kKdeWayland:
      return make_kde_wayland_backends(data_folder);

    case DesktopSession::kWlrootsWayland:
      return make_wlroots_wayland_backends(data_folder);

    case DesktopSession::kX11:
    case DesktopSession::kOtherWayland:
      break;
  }
  return make_x11_backends(data_folder);
}

}  // namespace velq::platform
