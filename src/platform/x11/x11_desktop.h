// The X11 back ends of the desktop interfaces. Each opens connections of its own to the display
// named `display_name`, or to $DISPLAY when it is empty; without a display they read as an empty
// desktop and their requests do nothing.
#pragma once

#include <memory>
#include <string>

#include "platform/clipboard.h"
#include "platform/input.h"
#include "platform/window_list.h"

namespace velq::platform {

std::unique_ptr<WindowList> make_x11_window_list(std::string display_name = {});
std::unique_ptr<Input> make_x11_input(std::string display_name = {});
// The process's one clipboard service: starts its owner thread at once.
std::unique_ptr<Clipboard> make_x11_clipboard(std::string display_name = {});

}  // namespace velq::platform
