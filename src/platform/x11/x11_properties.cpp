#include "platform/x11/x11_properties.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <sys/types.h>

#include <algorithm>

#include "platform/x11/x11_errors.h"

namespace velq::platform {

namespace {

// Reads up to `units` 32-bit units of `property` and hands `take` its items and count when it is
// there in `format`. The call's error is taken even when it failed, or the next check would see it.
template <typename Take>
void read_property(Display* display, unsigned long window, unsigned long property,
                   unsigned long type, long units, int wanted_format, Take take) {
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, units, False, type, &actual,
                                        &format, &n, &after, &data);
  const bool failed = take_error(display) || status != Success;
  if (!failed && data && format == wanted_format) take(data, n);
  if (data) XFree(data);
}

}  // namespace

std::optional<unsigned long> x11_first_item(Display* display, unsigned long window,
                                            unsigned long property, unsigned long type) {
  std::optional<unsigned long> value;
  read_property(display, window, property, type, 1, 32, [&](unsigned char* data, unsigned long n) {
    if (n == 1) value = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;
  });
  return value;
}

std::vector<unsigned long> x11_items(Display* display, unsigned long window,
                                     unsigned long property, unsigned long type) {
  std::vector<unsigned long> out;
  read_property(display, window, property, type, 1 << 16, 32,
                [&](unsigned char* data, unsigned long n) {
                  const auto* p = reinterpret_cast<const unsigned long*>(data);
                  for (unsigned long i = 0; i < n; ++i) out.push_back(p[i] & 0xFFFFFFFFul);
                });
  return out;
}

std::string x11_text(Display* display, unsigned long window, unsigned long property,
                     long max_bytes) {
  std::string out;
  read_property(display, window, property, AnyPropertyType, (max_bytes + 3) / 4, 8,
                [&](unsigned char* data, unsigned long n) {
                  out.assign(reinterpret_cast<const char*>(data),
                             std::min(n, static_cast<unsigned long>(max_bytes)));
                });
  return out;
}

std::uint32_t x11_window_pid(Display* display, unsigned long window) {
  if (const auto set = x11_first_item(display, window,
                                      XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL)) {
    return static_cast<std::uint32_t>(*set);
  }
  return x11_client_pid(display, window);
}

std::uint32_t x11_client_pid(Display* display, unsigned long window) {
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
