// Monitors' work areas on the test desktop: the panel's strut and a dock of our own are left out
// of the monitor.
#include <gtest/gtest.h>

#include "e2e/desktop/eventually.h"
#include "platform/x11/x11_desktop.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velq::platform {
namespace {

TEST(MonitorsE2E, WorkAreaLeavesDocksOut) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  const int width = DisplayWidth(d, DefaultScreen(d));
  const int height = DisplayHeight(d, DefaultScreen(d));
  auto list = make_x11_window_list();
  const auto before = list->monitor_areas();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].area, (Rect{0, 0, width, height}));
  const Rect panel_work = before[0].work;  // the panel's bottom strut
  EXPECT_LT(panel_work.bottom(), height);

  // A 50 px dock down the left edge.
  Window dock = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, height, 0, 0, 0x3060a0);
  Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(d, dock, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
  long strut[12] = {50, 0, 0, 0, 0, height - 1, 0, 0, 0, 0, 0, 0};
  XChangeProperty(d, dock, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
  XMapWindow(d, dock);
  XSync(d, False);
  const Rect expected = Rect::from_edges(50, panel_work.y, panel_work.right(), panel_work.bottom());
  EXPECT_TRUE(velq::testing::eventually([&] {
    auto areas = list->monitor_areas();
    return areas.size() == 1 && areas[0].work == expected;
  }));
  XDestroyWindow(d, dock);
  XSync(d, False);
  EXPECT_TRUE(velq::testing::eventually([&] { return list->monitor_areas() == before; }));
  XCloseDisplay(d);
}

}  // namespace
}  // namespace velq::platform
