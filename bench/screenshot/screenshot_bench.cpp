// Screenshot timings at the default width on private Xvfb servers of 1920x1080 and 3840x2160:
// the first (cold) call, then the median and best of warm calls, beside the memory's floor (one
// memcpy of the captured frame) measured in the same run.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/x11/x11_screen_capture.h"
#include "tools/screenshot.h"
#include "tools/screenshot_base64.h"
#include "unit/tools/screenshot_xvfb.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Fills the root window with desktop-like content: smooth gradients on the left half and fine
// high-contrast detail (like text) on the right half.
void paint_desktop(const std::string& display_name, int w, int h) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (!d) return;
  int screen = DefaultScreen(d);
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                               nullptr, w, h, 32, 0);
  image->data =
      static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned long p = x < w / 2 ? ((x * 255 / w) << 16) | ((y * 255 / h) << 8) | 0x80
                                  : (((x * 7) ^ (y * 13)) & 0x10 ? 0xf0f0f0 : 0x202020);
      XPutPixel(image, x, y, p);
    }
  }
  Window root = DefaultRootWindow(d);
  Pixmap pixmap = XCreatePixmap(d, root, w, h, DefaultDepth(d, screen));
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, w, h);
  XSetWindowBackgroundPixmap(d, root, pixmap);
  XClearWindow(d, root);
  XSync(d, False);
  XFreeGC(d, gc);
  XDestroyImage(image);
  XCloseDisplay(d);  // the server keeps the root's background after the client leaves
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The warm call's parts, each timed on its own: copy, scaling, JPEG, base64; and a memcpy of
// the captured frame.
void print_phases(velq::platform::ScreenCapture& capture, int runs) {
  std::vector<double> copy, scale, jpeg, text, frame;
  std::vector<std::uint8_t> frame_copy;
  for (int i = 0; i < runs; ++i) {
    std::vector<std::uint8_t> bgrx;
    velq::tools::ScreenshotSize size;
    velq::Result<std::string> encoded = velq::unexpected("not encoded");
    auto t0 = std::chrono::steady_clock::now();
    (void)capture.capture(nullptr, [&](const velq::platform::ScreenPixels& screen) {
      copy.push_back(ms_since(t0));
      const std::size_t bytes = screen.stride * screen.height;
      frame_copy.resize(bytes);
      auto tm = std::chrono::steady_clock::now();
      std::memcpy(frame_copy.data(), screen.bgrx, bytes);
      frame.push_back(ms_since(tm));
      size =
          velq::tools::screenshot_size(screen.width, screen.height, velq::tools::kDefaultMaxWidth);
      auto t1 = std::chrono::steady_clock::now();
      if (size.width == screen.width) {
        encoded = velq::tools::encode_jpeg_bgrx(screen.bgrx, screen.width, screen.height,
                                                screen.stride, velq::tools::kDefaultJpegQuality);
        jpeg.push_back(ms_since(t1));
      } else {
        bgrx = velq::tools::box_scale(screen, size.width, size.height);
        scale.push_back(ms_since(t1));
      }
    });
    if (!bgrx.empty()) {
      auto t2 = std::chrono::steady_clock::now();
      encoded = velq::tools::encode_jpeg_bgrx(bgrx.data(), size.width, size.height,
                                              static_cast<std::size_t>(size.width) * 4,
                                              velq::tools::kDefaultJpegQuality);
      jpeg.push_back(ms_since(t2));
    }
    auto t3 = std::chrono::steady_clock::now();
    auto b64 = velq::tools::base64_encode(encoded ? *encoded : std::string());
    text.push_back(ms_since(t3));
  }
  std::printf(
      "  parts (medians): copy %.1f ms, scale %.1f ms, jpeg %.1f ms, base64 %.2f ms; "
      "a memcpy of the frame %.2f ms\n",
      median(copy), scale.empty() ? 0.0 : median(scale), median(jpeg), median(text),
      median(frame));
}

// A memcpy of a frame of `bytes` out of a warm buffer: the floor of any pass over it.
double memcpy_ms(std::size_t bytes, int runs) {
  std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    times.push_back(ms_since(t0));
    from[i % bytes] = to[(i * 7) % bytes];
  }
  return median(times);
}

}  // namespace

int main() {
  const int kRuns = 30;
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    velq::testing::PrivateXvfb xvfb(w, h);
    if (xvfb.display().empty()) {
      std::printf("screenshot %dx%d: Xvfb did not start (%s)\n", w, h, xvfb.failure().c_str());
      return 1;
    }
    paint_desktop(xvfb.display(), w, h);
    auto capture = velq::platform::make_x11_screen_capture(xvfb.display());
    auto t0 = std::chrono::steady_clock::now();
    velq::Json answer = velq::tools::take_screenshot(*capture, nullptr, velq::Json::object());
    double cold = ms_since(t0);
    if (answer.contains("error")) {
      std::printf("screenshot %dx%d: %s\n", w, h, answer["error"].get<std::string>().c_str());
      return 1;
    }
    std::vector<double> warm;
    for (int i = 0; i < kRuns; ++i) {
      t0 = std::chrono::steady_clock::now();
      answer = velq::tools::take_screenshot(*capture, nullptr, velq::Json::object());
      warm.push_back(ms_since(t0));
    }
    std::sort(warm.begin(), warm.end());
    const double goal = w == 1920 ? 7 : 20;
    std::printf(
        "screenshot %dx%d -> %dx%d q88: cold %.1f ms, warm median %.1f ms (goal < %.0f ms), "
        "best %.1f ms, %zu base64 bytes (%d runs); floor: a memcpy of the %dx%d frame %.2f ms\n",
        w, h, answer["width"].get<int>(), answer["height"].get<int>(), cold, warm[warm.size() / 2],
        goal, warm.front(), answer["jpeg"].get<std::string>().size(), kRuns, w, h,
        memcpy_ms(static_cast<std::size_t>(w) * h * 4, kRuns));
    print_phases(*capture, kRuns);
  }
}
