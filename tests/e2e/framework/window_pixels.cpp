#include "window_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velq::e2e {

namespace {
int ignore_errors(Display*, XErrorEvent*) { return 0; }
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
      result = std::move(pixels);
    }
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return result;
}

}  // namespace velq::e2e
