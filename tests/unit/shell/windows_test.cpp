// Placement of the overlays, the hover tracker's passes, the hub's rules and address resolution.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/pages.h"
#include "shell_harness.h"

namespace velq::shell {
namespace {

const Monitor kWide = fakes::whole_monitor({0, 0, 1920, 1040});

TEST(Placement, BarOnEachEdge) {
  struct Case {
    Monitor monitor;
    const char* edge;
    Rect box;
  };
  const Case kCases[] = {
      {kWide, "bottom", {780, 850, 360, 190}},
      {fakes::whole_monitor({0, 0, 1920, 1040}, 1.5), "right", {1380, 280, 540, 480}},
      {kWide, "left", {0, 360, 360, 320}},
      {kWide, "top", {780, 360, 360, 320}},
      {kWide, "Left", {780, 360, 360, 320}},
      {kWide, "", {780, 360, 360, 320}},
      {fakes::whole_monitor({-1920, 100, 1920, 1040}), "right", {-360, 460, 360, 320}},
  };
  for (const auto& c : kCases) {
    const Rect b = bar_box(c.monitor, c.edge);
    EXPECT_EQ((std::array{b.x, b.y, b.width, b.height}),
              (std::array{c.box.x, c.box.y, c.box.width, c.box.height}))
        << c.edge;
  }
}

TEST(Placement, TasksSitAwayFromTheBar) {
  const TasksPlace right = tasks_place(kWide, "right");
  EXPECT_EQ(right.side, "left");
  EXPECT_EQ(right.box.x, 12);
  EXPECT_EQ(right.box.y, 1040 - 460 - 12);
  const TasksPlace other = tasks_place(kWide, "bottom");
  EXPECT_EQ(other.side, "right");
  EXPECT_EQ(other.box.x, 1920 - 340 - 12);
}

TEST(Placement, ConversionsTruncateAndClamp) {
  EXPECT_EQ(to_i32(-3.9), -3);
  EXPECT_EQ(to_i32(std::nan("")), 0);
  EXPECT_EQ(to_i32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(to_i32(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(to_u32(-5), 0u);
  EXPECT_EQ(to_u32(359.99), 359u);
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { h.start(); }
  ShellHarness h;
};

TEST_F(WindowsTest, PlaceBarPutsTheClientAreaOnTheTarget) {
  h.app.edit("bar", [](fakes::OwnWindow& w) {
    w.outer = {500, 500};
    w.frame = {3, 20};  // a frame around the client area
  });
  ASSERT_EQ(h.call("save_settings", R"({"settings":{"edge":"bottom"}})"), ok("null"));
  const auto bar = h.app.window("bar");
  EXPECT_EQ(bar.width, 360u);
  EXPECT_EQ(bar.height, 190u);
  EXPECT_EQ(bar.outer.x + bar.frame.x, 780);
  EXPECT_EQ(bar.outer.y + bar.frame.y, 850);
}

TEST_F(WindowsTest, NoMonitorMovesNothing) {
  {
    std::lock_guard<std::mutex> hold(h.app.mutex);
    h.app.monitors.clear();
  }
  h.app.take_log();
  h.shell->overlays().place_bar();
  h.shell->overlays().show_tasks_window(true);
  for (const auto& line : h.app.take_log()) {
    EXPECT_EQ(line.find(" size "), std::string::npos) << line;
    EXPECT_EQ(line.find(" at "), std::string::npos) << line;
  }
}

TEST_F(WindowsTest, TheTasksWindowIsMadeOnFirstShowOnly) {
  h.shell->overlays().show_tasks_window(false);
  EXPECT_FALSE(h.app.exists("tasks"));
}

TEST_F(WindowsTest, TasksArePlacedShownAndClickThrough) {
  Overlays& o = h.shell->overlays();
  ASSERT_EQ(h.call("save_settings", R"({"settings":{"edge":"right"}})"), ok("null"));
  o.show_tasks_window(true);
  auto tasks = h.app.window("tasks");
  EXPECT_TRUE(tasks.visible && tasks.click_through);
  EXPECT_EQ(tasks.spec.title, "Handsfree tasks");
  EXPECT_EQ(tasks.outer.x, 12);
  EXPECT_EQ(tasks.scripts, std::vector<std::string>{"document.documentElement.dataset.side = 'left'"});
  ASSERT_TRUE(h.clock.wait_for_sleepers(2));  // the hover tracker and the tasks' second script
  h.clock.advance(Millis(800));  // the second application for a page still loading
  EXPECT_TRUE(eventually([&] { return h.app.window("tasks").scripts.size() == 2; }));
}

TEST_F(WindowsTest, HoverPasses) {
  h.channels["__CHANNEL__:1"] = std::make_shared<fakes::FakeChannel>();
  auto bar = std::static_pointer_cast<fakes::FakeChannel>(h.channels["__CHANNEL__:1"]);
  ASSERT_EQ(h.call("listen", R"({"channel":"__CHANNEL__:1"})"), ok("null"));
  HoverTracker tracker(h.app, h.shell->velq());
  h.app.edit("bar", [](fakes::OwnWindow& w) {
    w.outer = {100, 200};
    w.click_through = false;
  });
  auto point = [&](std::int32_t x, std::int32_t y) {
    std::lock_guard<std::mutex> hold(h.app.mutex);
    h.app.cursor = Point{x, y};
  };
  // The first pass reports even though nothing changed; a box never reported holds only the
  // client area's top-left pixel.
  point(150, 250);
  tracker.pass();
  EXPECT_TRUE(h.app.window("bar").click_through);
  EXPECT_EQ(bar->take(), std::vector<std::string>{R"({"kind":"hover","on":false})"});
  point(100, 200);
  tracker.pass();
  EXPECT_EQ(bar->take(), std::vector<std::string>{R"({"kind":"hover","on":true})"});
  EXPECT_FALSE(h.app.window("bar").click_through);

  ASSERT_EQ(h.call("pill", R"({"rect":[10,10,50,20]})"), ok("null"));
  point(160, 230);  // rx = box.x + width, ry = box.y + height: on the edge, inside
  tracker.pass();
  EXPECT_EQ(bar->take(), std::vector<std::string>{});
  point(161, 230);
  tracker.pass();
  EXPECT_EQ(bar->take(), std::vector<std::string>{R"({"kind":"hover","on":false})"});

  // No pill window: the pass goes on with tasks. Hidden while hovered, shown elsewhere later.
  h.shell->overlays().show_tasks_window(true);
  const auto corner = *h.app.inner_position("tasks");
  TASKS_RECT.set({0, 0, 100, 100});
  point(corner.x + 5, corner.y + 5);
  h.app.take_events();
  tracker.pass();
  EXPECT_EQ(h.app.take_events(),
            (std::vector<std::pair<std::string, std::string>>{{"tasks", "tasks-hover true"}}));
  h.shell->overlays().show_tasks_window(false);
  point(corner.x + 500, corner.y + 500);
  tracker.pass();
  EXPECT_TRUE(h.app.take_events().empty());  // hidden: its flag stays
  h.app.show("tasks");
  tracker.pass();
  EXPECT_EQ(h.app.take_events(),
            (std::vector<std::pair<std::string, std::string>>{{"tasks", "tasks-hover false"}}));
  EXPECT_TRUE(h.app.window("tasks").click_through);
  TASKS_RECT.set({0, 0, 0, 0});
}

TEST(HubNavigation, RefusesTheCloudsOwnSignInPages) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case kCases[] = {
      {"https://cloud.velquor.test/login", false},
      {"https://cloud.velquor.test/login/", false},
      {"https://cloud.velquor.test/signup//", false},
      {"https://cloud.velquor.test/login?next=x", false},
      {"https://cloud.velquor.test/login#a", false},
      {"https://other.example/signup", false},
      {"https://cloud.velquor.test/Login", true},
      {"https://cloud.velquor.test/auth/login", true},
      {"https://cloud.velquor.test/login.html", true},
      {"https://cloud.velquor.test/", true},
      {"https://cloud.velquor.test", true},
      {"velq://app/index.html", true},
      {"about:blank", true},
  };
  for (const auto& c : kCases) EXPECT_EQ(hub_navigation_allowed(c.url), c.allowed) << c.url;
}

TEST_F(WindowsTest, HubHooksAndTray) {
  auto hub = h.app.window("hub");
  hub.spec.on_page_load("velq://app/index.html");
  EXPECT_FALSE(h.app.window("hub").decorated);  // our page draws the title bar
  hub.spec.on_page_load("https://cloud.velquor.test/agents");
  EXPECT_TRUE(h.app.window("hub").decorated);  // a cloud page: the window manager's frame
  EXPECT_EQ(h.shell->hub().home(), std::optional<std::string>("velq://app/index.html"));
  hub.spec.on_page_load("velq://app/index.html");
  EXPECT_FALSE(h.app.window("hub").decorated);
  EXPECT_FALSE(hub.spec.on_navigation("https://cloud.velquor.test/login/"));
  EXPECT_TRUE(eventually([&] { return !h.app.window("hub").navigations.empty(); }));
  EXPECT_EQ(h.app.window("hub").navigations, std::vector<std::string>{"velq://app/index.html"});
  EXPECT_TRUE(hub.spec.on_navigation("https://cloud.velquor.test/c/1"));

  EXPECT_TRUE(hub.spec.on_close_request());  // cancelled: hidden instead
  EXPECT_FALSE(h.app.window("hub").visible);
  ASSERT_TRUE(h.app.tray);
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& item : h.app.tray->items) items.emplace_back(item.id, item.text);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"open", "Open Velquor Ziduviz"}, {"quit", "Quit"}}));
  h.app.tray->on_menu("open");
  EXPECT_TRUE(h.app.window("hub").visible);
  h.app.edit("hub", [](fakes::OwnWindow& w) {
    w.minimized = true;
    w.visible = false;
  });
  h.app.tray->on_left_release();
  EXPECT_TRUE(h.app.window("hub").visible && !h.app.window("hub").minimized &&
              h.app.window("hub").focused);
  h.app.tray->on_menu("other");
  EXPECT_TRUE(h.app.exits.empty());
  h.app.tray->on_menu("quit");
  EXPECT_EQ(h.app.exits, std::vector<int>{0});
  h.shell->handle_exit();
  EXPECT_EQ(h.focus.restores, 1);
}

TEST_F(WindowsTest, TheHubComesBackWhereItWasHidden) {
  auto hub = h.app.window("hub");
  h.app.edit("hub", [](fakes::OwnWindow& w) { w.outer = {412, 236}; });
  EXPECT_TRUE(hub.spec.on_close_request());
  // The window manager would place the window shown again anew.
  h.app.edit("hub", [](fakes::OwnWindow& w) { w.outer = {0, 0}; });
  h.shell->second_instance();
  EXPECT_TRUE(h.app.window("hub").visible);
  EXPECT_EQ(h.app.window("hub").outer, (Point{412, 236}));
  // Shown while visible (moved by the person since): it stays where it is.
  h.app.edit("hub", [](fakes::OwnWindow& w) { w.outer = {90, 80}; });
  h.shell->second_instance();
  EXPECT_EQ(h.app.window("hub").outer, (Point{90, 80}));
}

TEST(ResolveUrl, ReferencesAgainstACloudPage) {
  const std::string base = "https://cloud.velquor.test/a/b?q=1#f";
  struct Case {
    const char* reference;
    const char* resolved;
  };
  const Case kCases[] = {
      {"/c/42", "https://cloud.velquor.test/c/42"},
      {"/new?model=m&prompt=x%20y", "https://cloud.velquor.test/new?model=m&prompt=x%20y"},
      {"c", "https://cloud.velquor.test/a/c"},
      {"../d/./e", "https://cloud.velquor.test/d/e"},
      {"?z", "https://cloud.velquor.test/a/b?z"},
      {"#g", "https://cloud.velquor.test/a/b?q=1#g"},
      {"", "https://cloud.velquor.test/a/b?q=1"},
      {"//other.example/x", "https://other.example/x"},
      {"https://velquor.test/p", "https://velquor.test/p"},
      {" /c/\t1 ", "https://cloud.velquor.test/c/1"},
      {"\\c\\2", "https://cloud.velquor.test/c/2"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(resolve_url(base, c.reference), std::optional<std::string>(c.resolved)) << c.reference;
  }
  EXPECT_EQ(resolve_url("about:blank", "/x"), std::nullopt);
}

TEST(ProductWebsite, DropsTheCloudLabel) {
  EXPECT_EQ(product_website("https://cloud.velquor.com"), "https://velquor.com");
  EXPECT_EQ(product_website("https://velquor.com"), "https://velquor.com");
  EXPECT_EQ(product_website("http://localhost:5310"), "http://localhost:5310");
}

}  // namespace
}  // namespace velq::shell
