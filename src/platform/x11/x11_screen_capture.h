// The X11 screen capture: the root window through MIT-SHM (one shared segment kept for the
// capture's life, remade when the screen size changes), XGetImage where MIT-SHM is missing.
#pragma once

#include <memory>
#include <string>

#include "platform/screen_capture.h"

namespace velq::platform {

// Opens its own connection at the first capture (and again after a failed open) to the display
// named `display_name`, or to $DISPLAY when it is empty. Without a display every capture fails
// with kNotMeasured.
std::unique_ptr<ScreenCapture> make_x11_screen_capture(std::string display_name = {});

}  // namespace velq::platform
