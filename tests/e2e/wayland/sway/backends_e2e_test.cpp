// The session picks the wlroots back ends under sway: each member is sway's or wlroots's form,
// not XWayland's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/desktop_backends.h"
#include "platform/desktop_session.h"

namespace velq::platform {
namespace {

TEST(SwayBackendsTest, TheSessionGetsSwaysForms) {
  ASSERT_EQ(pick_desktop_session(read_session_facts()), DesktopSession::kWlrootsWayland);
  const auto data =
      std::filesystem::temp_directory_path() / ("velq-sway-backends-" + std::to_string(getpid()));
  std::filesystem::create_directories(data);
  DesktopBackends b = make_desktop_backends(DesktopSession::kWlrootsWayland, data);
  EXPECT_EQ(b.window_list->window_manager().name, "sway");
  EXPECT_EQ(b.input->pointer_position(), std::nullopt) << "the virtual keyboard's input";
  EXPECT_TRUE(b.virtual_desktops->current().has_value());
  EXPECT_TRUE(b.clipboard->set_text("from the session's clipboard"));
  EXPECT_EQ(b.clipboard->text(), "from the session's clipboard");
  bool whole = false;
  EXPECT_TRUE(b.screen_capture()->capture(
      {}, [&](const ScreenPixels& p) { whole = p.width == 1920 && p.height == 1080; }));
  EXPECT_TRUE(whole);
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace velq::platform
