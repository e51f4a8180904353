#include "desktop/window_records.h"

#include <gtest/gtest.h>

#include <map>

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
  w.state.decorated = true;
  return w;
}

TEST(IsFullScreen, TheManagersStateOrElseTheGeometry) {
  struct Case {
    const char* name;
    bool ewmh;
    Rect client;
    bool decorated;
    bool full_state;
    bool full;
  };
  const Rect monitor{0, 0, 1920, 1080};
  const Rect past{-4, -4, 1928, 1088};
  const Case kCases[] = {
      {"EWMH: full-screen state", true, {100, 100, 400, 400}, true, true, true},
      {"EWMH: maximised, own frame, client equals the monitor", true, monitor, false, false, false},
      {"EWMH: borderless past the edges", true, past, false, false, false},
      {"EWMH: full-screen state covering the monitor", true, monitor, false, true, true},
      {"no EWMH: client equals the monitor", false, monitor, true, false, true},
      {"no EWMH: maximised, title bar drawn, past the edges", false, past, true, false, false},
      {"no EWMH: borderless past the edges", false, past, false, false, true},
      {"no EWMH: leaves the left uncovered", false, {1, 0, 1919, 1080}, false, false, false},
      {"no EWMH: short of the bottom", false, {0, 0, 1920, 1050}, false, false, false},
  };
  for (const auto& c : kCases) {
    FakeWindowList list;
    FakeWindow w = app(10, "W", c.client);
    w.state.ewmh = c.ewmh;
    w.state.decorated = c.decorated;
    w.state.full_screen = c.full_state;
    list.add(5, w);
    EXPECT_EQ(is_full_screen(list, 5), c.full) << c.name;
    ExeCache cache;
    EXPECT_EQ(window_record(list, 5, cache)["full"], c.full) << c.name;
  }
  FakeWindowList empty;
  EXPECT_FALSE(is_full_screen(empty, 5)) << "gone";
}

TEST(IsBrowserWindow, ByStemOfTheImage) {
  FakeWindowList list;
  list.set_image(1, "/opt/google/chrome/CHROME");
  list.set_image(2, "/usr/lib/firefox-esr/firefox-esr");
  list.set_image(3, "/opt/velquor/Velquor Browser.exe");
  list.set_image(4, "/usr/bin/msedgewebview2.exe");
  for (std::uint32_t pid = 1; pid <= 5; ++pid) list.add(pid, app(pid, "W", {0, 0, 500, 500}));
  ExeCache cache;
  EXPECT_TRUE(is_browser_window(list, 1, cache));
  EXPECT_TRUE(is_browser_window(list, 2, cache));
  EXPECT_TRUE(is_browser_window(list, 3, cache));
  EXPECT_FALSE(is_browser_window(list, 4, cache));
  EXPECT_FALSE(is_browser_window(list, 5, cache)) << "unreadable image";
}

TEST(ListWindows, GoldenAnswer) {
  FakeWindowList list;
  list.idle = 42;
  list.set_image(10, "/usr/bin/Code");
  list.set_image(11, "/usr/bin/xterm");
  list.add(1, app(10, "Program Manager 2", {0, 0, 200, 100}));
  list.add(2, app(11, "Program Manager", {0, 0, 800, 600}));
  list.add(3, app(11, "narrow", {0, 0, 119, 500}));
  list.add(4, app(11, "low", {0, 0, 500, 79}));
  list.add(5, app(11, "edge", {10, 20, 120, 80}));
  list.at(5).state.maximized = true;
  list.add(6, app(11, "top", {0, 0, 400, 300}));
  list.set_foreground(1);
  EXPECT_EQ(to_json_text(list_windows(list)),
            R"({"idle":42,"windows":[)"
            R"({"app":"Code","front":true,"full":false,"height":100,"id":1,"minimized":false,)"
            R"("pid":10,"title":"Program Manager 2","width":200,"x":0,"y":0,"zoomed":false},)"
            R"({"app":"xterm","front":false,"full":false,"height":300,"id":6,"minimized":false,)"
            R"("pid":11,"title":"top","width":400,"x":0,"y":0,"zoomed":false},)"
            R"({"app":"xterm","front":false,"full":false,"height":80,"id":5,"minimized":false,)"
            R"("pid":11,"title":"edge","width":120,"x":10,"y":20,"zoomed":true}]})");

  // The program's own window in front: nobody is front, the stacking order stays.
  list.add(7, app(list.own, "Velq hub", {0, 0, 800, 600}));
  list.set_foreground(7);
  Json answer = list_windows(list);
  ASSERT_EQ(answer["windows"].size(), 3u);
  EXPECT_EQ(answer["windows"][0]["id"], 6);
  for (const auto& entry : answer["windows"]) EXPECT_FALSE(entry["front"].get<bool>());
}

// A desktop whose windows cannot all be seen yet answers its sentence, not the part it sees.
TEST(ListWindows, AnIncompleteDesktopAnswersItsSentence) {
  FakeWindowList list;
  list.add(1, app(10, "seen", {0, 0, 800, 600}));
  list.unavailable = "Log out and in once.";
  EXPECT_EQ(list_windows(list), Json({{"error", "Log out and in once."}}));
}

// One listing reads the desktop once, each title once, and builds the records from that
// reading: a borderless window covering its monitor is full screen by the facts read with it.
TEST(ListWindows, BuiltFromOneReadingOfTheDesktop) {
  FakeWindowList list;
  std::map<WindowId, int> title_reads;
  for (WindowId id : {1, 2, 3}) {
    FakeWindow w = app(static_cast<std::uint32_t>(10 + id), "", {0, 0, 800, 600});
    w.title_feed = [&title_reads, id] {
      ++title_reads[id];
      return "W" + std::to_string(id);
    };
    list.add(id, w);
  }
  list.at(2).frame = {0, 0, 1920, 1080};
  list.at(2).state.decorated = false;
  Json answer = list_windows(list);
  EXPECT_EQ(list.snapshots, 1);
  EXPECT_EQ(title_reads, (std::map<WindowId, int>{{1, 1}, {2, 1}, {3, 1}}));
  ASSERT_EQ(answer["windows"].size(), 3u);
  for (const auto& entry : answer["windows"]) {
    EXPECT_EQ(entry["full"], entry["id"] == 2) << entry.dump();
    EXPECT_EQ(entry["title"], "W" + std::to_string(entry["id"].get<int>()));
  }
}

TEST(WindowRecord, DestroyedWindowGivesZeros) {
  FakeWindowList list;
  ExeCache cache;
  EXPECT_EQ(to_json_text(window_record(list, 99, cache)),
            R"({"app":"","full":false,"height":0,"id":99,"minimized":false,"pid":0,"title":"",)"
            R"("width":0,"x":0,"y":0,"zoomed":false})");
}

}  // namespace
}  // namespace velq::desktop
