#include "desktop/window_actions.h"

#include <gtest/gtest.h>

#include "fakes/fake_clipboard.h"
#include "fakes/fake_pty_probe.h"
#include "fakes/fake_input.h"
#include "fakes/fake_window_list.h"
#include "fakes/stepping_clock.h"

namespace velq::desktop {
namespace {

using fakes::FakeWindow;

constexpr platform::WindowId kWindow = 5;
constexpr platform::VirtualKey kF11 = 122;
constexpr platform::VirtualKey kN = 'N';

struct Rig {
  Rig() {
    FakeWindow w;
    w.pid = 10;
    w.title = "Files";
    w.frame = {100, 100, 800, 600};
    w.state.decorated = true;
    w.state.closable = true;
    windows.add(kWindow, w);
    windows.set_foreground(kWindow);
    windows.set_image(10, "/usr/bin/nautilus");
    windows.set_image(20, "/usr/lib/chromium/chromium");
  }
  void make_browser() { windows.at(kWindow).pid = 20; }
  // F11 toggles full screen, as a browser does.
  void f11_toggles() {
    input.on_stroke = [this](const platform::KeyStroke& s) {
      if (s.key == kF11 && s.down) {
        auto& state = windows.at(kWindow).state;
        state.full_screen = !state.full_screen;
      }
    };
  }
  std::optional<std::string> run(std::string_view action) {
    ExeCache cache;
    return actions.window_action(kWindow, action, cache);
  }

  fakes::FakeWindowList windows;
  fakes::FakeInput input;
  fakes::FakeClipboard clipboard;
  fakes::SteppingClock clock;
  ClipboardPastes pastes{clipboard, clock, [](std::function<void()>) {}};
  fakes::FakePtyProbe ptys;
  TextRoutes routes{windows, ptys};
  Keyboard keyboard{windows, input, pastes, routes, clock};
  WindowActions actions{windows, keyboard, clock};
};

TEST(WindowAction, OutcomesOnAnOrdinaryWindow) {
  struct Case {
    std::string_view action;
    bool ignores;
    std::optional<std::string> error;
    long long waited_ms;  // the wait's length when it fails
  };
  const Case kCases[] = {
      {"max", false, std::nullopt, 0},
      {"max", true, "It did not maximise.", 800},
      {"full", true, "It did not maximise.", 800},  // not a browser: as max
      {"min", false, std::nullopt, 0},
      {"min", true, "It did not minimise.", 800},
      {"left", true, "It did not move.", 800},
      {"close", false, std::nullopt, 0},
      {"close", true, "It is still open (it may be asking to save).", 2000},
      {"Max", false, "Max is not a window action.", 0},
      {"max ", false, "max  is not a window action.", 0},
      {"new", false, "new is not a window action.", 0},
  };
  for (const auto& c : kCases) {
    Rig rig;
    rig.windows.at(kWindow).ignores_requests = c.ignores;
    EXPECT_EQ(rig.run(c.action), c.error) << c.action;
    if (c.error) {
      EXPECT_GE(rig.clock.elapsed_ms(), c.waited_ms) << c.action;
      EXPECT_LT(rig.clock.elapsed_ms(), c.waited_ms + 30) << c.action;
    }
  }
}

TEST(WindowAction, RestoreAndHalvesOfTheWorkArea) {
  Rig rig;
  rig.windows.at(kWindow).state.maximized = true;
  EXPECT_EQ(rig.run("restore"), std::nullopt);
  EXPECT_FALSE(rig.windows.at(kWindow).state.maximized);

  rig.windows.work = {0, 0, 1921, 1050};
  EXPECT_EQ(rig.run("left"), std::nullopt);
  EXPECT_EQ(rig.run("right"), std::nullopt);
  EXPECT_EQ(rig.windows.requests[rig.windows.requests.size() - 3], "move_resize 5 0 0 960 1050");
  EXPECT_EQ(rig.windows.requests.back(), "move_resize 5 960 0 960 1050");
}

// A manager that tiles its windows may refuse them: the step says so rather than succeed.
TEST(WindowAction, StepsATilingManagerRefuses) {
  struct Case {
    std::string_view action;
    std::string error;
  };
  const Case kCases[] = {
      {"max", "The window manager tiles its windows and did not maximise it."},
      {"min", "The window manager tiles its windows and did not minimise it."},
      {"left", "The window manager tiles its windows and did not move it."},
      {"right", "The window manager tiles its windows and did not move it."},
  };
  for (const auto& c : kCases) {
    Rig rig;
    rig.windows.manager = {.running = true, .name = "i3", .stacking_list = true, .tiling = true};
    // A tiled window fills the work area and stays so, whatever is asked.
    rig.windows.at(kWindow).frame = rig.windows.work;
    rig.windows.at(kWindow).ignores_requests = true;
    EXPECT_EQ(rig.run(c.action), c.error) << c.action;
  }
  Rig rig;
  rig.windows.manager.tiling = true;
  EXPECT_EQ(rig.run("max"), std::nullopt);  // a manager that does it: no complaint
}

// A half is its left edge where the manager places windows as asked (a window that cannot be
// as narrow as half still moves); where it tiles, a window left at the edge with its width has
// not become the half.
TEST(WindowAction, HalfIsItsLeftEdgeUnlessTheManagerTiles) {
  struct Case {
    bool tiling;
    std::string_view action;
    Rect frame;
    std::optional<std::string> error;
  };
  const Case kCases[] = {
      {false, "right", {960, 0, 1200, 1050}, std::nullopt},
      {false, "left", {0, 0, 1920, 1050}, std::nullopt},
      {true, "left", {0, 0, 1920, 1050},
       "The window manager tiles its windows and did not move it."},
  };
  for (const auto& c : kCases) {
    Rig rig;
    rig.windows.manager.tiling = c.tiling;
    rig.windows.at(kWindow).frame = c.frame;
    rig.windows.at(kWindow).ignores_requests = true;
    EXPECT_EQ(rig.run(c.action), c.error) << c.action << " tiling " << c.tiling;
  }
}

TEST(WindowAction, CloseWithoutAPoliteRequestIsNotSent) {
  Rig rig;
  rig.windows.at(kWindow).state.closable = false;
  EXPECT_EQ(rig.run("close"), "It is still open (it may be asking to save).");
  EXPECT_TRUE(rig.windows.state(kWindow).exists);
}

TEST(WindowAction, BrowserFullScreen) {
  Rig rig;
  rig.make_browser();
  rig.f11_toggles();
  EXPECT_EQ(rig.run("full"), std::nullopt);
  EXPECT_EQ(rig.input.sent, (std::vector<std::string>{"down 122", "up 122"}));

  rig.input.sent.clear();
  EXPECT_EQ(rig.run("full"), std::nullopt) << "already full screen";
  EXPECT_TRUE(rig.input.sent.empty());

  // Left from full screen: F11 leaves it, then the window goes to the left half.
  EXPECT_EQ(rig.run("left"), std::nullopt);
  EXPECT_FALSE(rig.windows.at(kWindow).state.full_screen);
  EXPECT_EQ(rig.input.sent, (std::vector<std::string>{"down 122", "up 122"}));
  EXPECT_EQ(rig.windows.requests.back(), "move_resize 5 0 0 960 1050");

  Rig stuck;  // F11 does nothing: retried once, then the sentence
  stuck.make_browser();
  EXPECT_EQ(stuck.run("full"), "It did not go full screen.");
  EXPECT_EQ(stuck.input.sent.size(), 4u);
  EXPECT_GE(stuck.clock.elapsed_ms(), 3000);
}

TEST(WindowAction, NewBrowserWindow) {
  Rig rig;
  rig.make_browser();
  rig.input.on_stroke = [&](const platform::KeyStroke& s) {
    if (s.key != kN || !s.down) return;
    FakeWindow second;
    second.pid = 20;
    second.title = "New Tab";
    rig.windows.add(6, second);
    rig.windows.set_foreground(6);
  };
  EXPECT_EQ(rig.run("new"), std::nullopt);

  Rig other;  // the new window belongs to another process
  other.make_browser();
  other.input.on_stroke = [&](const platform::KeyStroke& s) {
    if (s.key != kN || !s.down) return;
    FakeWindow second;
    second.pid = 30;
    other.windows.add(6, second);
    other.windows.set_foreground(6);
  };
  EXPECT_EQ(other.run("new"), "No new window came up.");
  EXPECT_GE(other.clock.elapsed_ms(), 3000);
}

TEST(BringToFront, InFrontRefusedAndMinimised) {
  Rig rig;
  rig.windows.focus_follows_front = true;
  EXPECT_TRUE(rig.actions.bring_to_front(kWindow));
  EXPECT_TRUE(rig.windows.requests.empty()) << "in front: nothing sent";

  // Named active while the focus went to another window: asked for again, and the focus is
  // waited for (a window that never takes it is in front all the same).
  rig.windows.focus_owner = rig.windows.focused = 7;
  EXPECT_TRUE(rig.actions.bring_to_front(kWindow));
  EXPECT_EQ(rig.windows.requests, (std::vector<std::string>{"activate 5", "ping 5 300"}));
  EXPECT_GE(rig.clock.elapsed_ms(), 400);
  rig.windows.focus_owner = rig.windows.focused = 0;
  rig.windows.requests.clear();

  rig.windows.set_foreground(0);
  rig.windows.at(kWindow).refuses_activation = true;
  const auto asked = rig.clock.elapsed_ms();
  EXPECT_FALSE(rig.actions.bring_to_front(kWindow));
  EXPECT_GE(rig.clock.elapsed_ms() - asked, 400);
  EXPECT_LT(rig.clock.elapsed_ms() - asked, 430);
  EXPECT_EQ(rig.windows.requests, (std::vector<std::string>{"activate 5", "ping 5 300"}));

  rig.windows.at(kWindow).refuses_activation = false;
  rig.windows.at(kWindow).state.minimized = true;
  EXPECT_TRUE(rig.actions.bring_to_front(kWindow));
  EXPECT_FALSE(rig.windows.at(kWindow).state.minimized);
}

}  // namespace
}  // namespace velq::desktop
