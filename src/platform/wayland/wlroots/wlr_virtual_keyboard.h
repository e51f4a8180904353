// Keys and text under wlroots through a virtual keyboard with a keymap of our own
// (zwp_virtual_keyboard_v1): every character types as its own keysym whatever the person's
// layout. No Wayland headers here.
#pragma once

#include <memory>

#include "platform/input.h"
#include "platform/window_list.h"

namespace velq::platform {

// `windows` tells the focused window. None when $WAYLAND_DISPLAY offers no virtual keyboard.
// The compositor tells no client where the pointer is or lets one move it: pointer_position()
// is none and move_pointer() false.
std::unique_ptr<Input> make_wlr_input(std::unique_ptr<WindowList> windows);

}  // namespace velq::platform
