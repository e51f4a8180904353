// What the page tests read of the screen, one question a run:
//   cm                  1 when a compositing manager owns _NET_WM_CM_S<screen>, else 0
//   pixels X Y W H      the screen's pixels there as painted, W*H*3 bytes of RGB
//   shaped ID           1 when the window has a bounding shape, else 0
//   frame ID            its visible frame on the root: "x y width height" (the client grown by
//                       _NET_FRAME_EXTENTS; without them, the manager's window that holds it,
//                       else the client with its X border)
//   above A B           1 when window A is stacked above window B, else 0
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

Display* d = nullptr;

int ignore_errors(Display*, XErrorEvent*) { return 0; }

Window id(const char* text) { return static_cast<Window>(std::strtoul(text, nullptr, 0)); }

// The child of the root that holds `w` (its frame, when a manager reparented it).
Window top_level(Window w) {
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
}

int fail(const char* what) {
  std::fprintf(stderr, "screen_probe: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("no question");
  d = XOpenDisplay(nullptr);
  if (!d) return fail("no display");
  XSetErrorHandler(ignore_errors);
  const std::string q = argv[1];
  const Window root = DefaultRootWindow(d);
  if (q == "cm") {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    std::printf("%d\n", XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None);
  } else if (q == "pixels" && argc == 6) {
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    const int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
    XImage* image = XGetImage(d, root, x, y, w, h, AllPlanes, ZPixmap);
    if (!image) return fail("the screen cannot be read there");
    std::vector<unsigned char> rgb;
    rgb.reserve(static_cast<std::size_t>(w) * h * 3);
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) {
        const unsigned long p = XGetPixel(image, col, row);
        rgb.push_back(static_cast<unsigned char>(p >> 16));
        rgb.push_back(static_cast<unsigned char>(p >> 8));
        rgb.push_back(static_cast<unsigned char>(p));
      }
    XDestroyImage(image);
    std::fwrite(rgb.data(), 1, rgb.size(), stdout);
  } else if (q == "shaped" && argc == 3) {
    Bool bounding = False, clip = False;
    int bx, by, cx, cy;
    unsigned int bw, bh, cw, ch;
    if (!XShapeQueryExtents(d, id(argv[2]), &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw,
                            &ch)) {
      return fail("no such window");
    }
    std::printf("%d\n", bounding ? 1 : 0);
  } else if (q == "frame" && argc == 3) {
    const Window w = id(argv[2]);
    XWindowAttributes a;
    Window child = 0;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(d, w, &a) || !XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child))
      return fail("no such window");
    long extents[4] = {0, 0, 0, 0};  // left, right, top, bottom
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool told = false;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data) {
      told = format == 32 && count == 4;
      if (told)
        for (int i = 0; i < 4; ++i) extents[i] = reinterpret_cast<long*>(data)[i];
      XFree(data);
    }
    // No extents told, but held in a window of the manager's (its title bar, borders): that one.
    // Neither: the client with its own X border, which such a manager draws.
    if (const Window holder = top_level(w); !told && holder && holder != w) {
      if (!XGetWindowAttributes(d, holder, &a) ||
          !XTranslateCoordinates(d, holder, root, 0, 0, &x, &y, &child))
        return fail("no such window");
    } else if (!told) {
      for (int i = 0; i < 4; ++i) extents[i] = a.border_width;
    }
    std::printf("%ld %ld %ld %ld\n", x - extents[0], y - extents[2],
                a.width + extents[0] + extents[1], a.height + extents[2] + extents[3]);
  } else if (q == "above" && argc == 4) {
    const Window a = top_level(id(argv[2])), b = top_level(id(argv[3]));
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!a || !b || !XQueryTree(d, root, &r, &parent, &children, &count))
      return fail("no such window");
    int at_a = -1, at_b = -1;  // bottom to top
    for (unsigned int i = 0; i < count; ++i) {
      if (children[i] == a) at_a = static_cast<int>(i);
      if (children[i] == b) at_b = static_cast<int>(i);
    }
    if (children) XFree(children);
    std::printf("%d\n", at_a > at_b ? 1 : 0);
  } else {
    return fail("unknown question");
  }
  XCloseDisplay(d);
  return 0;
}
