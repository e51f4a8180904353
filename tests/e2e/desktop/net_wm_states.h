// The names of a window's _NET_WM_STATE atoms, read on a connection of their own. Include it
// last: Xlib's macros (None, Bool) would break headers after it.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace velq::testing {

inline std::vector<std::string> net_wm_states(std::uint64_t window) {
  std::vector<std::string> out;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False,
                         XA_ATOM, &type, &format, &count, &after, &data) == Success && data) {
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(d, reinterpret_cast<Atom*>(data)[i]);
      if (name) out.emplace_back(name);
      XFree(name);
    }
    XFree(data);
  }
  XCloseDisplay(d);
  return out;
}

// True when the window manager holds the window in its full-screen state.
inline bool in_full_screen_state(std::uint64_t window) {
  const auto states = net_wm_states(window);
  return std::find(states.begin(), states.end(), "_NET_WM_STATE_FULLSCREEN") != states.end();
}

}  // namespace velq::testing
