// The clipboard of a Wayland session through the compositor's data-control protocol
// (zwlr_data_control_manager_v1: wlroots compositors, KWin), which reads and sets the selection
// whatever window has the focus. No Wayland headers here.
#pragma once

#include <memory>
#include <string>

#include "platform/clipboard.h"

namespace velq::platform {

// The process's one clipboard service on the display `display_name` ($WAYLAND_DISPLAY when
// empty): starts its own connection and thread at once. None when the display cannot be reached
// or offers no data control to this client.
std::unique_ptr<Clipboard> make_data_control_clipboard(std::string display_name = {});

}  // namespace velq::platform
