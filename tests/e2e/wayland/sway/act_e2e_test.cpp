// The agents' `windows` and `act` tools through the tool dispatcher under sway, over the
// session's back ends as the application builds its desktop control: a native window focused,
// typed into, maximised, put on a half and minimised.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/clock.h"
#include "desktop/clipboard_pastes.h"
#include "desktop/desktop.h"
#include "desktop/listed_windows.h"
#include "desktop/text_entry.h"
#include "e2e/desktop/eventually.h"
#include "e2e/wayland/sway/sway_process.h"
#include "fakes/temp_dir.h"
#include "platform/desktop_backends.h"
#include "platform/http_client.h"
#include "platform/pty_probe.h"
#include "shell/real_ports.h"
#include "tools/dispatch.h"
#include "tools/tool_context.h"
#include "unit/desktop/overlay_fakes.h"

namespace velq::desktop {
namespace {

using velq::testing::Client;
using velq::testing::eventually;

// Waits until the window prints `json` as its whole text.
bool shows(Client& window, const std::string& json) {
  while (auto line = window.line()) {
    if (*line == json) return true;
  }
  return false;
}

TEST(SwayActTest, FocusTypeMaxHalfAndMinOnANativeWindow) {
  fakes::TempDir data;
  platform::DesktopBackends backends =
      platform::make_desktop_backends(platform::DesktopSession::kWlrootsWayland, data.path());
  platform::WindowList& list = *backends.window_list;
  ClipboardPastes pastes(*backends.clipboard, system_clock());
  auto ptys = platform::make_posix_pty_probe();
  TextRoutes routes(list, *ptys);
  BuddyAndOutline overlays;
  FakePointerDevice pointer;  // wlroots tells no client where the pointer is
  pointer.at.reset();
  pointer.movable = false;
  ListedWindows listed(list);
  auto http = platform::make_http_client();
  auto control = make_desktop(DesktopPorts{
      overlays, pointer, listed, listed, *backends.virtual_desktops, list, *backends.input, pastes,
      routes, system_clock(), Json{{"error", "?"}}, Json{{"error", "?"}}, *http});
  tools::ToolContext ctx;
  ctx.desktop = std::make_shared<shell::DesktopToolFront>(*control);

  Client window({VELQ_TEXT_WINDOW, "Acted on"}, {"GDK_BACKEND=wayland"});
  ASSERT_EQ(window.line(), "ready");
  Client other({VELQ_TEXT_WINDOW, "In front before"}, {"GDK_BACKEND=wayland"});
  ASSERT_EQ(other.line(), "ready");
  std::optional<std::uint64_t> id;
  ASSERT_TRUE(eventually([&] {
    const Json answer = tools::pc_dispatch(ctx, "windows", Json::object());
    for (const Json& w : answer.value("windows", Json::array())) {
      if (w.value("title", "") == "Acted on") id = w["id"].get<std::uint64_t>();
    }
    return id.has_value() && list.title(list.foreground()) == "In front before";
  }));

  // Each step answers ok, or where sway would not do it, the tiling sentence.
  const auto act = [&](const Json& steps) {
    return tools::pc_dispatch(ctx, "act", Json{{"steps", steps}});
  };
  Json answer = act(Json::array({Json{{"focus", *id}}, Json{{"type", "Typed é мир"}}}));
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["front"]["title"], "Acted on") << answer.dump();
  EXPECT_TRUE(shows(window, "\"Typed é мир\""));

  const Rect work = list.work_area(*id);
  answer = act(Json::array({Json{{"window", "max"}}}));
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_TRUE(list.state(*id).maximized);
  EXPECT_EQ(list.frame_rect(*id), work);

  answer = act(Json::array({Json{{"window", "left"}}}));
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(list.frame_rect(*id), (Rect{work.x, work.y, work.width / 2, work.height}));

  answer = act(Json::array({Json{{"window", "min"}}}));
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_TRUE(list.state(*id).minimized);

  // Focused again, it comes back out of the scratchpad.
  answer = act(Json::array({Json{{"focus", *id}}}));
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_FALSE(list.state(*id).minimized);
  EXPECT_EQ(list.foreground(), *id);
}

}  // namespace
}  // namespace velq::desktop
