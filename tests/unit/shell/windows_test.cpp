// Placement of the overlays, the hover tracker's passes, the hub's rules and address resolution.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/pages.h"
#include "shell_harness.h"

namespace velq::shell {
namespace {

const Monitor kWide{0, 0, 1920, 1040, 1.0};

TEST(Placement, BarOnEachEdge) {
  struct Case {
    Monitor monitor;
    const char* edge;
    BoxF box;
  };
  const Case kCases[] = {
      {kWide, "bottom", {780, 850, 360, 190}},
      {{0, 0, 1920, 1040, 1.5}, "right", {1380, 280, 540, 480}},
      {kWide, "left", {0, 360, 360, 320}},
      {kWide, "top", {780, 360, 360, 320}},
      {kWide, "Left", {780, 360, 360, 320}},
      {kWide, "", {780, 360, 360, 320}},
      {{-1920, 100, 1920, 1040, 1.0}, "right", {-360, 460, 360, 320}},
  };
  for (const auto& c : kCases) {
    const BoxF b = bar_box(c.monitor, c.edge);
    EXPECT_EQ((std::array{b.x, b.y, b.width, b.height}),
              (std::array{c.box.x, c.box.y, c.box.width, c.box.height}))
        << c.edge;
  }
}

TEST(Placement, PillIsHeldToTheWorkAreaAndTasksSitAwayFromTheBar) {
  const BoxF pill = pill_box({0, 0, 1920, 400, 2.0});
  EXPECT_EQ(pill.width, 680);
  EXPECT_EQ(pill.height, 400);
  EXPECT_EQ(pill.x, 620);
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
  h.app.edit("bar", [](fakes::FakeWindow& w) {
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
  h.shell->overlays().place_pill();
  const auto log = h.app.take_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "size bar"), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "size pill"), 0);
}

TEST_F(WindowsTest, OverlayWindowsAreMadeOnceAndHiddenNotDestroyed) {
  Overlays& o = h.shell->overlays();
  o.show_tasks_window(false);
  EXPECT_FALSE(h.app.window_exists("tasks"));
  ASSERT_TRUE(o.ensure_overlay_window("cover"));
  h.app.edit("cover", [](fakes::FakeWindow& w) { w.outer = {7, 8}; });
  o.close_window("cover");
  h.app.take_log();
  ASSERT_TRUE(o.ensure_overlay_window("cover"));
  EXPECT_EQ(h.app.take_log(), std::vector<std::string>{});  // the same window, untouched
  EXPECT_EQ(h.app.window("cover").outer.x, 7);
  EXPECT_FALSE(h.app.window("cover").visible);
  EXPECT_FALSE(h.app.window("cover").spec.focusable);
  ASSERT_TRUE(o.ensure_overlay_window("focus"));
  EXPECT_TRUE(h.app.window("focus").spec.focusable);
  // Shown on every desktop by their own flag, whether or not the pinning found them built.
  EXPECT_TRUE(h.app.window("focus").spec.all_desktops && h.app.window("cover").spec.all_desktops);
}

TEST_F(WindowsTest, AnOverlayWindowMadeMeanwhileByAnotherThreadServesTheSecondCaller) {
  Overlays& o = h.shell->overlays();
  // The other caller's creation lands between this caller's look and its own creation.
  h.app.before_create = [&](const std::string& label) {
    h.app.before_create = nullptr;
    ASSERT_TRUE(h.app.create_window(overlay_spec(label, "focus.html", "x", 1, 1, true)));
  };
  EXPECT_TRUE(o.ensure_overlay_window("focus"));
  EXPECT_TRUE(h.app.window_exists("focus"));
  // A window that could not be made at all is still a failure.
  h.app.failing_window = "cover";
  EXPECT_FALSE(o.ensure_overlay_window("cover"));
}

TEST_F(WindowsTest, PillAndTasksArePlacedShownAndClickThrough) {
  Overlays& o = h.shell->overlays();
  EXPECT_TRUE(o.place_pill());   // built now
  EXPECT_FALSE(o.place_pill());  // there already
  auto pill = h.app.window("pill");
  EXPECT_TRUE(pill.visible && pill.click_through);
  EXPECT_EQ(pill.outer.x, 790);
  EXPECT_EQ(pill.outer.y, 0);
  EXPECT_EQ(pill.spec.title, "Vantrel Focus");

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
  h.app.edit("bar", [](fakes::FakeWindow& w) {
    w.outer = {100, 200};
    w.click_through = false;
  });
  auto point = [&](double x, double y) {
    std::lock_guard<std::mutex> hold(h.app.mutex);
    h.app.cursor = PointF{x, y};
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
  point(160.5, 230);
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
  hub.spec.on_page_load("https://cloud.velquor.test/agents");
  EXPECT_EQ(h.shell->hub().home(), std::optional<std::string>("velq://app/index.html"));
  EXPECT_FALSE(hub.spec.on_navigation("https://cloud.velquor.test/login/"));
  EXPECT_TRUE(eventually([&] { return !h.app.window("hub").navigations.empty(); }));
  EXPECT_EQ(h.app.window("hub").navigations, std::vector<std::string>{"velq://app/index.html"});
  EXPECT_TRUE(hub.spec.on_navigation("https://cloud.velquor.test/c/1"));

  EXPECT_TRUE(hub.spec.on_close_request());  // cancelled: hidden instead
  EXPECT_FALSE(h.app.window("hub").visible);
  ASSERT_TRUE(h.app.tray);
  EXPECT_EQ(h.app.tray->items,
            (std::vector<std::pair<std::string, std::string>>{{"open", "Open Velquor Ziduviz"},
                                                              {"quit", "Quit"}}));
  h.app.tray->on_menu("open");
  EXPECT_TRUE(h.app.window("hub").visible);
  h.app.edit("hub", [](fakes::FakeWindow& w) { w.minimized = true; w.visible = false; });
  h.app.tray->on_left_click();
  EXPECT_TRUE(h.app.window("hub").visible && !h.app.window("hub").minimized &&
              h.app.window("hub").focused);
  h.app.tray->on_menu("other");
  EXPECT_TRUE(h.app.exits.empty());
  h.app.tray->on_menu("quit");
  EXPECT_EQ(h.app.exits, std::vector<int>{0});
  h.shell->handle_exit();
  EXPECT_EQ(h.focus.restores, 1);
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
