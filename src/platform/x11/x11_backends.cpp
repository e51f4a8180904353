#include "platform/desktop_backends.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_screen_capture.h"

namespace velq::platform {

DesktopBackends make_x11_backends(const std::filesystem::path& data_folder) {
  DesktopBackends b;
  b.window_list = make_x11_window_list();
  b.input = make_x11_input();
  b.virtual_desktops = make_x11_virtual_desktops();
  b.clipboard = make_x11_clipboard();
  b.window_hiding = make_x11_window_hiding();
  b.background = make_x11_background(data_folder);
  b.screen_capture = [] { return make_x11_screen_capture(); };
  b.keyboard_source = [] { return make_keyboard_source(); };
  return b;
}

}  // namespace velq::platform
