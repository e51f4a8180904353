// The focus windows: built hidden once, hidden rather than destroyed, and the pill's place.
#include "focus/windows.h"

#include <gtest/gtest.h>

#include "fakes/fake_app_windows.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_focus_ports.h"
#include "fakes/fake_virtual_desktops.h"
#include "fakes/fake_window_list.h"
#include "fakes/temp_dir.h"

namespace velq::focus {
namespace {

struct Rig {
  Rig() { app.monitors = {fakes::whole_monitor({0, 0, 1920, 1040})}; }
  fakes::TempDir dir;
  fakes::FakeClock clock;
  fakes::FakeAppWindows app;
  fakes::FakeDesktop control;
  fakes::FakeWindowList windows;
  fakes::FakeWindowHiding hiding;
  fakes::FakeVirtualDesktops desktops{1};
  fakes::FakeBackground background;
  fakes::FakePrograms programs;
  fakes::FakePtyProbe ptys;
  FocusPorts ports{app,        control,  windows, hiding,     desktops,
                   background, programs, clock,   dir.path(), ptys};
};

TEST(FocusWindows, PillIsHeldToTheWorkArea) {
  const auto [x, y, width, height] = pill_box(fakes::whole_monitor({0, 0, 1920, 400}, 2.0));
  EXPECT_EQ(width, 680);
  EXPECT_EQ(height, 400);
  EXPECT_EQ(x, 620);
  EXPECT_EQ(y, 0);
}

TEST(FocusWindows, MadeOnceAndHiddenNotDestroyed) {
  Rig rig;
  ASSERT_TRUE(ensure_window(rig.ports, "cover"));
  rig.app.edit("cover", [](fakes::OwnWindow& w) { w.outer = {7, 8}; });
  close_window(rig.app, "cover");
  rig.app.take_log();
  ASSERT_TRUE(ensure_window(rig.ports, "cover"));
  EXPECT_EQ(rig.app.take_log(), std::vector<std::string>{});  // the same window, untouched
  EXPECT_EQ(rig.app.window("cover").outer.x, 7);
  EXPECT_FALSE(rig.app.window("cover").visible);
  EXPECT_FALSE(rig.app.window("cover").spec.focusable);
  ASSERT_TRUE(ensure_window(rig.ports, "focus"));
  EXPECT_TRUE(rig.app.window("focus").spec.focusable);
  // Shown on every desktop by their own flag, whether or not the pinning found them built.
  EXPECT_TRUE(rig.app.window("focus").spec.all_desktops &&
              rig.app.window("cover").spec.all_desktops);
  // Each new one pins the overlays that exist: cover, then cover and focus.
  std::lock_guard<std::mutex> hold(rig.control.mutex);
  ASSERT_EQ(rig.control.pins.size(), 2u);
  EXPECT_EQ(rig.control.pins[0].size(), 1u);
  EXPECT_EQ(rig.control.pins[1].size(), 2u);
  EXPECT_FALSE(ensure_window(rig.ports, "bar"));  // not one of the focus windows
}

TEST(FocusWindows, AWindowMadeMeanwhileByAnotherThreadServesTheSecondCaller) {
  Rig rig;
  // The other caller's creation lands between this caller's look and its own creation.
  rig.app.before_create = [&](const std::string& label) {
    rig.app.before_create = nullptr;
    framework::WindowSpec spec;
    spec.label = label;
    ASSERT_TRUE(rig.app.create(spec));
  };
  EXPECT_TRUE(ensure_window(rig.ports, "focus"));
  EXPECT_TRUE(rig.app.exists("focus"));
  // A window that could not be made at all is still a failure.
  rig.app.failing_window = "cover";
  EXPECT_FALSE(ensure_window(rig.ports, "cover"));
}

TEST(FocusWindows, PillIsPlacedShownAndClickThrough) {
  Rig rig;
  EXPECT_TRUE(place_pill(rig.ports));   // built now
  EXPECT_FALSE(place_pill(rig.ports));  // there already
  auto pill = rig.app.window("pill");
  EXPECT_TRUE(pill.visible && pill.click_through);
  EXPECT_EQ(pill.outer.x, 790);
  EXPECT_EQ(pill.outer.y, 0);
  EXPECT_EQ(pill.width, 340u);
  EXPECT_EQ(pill.height, 520u);
  EXPECT_EQ(pill.spec.title, "Vantrel Focus");
}

TEST(FocusWindows, NoMonitorMovesNothing) {
  Rig rig;
  rig.app.monitors.clear();
  EXPECT_TRUE(place_pill(rig.ports));
  for (const auto& line : rig.app.take_log()) {
    EXPECT_EQ(line.find(" size "), std::string::npos) << line;
    EXPECT_EQ(line.find(" at "), std::string::npos) << line;
  }
  EXPECT_FALSE(rig.app.window("pill").visible);
}

}  // namespace
}  // namespace velq::focus
