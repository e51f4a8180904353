#include "platform/x11/x11_properties.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <sys/types.h>

#include "platform/x11/x11_errors.h"

namespace velq::platform {

std::optional<unsigned long> x11_first_item(Display* display, unsigned long window,
                                            unsigned long property, unsigned long type) {
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, 1, False, type, &actual,
                                        &format, &n, &after, &data);
  std::optional<unsigned long> value;
  // The error is taken even when the call failed, or the next check would see it.
  const bool failed = take_error(display) || status != Success;
  if (!failed && data && format == 32 && n == 1) {
    value = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;
  }
  if (data) XFree(data);
  return value;
}

std::uint32_t x11_window_pid(Display* display, unsigned long window) {
  if (const auto set = x11_first_item(display, window,
                                      XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL)) {
    return static_cast<std::uint32_t>(*set);
  }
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
