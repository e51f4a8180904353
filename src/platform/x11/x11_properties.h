// Window properties read the same way by every X11 back end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace velq::platform {

// The thread that uses `display`. The first 32-bit item of `property` on `window` when it has
// type `type`; none when it is absent, of another type or format, or the window is gone. The
// call's error, if any, is taken.
std::optional<unsigned long> x11_first_item(_XDisplay* display, unsigned long window,
                                            unsigned long property, unsigned long type);

// The thread that uses `display`. The 32-bit items of `property` on `window` when it has type
// `type` (up to 65536 of them, masked to 32 bits); empty when it is absent or the window is gone.
std::vector<unsigned long> x11_items(_XDisplay* display, unsigned long window,
                                     unsigned long property, unsigned long type);

// The thread that uses `display`. The bytes of 8-bit property `property` on `window` of any type,
// up to `max_bytes`; empty when it is absent, of another format or the window is gone.
std::string x11_text(_XDisplay* display, unsigned long window, unsigned long property,
                     long max_bytes = 16384);

// The thread that uses `display`. The process that owns a window: `_NET_WM_PID` when the window
// sets it, else the client's pid from the X-Resource extension; 0 when neither tells.
std::uint32_t x11_window_pid(_XDisplay* display, unsigned long window);

// The thread that uses `display`. The pid of the client that made `window`, as the server has it
// from the client's local connection (X-Resource extension), whatever the window says; 0 when
// the server cannot tell (a client over the network, no extension).
std::uint32_t x11_client_pid(_XDisplay* display, unsigned long window);

}  // namespace velq::platform
