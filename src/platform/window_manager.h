// What the running window manager does and does not do, so callers can take its ways into
// account without naming it. No OS headers here.
#pragma once

#include <string>

namespace velq::platform {

// Read when the manager starts (or is first seen) and again whenever another one takes over;
// all false and empty while no manager runs.
struct WindowManagerTraits {
  bool running = false;        // a manager names itself on the root window (EWMH)
  std::string name;            // the name it gives itself; may be empty
  bool stacking_list = false;  // publishes its stacking order (_NET_CLIENT_LIST_STACKING)
  bool frame_extents = false;  // tells the widths of the frames it draws
  bool client_frames = false;  // takes frames and shadows that windows draw themselves
  bool tiling = false;         // places and sizes windows itself (tiles them)
  // Focuses only the window the pointer enters (or clicks): an activation request marks the
  // window urgent and nothing more.
  bool pointer_focus = false;
  // Paints the desktop from the person's background settings and never shows the root's own
  // background or pixmap.
  bool settings_background = false;
  // Its compositor keeps painting the last root pixmap after the root names none.
  bool keeps_root_picture = false;
  // Learned by the virtual desktops back end:
  bool dynamic_workspaces = false;   // adds and removes desktops by itself
  bool refuses_new_desktop = false;  // a request for another desktop changes nothing
  bool renames_desktops = false;     // rewrites desktop names when the count changes
  bool operator==(const WindowManagerTraits&) const = default;
};

}  // namespace velq::platform
