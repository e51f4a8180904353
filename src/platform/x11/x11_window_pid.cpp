#include "platform/x11/x11_window_pid.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <sys/types.h>

#include "platform/x11/x11_errors.h"

namespace velq::platform {

std::uint32_t x11_window_pid(Display* display, unsigned long window) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                         XA_CARDINAL, &actual, &format, &count, &after, &data) == Success &&
      data) {
    const bool set = format == 32 && count >= 1;
    const auto pid = set ? *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul : 0;
    XFree(data);
    if (set) {
      take_error(display);
      return static_cast<std::uint32_t>(pid);
    }
  }
  take_error(display);
  XResClientIdSpec spec{static_cast<XID>(window), XRES_CLIENT_ID_PID_MASK};
  long ids = 0;
  XResClientIdValue* values = nullptr;
  std::uint32_t pid = 0;
  if (XResQueryClientIds(display, 1, &spec, &ids, &values) == Success) {
    for (long i = 0; i < ids; ++i) {
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
        const pid_t value = XResGetClientPid(&values[i]);
        if (value > 0) pid = static_cast<std::uint32_t>(value);
      }
    }
    XResClientIdsDestroy(ids, values);
  }
  take_error(display);
  return pid;
}

}  // namespace velq::platform
