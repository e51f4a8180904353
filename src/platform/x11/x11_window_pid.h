// The process that owns a window, read the same way wherever a window's pid is compared.
#pragma once

#include <cstdint>

struct _XDisplay;

namespace velq::platform {

// The thread that uses `display`. `_NET_WM_PID` when the window sets it, else the client's pid
// from the X-Resource extension; 0 when neither tells.
std::uint32_t x11_window_pid(_XDisplay* display, unsigned long window);

}  // namespace velq::platform
