// sway's workspaces as virtual desktops, over its IPC. A workspace lives while it is shown or
// holds a window: a desktop made here is a free name held in this process until a window is
// moved there or it is switched to. Ids are drawn from the workspace's name (the same name
// gives the same id in the next run) and follow a rename made here. No Wayland headers here.
#pragma once

#include <memory>

#include "platform/virtual_desktops.h"

namespace velq::platform {

std::unique_ptr<VirtualDesktops> make_sway_virtual_desktops();

}  // namespace velq::platform
