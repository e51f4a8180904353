// Hiding windows under sway: into its scratchpad, each marked with where it was so that it goes
// back there, also when an earlier run hid it. No Wayland headers here.
#pragma once

#include <memory>

#include "platform/window_hiding.h"

namespace velq::platform {

// `x11` answers for windows that sway does not list.
std::unique_ptr<WindowHiding> make_sway_window_hiding(std::unique_ptr<WindowHiding> x11);

}  // namespace velq::platform
