// The running window manager's traits, kept once per process and display: read when first asked
// and again after the root's _NET_SUPPORTING_WM_CHECK changes or the window it names goes (a
// watching connection of its own sees both, so an unchanged manager costs no round trip).
#pragma once

#include <functional>

#include "platform/window_manager.h"

struct _XDisplay;

namespace velq::platform {

// Any thread. The traits of the manager on the display `display` is connected to (the display is
// only used for its name). No manager (or no display): all false.
WindowManagerTraits x11_wm_traits(_XDisplay* display);

// Any thread. Records what was learned of the manager that runs now on `display`'s display;
// forgotten when another manager takes over.
void x11_learn_wm_traits(_XDisplay* display, const std::function<void(WindowManagerTraits&)>& learn);

// Any thread. Whether a manager calling itself `name` tiles its windows.
bool x11_tiling_manager_name(const std::string& name);

}  // namespace velq::platform
