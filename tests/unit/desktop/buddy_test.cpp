#include "desktop/buddy.h"

#include <gtest/gtest.h>

#include "unit/desktop/overlay_fakes.h"

namespace velq::desktop {
namespace {

struct Rig {
  BuddyState state;
  BuddyAndOutline windows;
  std::optional<Monitor> monitor = full_hd();
  FakePointerDevice device;
  SteppingClock clock;
  BuddyFollower follower{state, windows, [this](std::int32_t, std::int32_t) { return monitor; },
                         device, clock};

  // A pass `ms` after the previous one with the pointer at (x, y).
  std::vector<std::string> pass(std::int32_t x, std::int32_t y, int ms = 16) {
    device.at = PointerPoint{x, y};
    clock.now += Millis(ms);
    follower.pass();
    return windows.take_log();
  }
};

std::vector<std::string> placed(int side, int x, int y) {
  return {"buddy buddy-side " + std::to_string(side),
          "buddy at " + std::to_string(x) + "," + std::to_string(y)};
}

TEST(BuddyFollowerTest, PassTable) {
  struct Case {
    const char* name;
    double scale;
    double right;
    std::int32_t x, y;  // the pointer on the first pass
    std::vector<std::string> calls;
  };
  const Case kCases[] = {
      {"first pass", 1.0, 1920, 100, 100, placed(0, 110, 106)},
      {"flipped left at 1626", 1.0, 1920, 1600, 500, placed(1, 1302, 506)},
      {"touching the edge", 1.0, 1920, 1570, 500, placed(0, 1580, 506)},
      {"flipped both ways", 1.0, 1920, 1600, 1000, placed(3, 1302, 906)},
      {"scale 1.5", 1.5, 1920, 100, 100, placed(0, 115, 109)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.monitor = Monitor{{}, {0, 0, std::int32_t(c.right), 1080}, c.scale};
    EXPECT_EQ(rig.pass(c.x, c.y), c.calls);
  }
}

TEST(BuddyFollowerTest, JumpsFarAndSpringsNear) {
  struct Case {
    const char* name;
    std::int32_t to_x;
    int ms;
    std::int32_t window_x;
  };
  const Case kCases[] = {
      {"2,000 px jumps", 2100, 16, 2110},
      {"1,000 px springs", 1100, 16, 363},
      {"a late pass counts 33 ms", 1100, 1000, 1185},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.monitor = Monitor{{}, {0, 0, 5000, 1080}, 1.0};
    rig.pass(100, 100);
    const auto calls = rig.pass(c.to_x, 100, c.ms);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "buddy at " + std::to_string(c.window_x) + ",106");
  }
}

TEST(BuddyFollowerTest, StillPointerIsResentEvery120thPass) {
  Rig rig;
  EXPECT_EQ(rig.pass(100, 100), placed(0, 110, 106));
  for (int k = 1; k < 120; ++k) ASSERT_TRUE(rig.pass(100, 100).empty()) << k;
  EXPECT_EQ(rig.pass(100, 100), placed(0, 110, 106));
  EXPECT_TRUE(rig.pass(100, 100).empty());
}

TEST(BuddyFollowerTest, WhileBusyTheWindowRidesTheStoredPosition) {
  Rig rig;
  rig.pass(100, 100);
  rig.state.busy = true;
  rig.state.set_position({300.4, 300.6});
  EXPECT_EQ(rig.pass(900, 900), (std::vector<std::string>{"buddy at 284,285"}));
  EXPECT_EQ(rig.state.position().x, 300.4);
  rig.state.busy = false;  // the spring starts from the stored position, at rest
  rig.pass(900, 900, 0);
  EXPECT_NEAR(rig.state.position().x, 300.4, 1e-9);
}

TEST(BuddyFollowerTest, NoPointerOrMonitorDoesNothing) {
  Rig rig;
  rig.device.at.reset();
  rig.clock.now += Millis(16);
  rig.follower.pass();
  rig.device.at = PointerPoint{1, 1};
  rig.monitor.reset();
  rig.clock.now += Millis(16);
  rig.follower.pass();
  EXPECT_TRUE(rig.windows.take_log().empty());
  EXPECT_EQ(rig.state.position().x, 0.0);
}

}  // namespace
}  // namespace velq::desktop
