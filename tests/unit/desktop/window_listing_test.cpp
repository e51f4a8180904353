#include "desktop/window_listing.h"

#include <gtest/gtest.h>

#include "fakes/fake_window_list.h"

namespace velq::desktop {
namespace {

using fakes::FakeWindow;
using fakes::FakeWindowList;
using platform::WindowState;

FakeWindow app(std::uint32_t pid, std::string title) {
  FakeWindow w;
  w.pid = pid;
  w.title = std::move(title);
  w.frame = {10, 10, 600, 400};
  return w;
}

TEST(AppWindows, FilterTable) {
  struct Case {
    const char* name;
    FakeWindow window;
    bool listed;
    bool listed_with_cloaked;
  };
  auto with_state = [](FakeWindow w, auto change) {
    change(w.state);
    return w;
  };
  const Case kCases[] = {
      {"normal", app(10, "Editor"), true, true},
      {"transient", with_state(app(10, "Save as"), [](WindowState& s) { s.owned = true; }), false,
       false},
      {"tool (skip-taskbar, utility, desktop)",
       with_state(app(10, "Panel"), [](WindowState& s) { s.tool = true; }), false, false},
      {"blank title", app(10, "   "), false, false},
      {"spaces kept", app(10, "  word  "), true, true},
      {"other desktop",
       with_state(app(10, "Away"), [](WindowState& s) { s.other_desktop = true; }), false, true},
      {"minimised", with_state(app(10, "Low"), [](WindowState& s) { s.minimized = true; }), true,
       true},
      {"own window", app(4242, "Velq bar"), false, false},
      {"no pid", app(0, "Mystery"), true, true},
      {"gone", with_state(app(10, "Ghost"), [](WindowState& s) { s.exists = false; }), false,
       false},
  };
  for (const auto& c : kCases) {
    for (bool cloaked : {false, true}) {
      FakeWindowList list;
      list.set_image(10, "/usr/bin/editor");
      list.add(7, c.window);
      ExeCache cache;
      auto windows = app_windows(list, cache, cloaked);
      bool expected = cloaked ? c.listed_with_cloaked : c.listed;
      ASSERT_EQ(windows.size(), expected ? 1u : 0u) << c.name << " cloaked=" << cloaked;
      if (expected) {
        EXPECT_EQ(windows[0].title, c.window.title) << c.name;
        EXPECT_EQ(windows[0].exe, c.window.pid == 10 ? "/usr/bin/editor" : "") << c.name;
      }
    }
  }
}

TEST(AppWindows, OrderAndOneProcessReadPerCache) {
  FakeWindowList list;
  list.set_image(10, "/usr/bin/editor");
  list.add(1, app(10, "First"));
  list.add(2, app(10, "Second"));  // on top
  list.add(3, app(11, "Unreadable"));
  ExeCache cache;
  auto windows = app_windows(list, cache, false);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].hwnd, 3u);
  EXPECT_EQ(windows[1].hwnd, 2u);
  EXPECT_EQ(windows[2].hwnd, 1u);
  EXPECT_EQ(list.image_reads[10], 1);
  // An unreadable path is not cached: the next listing asks again.
  app_windows(list, cache, false);
  EXPECT_EQ(list.image_reads[10], 1);
  EXPECT_EQ(list.image_reads[11], 2);
}

TEST(FrontWindow, AnswersOwnWindowsAndNone) {
  FakeWindowList list;
  ExeCache cache;
  EXPECT_FALSE(front_window(list, cache));
  list.add(5, app(4242, ""));
  list.set_foreground(5);
  auto front = front_window(list, cache);
  ASSERT_TRUE(front);
  EXPECT_EQ(front->hwnd, 5u);
  EXPECT_EQ(front->pid, 4242u);
}

TEST(WindowTitle, CutAt511UnitsThroughAPair) {
  FakeWindowList list;
  std::string title(510, 'a');
  title += "\xF0\x9F\x98\x80";  // one emoji: two UTF-16 units, the second past the limit
  list.add(1, app(10, title));
  EXPECT_EQ(window_title(list, 1), std::string(510, 'a') + "\xEF\xBF\xBD");
  list.add(2, app(10, std::string(600, 'b')));
  EXPECT_EQ(window_title(list, 2), std::string(511, 'b'));
}

TEST(WindowFrameTest, SizeLimitAndScale) {
  FakeWindowList list;
  FakeWindow strip = app(10, "Strip");
  strip.frame = {0, 0, 200, 40};
  list.add(1, strip);
  FakeWindow small = app(10, "Small");
  small.frame = {5, 6, 41, 41};
  list.add(2, small);
  EXPECT_FALSE(window_frame(list, 1));
  EXPECT_FALSE(window_frame(list, 99));
  list.scale_value = 1.25;  // Xft.dpi 120
  auto frame = window_frame(list, 2);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->box, (Rect{5, 6, 41, 41}));
  EXPECT_DOUBLE_EQ(frame->scale, 1.25);
}

}  // namespace
}  // namespace velq::desktop
