#include "platform/wayland/wayland_backends.h"

namespace velq::platform {

// Until KWin's own forms are in: XWayland's windows through the X11 back ends.
DesktopBackends make_kde_wayland_backends(const std::filesystem::path& data_folder) {
  return make_x11_backends(data_folder);
}

}  // namespace velq::platform
