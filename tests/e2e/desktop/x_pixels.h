// A connection of its own to $DISPLAY, the colours that drawables show and the root's
// picture. Include it last: Xlib's macros (None, Bool) would break headers after it.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/x11_errors.h"

namespace velq::testing {

inline constexpr unsigned long kCalmPixel = 0x262421;  // red 38, green 36, blue 33

class Display_ {
 public:
  Display_() : d(XOpenDisplay(nullptr)) { platform::watch_errors(d); }
  ~Display_() {
    platform::unwatch_errors(d);
    XCloseDisplay(d);
  }
  Display* d;
};

inline unsigned long pixel_at(Display* d, Drawable drawable, int x, int y) {
  XImage* image = XGetImage(d, drawable, x, y, 1, 1, AllPlanes, ZPixmap);
  const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
  if (image) XDestroyImage(image);
  (void)platform::had_error(d);
  return pixel;
}

// A 32-bit root property of one item (a pixmap id); 0 when it is absent or of another form.
inline unsigned long root_property(Display* d, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long value = 0;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, 1, False,
                         AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
      data && format == 32 && n == 1) {
    value = *reinterpret_cast<unsigned long*>(data);
  }
  if (data) XFree(data);
  return value;
}

// Each channel within `slack` (a JPEG copy of a flat colour may be off by a little).
inline bool near(unsigned long a, unsigned long b, int slack = 3) {
  for (int shift : {0, 8, 16}) {
    const int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    if (ca - cb > slack || cb - ca > slack) return false;
  }
  return true;
}

}  // namespace velq::testing
