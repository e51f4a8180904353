// Screenshots under sway through screencopy: a native window's pixels are in the picture, where
// the X11 capture of XWayland's root shows black.
#include <gtest/gtest.h>

#include <array>

#include "e2e/desktop/eventually.h"
#include "e2e/wayland/sway/screen_pixel.h"
#include "e2e/wayland/sway/sway_process.h"
#include "platform/wayland/wlroots/sway_window_list.h"
#include "platform/wayland/wlroots/wlr_screen_capture.h"
#include "platform/x11/x11_desktop.h"

namespace velq::platform {
namespace {

using testing::Client;
using testing::eventually;
using testing::pixel_at;

TEST(WlrScreenCaptureTest, ShowsTheBackgroundAndANativeWindow) {
  auto capture = make_wlr_screen_capture();
  ASSERT_TRUE(capture);
  auto list = make_sway_window_list(make_x11_window_list());
  Client window({VELQ_TEXT_WINDOW, "Pictured"}, {"GDK_BACKEND=wayland"});
  ASSERT_EQ(window.line(), "ready");
  WindowId id = 0;
  ASSERT_TRUE(eventually([&] {
    for (const WindowFacts& w : list->snapshot().windows) {
      if (w.title == "Pictured") id = w.id;
    }
    return id != 0;
  }));
  list->move_resize(id, 200, 200, 400, 300);
  ASSERT_TRUE(eventually([&] { return list->frame_rect(id) == Rect{200, 200, 400, 300}; }));

  // The session's solid background (#202020) beside the window; the text view's white inside.
  const std::array<int, 3> background{0x20, 0x20, 0x20};
  EXPECT_TRUE(eventually([&] { return pixel_at(*capture, 100, 100) == background; }));
  EXPECT_TRUE(eventually([&] {
    auto p = pixel_at(*capture, 400, 380);
    return p && (*p)[0] > 200 && (*p)[1] > 200 && (*p)[2] > 200;
  }));
  // The whole output is in the picture.
  bool measured = false;
  ASSERT_TRUE(capture->capture({}, [&](const ScreenPixels& p) {
    measured = p.left == 0 && p.top == 0 && p.width == 1920 && p.height == 1080;
  }));
  EXPECT_TRUE(measured);
}

}  // namespace
}  // namespace velq::platform
