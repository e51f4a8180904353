#include "window_pixels.h"

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace velq::e2e {

namespace {
int ignore_errors(Display*, XErrorEvent*) { return 0; }

void mask_to_shape(Display* display, std::uint64_t xid, WindowPixels& pixels) {
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(display, &event_base, &error_base)) return;
  Bool bounding = False, clip = False;
  int bx, by, cx, cy;
  unsigned int bw, bh, cw, ch;
  if (!XShapeQueryExtents(display, xid, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw,
                          &ch) ||
      !bounding) {
    return;
  }
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, xid, ShapeBounding, &count, &ordering);
  std::vector<bool> inside(pixels.argb.size(), false);
  for (int i = 0; i < count; ++i) {
    const XRectangle& r = rects[i];
    for (int y = std::max(0, int{r.y}); y < std::min(pixels.height, r.y + r.height); ++y)
      for (int x = std::max(0, int{r.x}); x < std::min(pixels.width, r.x + r.width); ++x)
        inside[static_cast<std::size_t>(y) * pixels.width + x] = true;
  }
  if (rects) XFree(rects);
  for (std::size_t i = 0; i < inside.size(); ++i)
    if (!inside[i]) pixels.argb[i] = 0;
}
}  // namespace

std::optional<WindowPixels> read_window_pixels(std::uint64_t xid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  auto previous = XSetErrorHandler(ignore_errors);
  std::optional<WindowPixels> result;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, xid, &attributes) && attributes.width > 0) {
    if (XImage* image = XGetImage(display, xid, 0, 0, attributes.width, attributes.height,
                                  AllPlanes, ZPixmap)) {
      WindowPixels pixels;
      pixels.width = attributes.width;
      pixels.height = attributes.height;
      pixels.argb.reserve(static_cast<std::size_t>(pixels.width) * pixels.height);
      std::uint32_t alpha_mask = attributes.depth == 32 ? 0xffffffffu : 0x00ffffffu;
      for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
          pixels.argb.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & alpha_mask);
      XDestroyImage(image);
      mask_to_shape(display, xid, pixels);
      result = std::move(pixels);
    }
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return result;
}

}  // namespace velq::e2e
