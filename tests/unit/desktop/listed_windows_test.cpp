#include "desktop/listed_windows.h"

#include <gtest/gtest.h>

#include "fakes/fake_window_list.h"

namespace velq::desktop {
namespace {

using fakes::FakeWindow;
using fakes::FakeWindowList;

FakeWindow app(std::uint32_t pid, std::string title, Rect frame) {
  FakeWindow w;
  w.pid = pid;
  w.title = std::move(title);
  w.frame = frame;
  return w;
}

TEST(ListedWindows, OutlineFrameCarriesTitleBarAndScale) {
  FakeWindowList list;
  FakeWindow decorated = app(10, "Editor", {100, 50, 800, 600});
  decorated.client = {104, 78, 792, 568};
  list.add(1, decorated);
  list.add(2, app(10, "Tiny", {0, 0, 40, 300}));
  list.scale_value = 0.5;  // below 1: read as 1
  ListedWindows listed(list);

  auto frame = listed.window_frame(1);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->box, (Rect{100, 50, 800, 600}));
  EXPECT_EQ(frame->top_extent, 28);
  EXPECT_DOUBLE_EQ(frame->scale, 1.0);
  EXPECT_FALSE(listed.window_frame(2));   // 40 px wide
  EXPECT_FALSE(listed.window_frame(99));  // gone
}

TEST(ListedWindows, FrontWindowTellsBrowsers) {
  FakeWindowList list;
  list.add(1, app(10, "Page", {0, 0, 800, 600}));
  list.add(2, app(20, "Notes", {0, 0, 800, 600}));
  list.set_image(10, "/usr/lib/firefox-esr/firefox-esr");
  list.set_image(20, "/usr/bin/gedit");
  ListedWindows listed(list);

  EXPECT_FALSE(listed.front_window());
  list.set_foreground(1);
  auto front = listed.front_window();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->handle, 1u);
  EXPECT_EQ(front->pid, 10u);
  EXPECT_TRUE(front->browser);
  list.set_foreground(2);
  EXPECT_FALSE(listed.front_window()->browser);
}

TEST(ListedWindows, AgentWindowsAndMovesOfVanishedWindows) {
  FakeWindowList list;
  list.add(1, app(10, "Agent page", {300, 20, 800, 600}));
  FakeWindow elsewhere = app(11, "Elsewhere", {0, 0, 800, 600});
  elsewhere.state.other_desktop = true;
  list.add(2, elsewhere);
  list.add(3, app(list.own, "Our own", {0, 0, 800, 600}));
  ListedWindows listed(list);

  auto visible = listed.app_windows(false);
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(visible[0].handle, 1u);
  EXPECT_EQ(visible[0].pid, 10u);
  EXPECT_EQ(listed.app_windows(true).size(), 2u);

  EXPECT_EQ(listed.frame_x(1), 300);
  EXPECT_TRUE(listed.move_window(1, -500, 20));
  EXPECT_EQ(listed.frame_x(1), -500);
  list.remove(1);
  EXPECT_FALSE(listed.frame_x(1));  // not a left edge of 0
  EXPECT_FALSE(listed.move_window(1, 0, 0));
}

}  // namespace
}  // namespace velq::desktop
