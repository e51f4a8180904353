// Screen capture through wlroots's screencopy protocol: every output's pixels (native windows
// included), placed where the compositor lays the outputs out. No Wayland headers here.
#pragma once

#include <memory>

#include "platform/screen_capture.h"

namespace velq::platform {

// None when $WAYLAND_DISPLAY cannot be reached or offers no screencopy.
std::unique_ptr<ScreenCapture> make_wlr_screen_capture();

}  // namespace velq::platform
