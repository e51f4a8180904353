// A focus session under sway as the application runs one: the session's back ends under the
// focus sessions, the workspace of its own, the calm background on the screen, an app of the
// plan hidden in the scratchpad, and all of it given back at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/window_listing.h"
#include "e2e/desktop/eventually.h"
#include "e2e/wayland/sway/screen_pixel.h"
#include "e2e/wayland/sway/sway_process.h"
#include "fakes/fake_app_windows.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_focus_ports.h"
#include "fakes/fake_pty_probe.h"
#include "fakes/temp_dir.h"
#include "focus/sessions.h"
#include "platform/desktop_backends.h"
#include "platform/wayland/wlroots/sway_ipc.h"

namespace velq::platform {
namespace {

using testing::Client;
using testing::eventually;
using testing::pixel_at;

constexpr std::array<int, 3> kConfigBackground{0x20, 0x20, 0x20};

// The session's calm colour, through the plain picture's JPEG: within a few levels.
bool calm(const std::optional<std::array<int, 3>>& p) {
  const std::array<int, 3> want{focus::CALM_COLOR & 0xFF, (focus::CALM_COLOR >> 8) & 0xFF,
                                (focus::CALM_COLOR >> 16) & 0xFF};
  if (!p) return false;
  for (int i = 0; i < 3; ++i) {
    if (std::abs((*p)[i] - want[i]) > 6) return false;
  }
  return true;
}

bool light(const std::optional<std::array<int, 3>>& p) {
  return p && (*p)[0] > 200 && (*p)[1] > 200 && (*p)[2] > 200;
}

WindowId titled(WindowList& list, const std::string& title) {
  WindowId id = 0;
  eventually([&] {
    for (const WindowFacts& w : list.snapshot().windows) {
      if (w.title == title) id = w.id;
    }
    return id != 0;
  });
  return id;
}

TEST(SwayFocusSessionTest, AWorkspaceOfItsOwnTheCalmBackgroundAndHiddenAppsAllGivenBack) {
  fakes::TempDir data;
  DesktopBackends backends = make_desktop_backends(DesktopSession::kWlrootsWayland, data.path());
  WindowList& windows = *backends.window_list;
  VirtualDesktops& desktops = *backends.virtual_desktops;
  auto capture = backends.screen_capture();
  ASSERT_TRUE(capture);

  // The person's own window, floating beside the corner that shows the background.
  Client own({VELQ_TEXT_WINDOW, "The person's own"}, {"GDK_BACKEND=wayland"});
  ASSERT_EQ(own.line(), "ready");
  const WindowId own_id = titled(windows, "The person's own");
  ASSERT_NE(own_id, 0u);
  windows.move_resize(own_id, 100, 100, 400, 300);
  ASSERT_TRUE(eventually([&] { return windows.frame_rect(own_id) == Rect{100, 100, 400, 300}; }));
  ASSERT_TRUE(eventually([&] {
    return pixel_at(*capture, 10, 1070) == kConfigBackground && light(pixel_at(*capture, 300, 280));
  }));
  const auto home = desktops.current();
  ASSERT_TRUE(home.has_value()) << home.error();
  const std::size_t count = desktops.count().value_or(0);

  fakes::FakeAppWindows app;
  for (const char* label : {"focus", "pill", "cover"}) app.add(label);
  app.monitors = {fakes::whole_monitor({0, 0, 1920, 1080})};
  fakes::FakeDesktop control;
  fakes::FakePrograms programs;
  fakes::FakeClock clock;
  fakes::FakePtyProbe ptys;
  focus::FOCUS_SESSION.set(std::nullopt);
  focus::Sessions sessions(focus::FocusPorts{app, control, windows, *backends.window_hiding,
                                             desktops, *backends.background, programs, clock,
                                             data.path(), ptys});
  const Json answer = sessions.focus_tool(
      parse_json(
          R"({"action":"start","plan":{"goal":"Write","minutes":30,"apps":["velq_text_window"]}})")
          ->value);
  ASSERT_TRUE(answer.contains("ziduviz")) << to_json_text(answer);
  EXPECT_EQ(answer["ziduviz"]["own"], true) << to_json_text(answer);

  // Its own workspace, named for the goal, is current; the person's window stays on theirs.
  const auto desk = desktops.current();
  ASSERT_TRUE(desk.has_value());
  EXPECT_NE(*desk, *home);
  EXPECT_EQ(desktops.count().value_or(0), count + 1);
  std::string desk_name;
  for (const auto& d : desktops.list().value_or(std::vector<VirtualDesktop>{})) {
    if (d.id == *desk) desk_name = d.name;
  }
  EXPECT_EQ(desk_name, focus::focus_desktop_name("Write"));
  EXPECT_EQ(desktops.window_desktop(own_id).value_or(std::nullopt), std::optional(*home));

  // The calm picture fills the screen there.
  desktop::ExeCache cache;
  std::uint64_t pass = 0;
  const auto tick = [&] { sessions.focus_tick(cache, ++pass); };
  EXPECT_TRUE(eventually([&] {
    tick();
    return calm(pixel_at(*capture, 10, 1070)) && calm(pixel_at(*capture, 300, 280));
  }));

  // An app of the plan opened meanwhile (on the session's workspace) goes to the scratchpad.
  SwayIpc ipc;
  ASSERT_TRUE(ipc.command(R"(for_window [title="^Opened meanwhile$"] floating enable)"));
  Client other({VELQ_TEXT_WINDOW, "Opened meanwhile"}, {"GDK_BACKEND=wayland"});
  ASSERT_EQ(other.line(), "ready");
  const WindowId other_id = titled(windows, "Opened meanwhile");
  ASSERT_NE(other_id, 0u);
  EXPECT_TRUE(eventually([&] {
    tick();
    return windows.state(other_id).minimized;
  }));
  EXPECT_TRUE(eventually([&] { return calm(pixel_at(*capture, 960, 540)); }));

  // The end: the person's workspace current again, the session's gone, the config's background
  // and both windows on the screen.
  ASSERT_TRUE(sessions.restore_after_focus());
  EXPECT_EQ(desktops.current().value_or(DesktopId{}), *home);
  EXPECT_TRUE(eventually([&] { return desktops.count().value_or(0) == count; }));
  EXPECT_TRUE(eventually([&] {
    const WindowState state = windows.state(other_id);
    return state.exists && !state.minimized && !state.other_desktop;
  }));
  EXPECT_EQ(desktops.window_desktop(other_id).value_or(std::nullopt), std::optional(*home));
  EXPECT_EQ(windows.foreground(), own_id) << "shown again without taking the focus";
  EXPECT_TRUE(eventually([&] {
    return pixel_at(*capture, 10, 1070) == kConfigBackground &&
           light(pixel_at(*capture, 300, 280)) && light(pixel_at(*capture, 960, 540));
  }));
  focus::FOCUS_SESSION.set(std::nullopt);
}

}  // namespace
}  // namespace velq::platform
