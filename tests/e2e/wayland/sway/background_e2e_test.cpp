// The calm background under sway: a plain colour and an image put up over the IPC show on the
// screen, and what the config showed before is told and can be put back.
#include <gtest/gtest.h>

#include <array>

#include "e2e/desktop/eventually.h"
#include "platform/wayland/wlroots/sway_background.h"
#include "platform/wayland/wlroots/wlr_screen_capture.h"
#include "platform/x11/x11_desktop.h"

namespace velq::platform {
namespace {

using testing::eventually;

std::array<int, 3> corner(ScreenCapture& capture) {
  std::array<int, 3> out{-1, -1, -1};
  (void)capture.capture({}, [&](const ScreenPixels& p) {
    out = {p.bgrx[0], p.bgrx[1], p.bgrx[2]};
  });
  return out;
}

TEST(SwayBackgroundTest, AColourAndAnImageShowAndTheConfigsIsPutBack) {
  auto background = make_sway_background(nullptr);
  auto capture = make_wlr_screen_capture();
  ASSERT_TRUE(capture);
  // The session's config: a plain #202020.
  EXPECT_EQ(background->current_wallpaper(), "");
  EXPECT_FALSE(background->shows_wallpaper());
  const std::uint32_t before = background->color();
  EXPECT_EQ(before, 0x202020u);

  background->set_color(0x00302010);  // red 0x10, green 0x20, blue 0x30
  EXPECT_TRUE(eventually([&] { return corner(*capture) == std::array<int, 3>{0x30, 0x20, 0x10}; }));

  ASSERT_TRUE(background->set_wallpaper(VELQ_WALLPAPER_PNG));
  EXPECT_TRUE(background->shows_own(VELQ_WALLPAPER_PNG));
  EXPECT_EQ(background->current_wallpaper(), VELQ_WALLPAPER_PNG);
  EXPECT_TRUE(eventually([&] { return corner(*capture) != std::array<int, 3>{0x30, 0x20, 0x10}; }));
  EXPECT_FALSE(background->set_wallpaper("/no/such/image.png"));
  EXPECT_FALSE(background->set_wallpaper("/tmp\"; exec touch /tmp/velq-injected"));

  background->set_color(before);
  ASSERT_TRUE(background->set_wallpaper(""));
  EXPECT_TRUE(eventually([&] { return corner(*capture) == std::array<int, 3>{0x20, 0x20, 0x20}; }));
}

}  // namespace
}  // namespace velq::platform
