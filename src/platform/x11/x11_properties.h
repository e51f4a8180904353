// Window properties read the same way by every X11 back end.
#pragma once

#include <cstdint>
#include <optional>

struct _XDisplay;

namespace velq::platform {

// The thread that uses `display`. The first 32-bit item of `property` on `window` when it has
// type `type`; none when it is absent, of another type or format, or the window is gone. The
// call's error, if any, is taken.
std::optional<unsigned long> x11_first_item(_XDisplay* display, unsigned long window,
                                            unsigned long property, unsigned long type);

// The thread that uses `display`. The process that owns a window: `_NET_WM_PID` when the window
// sets it, else the client's pid from the X-Resource extension; 0 when neither tells.
std::uint32_t x11_window_pid(_XDisplay* display, unsigned long window);

}  // namespace velq::platform
