// Reading the background a sway config sets: the last bg line wins, images and colours apart,
// quoted paths whole.
#include "platform/wayland/wlroots/sway_background.h"

#include <gtest/gtest.h>

namespace velq::platform {
namespace {

TEST(SwayConfigBgTest, TheLastBackgroundLineWins) {
  const struct {
    const char* config;
    std::optional<SwayBg> bg;
  } cases[] = {
      {"output * bg #202020 solid_color\n", SwayBg{"", 0x202020}},
      {"output * bg #102030 solid_color", SwayBg{"", 0x302010}},
      {"output HEADLESS-1 background \"/home/p/my walls/a.png\" fill #000000\n",
       SwayBg{"/home/p/my walls/a.png", 0}},
      {"output * bg /a.png fill\noutput * bg #ffffff solid_color\n", SwayBg{"", 0xffffff}},
      {"output * bg #ffffff solid_color\noutput eDP-1 bg /b.jpg stretch #0000ff\n",
       SwayBg{"/b.jpg", 0xff0000}},
      {"output * resolution 1920x1080\nbar { }\n", std::nullopt},
      {"output * bg #12 solid_color\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sway_config_bg(c.config), c.bg) << c.config;
}

}  // namespace
}  // namespace velq::platform
