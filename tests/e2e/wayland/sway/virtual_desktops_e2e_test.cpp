// sway's workspaces as desktops: a desktop of our own, named (a name that would be a command
// stays a name), a window moved onto it, switched to, and removed with its window given back
// and the person put back on the workspace they were on.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/desktop/eventually.h"
#include "e2e/wayland/sway/sway_process.h"
#include "platform/wayland/wlroots/sway_virtual_desktops.h"
#include "platform/wayland/wlroots/sway_window_list.h"
#include "platform/x11/x11_desktop.h"

namespace velq::platform {
namespace {

using testing::Client;
using testing::eventually;

TEST(SwayVirtualDesktopsTest, AnOwnNamedWorkspaceAWindowOnItAndBack) {
  auto desktops = make_sway_virtual_desktops();
  auto list = make_sway_window_list(make_x11_window_list());
  Client window({VELQ_TEXT_WINDOW, "Moved about"}, {"GDK_BACKEND=wayland"});
  ASSERT_EQ(window.line(), "ready");
  WindowId id = 0;
  ASSERT_TRUE(eventually([&] {
    id = list->foreground();
    return list->title(id) == "Moved about";
  }));
  const DesktopId home = desktops->current().value();
  ASSERT_EQ(desktops->window_desktop(id).value(), home);

  const DesktopId own = desktops->create().value();
  EXPECT_NE(own, home);
  EXPECT_FALSE(desktops->rename(own, "Agents\" exec x")) << "a quote cannot be carried";
  const std::string name = "Agents; exec kill 1, kill";
  ASSERT_TRUE(desktops->rename(own, name));
  auto has_own = [&] {
    auto all = desktops->list().value();
    return std::any_of(all.begin(), all.end(), [&](const VirtualDesktop& d) {
      return d.id == own && d.name == name && d.own == name;
    });
  };
  EXPECT_TRUE(has_own()) << "listed before sway shows it";

  ASSERT_TRUE(desktops->move_window(id, own));
  EXPECT_EQ(desktops->window_desktop(id).value(), own);
  EXPECT_TRUE(has_own()) << "the same id once sway shows it";
  EXPECT_TRUE(list->state(id).other_desktop);
  ASSERT_TRUE(desktops->switch_to(own));
  EXPECT_EQ(desktops->current().value(), own);

  ASSERT_TRUE(desktops->remove(own, home));
  EXPECT_EQ(desktops->current().value(), home);
  EXPECT_EQ(desktops->window_desktop(id).value(), home);
  EXPECT_FALSE(has_own());
  EXPECT_FALSE(desktops->switch_to(own));
}

// A workspace the person named with a double quote is listed, and each change that would
// have to name it in a command is refused, not sent cut short.
TEST(SwayVirtualDesktopsTest, AWorkspaceNamedWithAQuoteIsRefusedNotSent) {
  auto desktops = make_sway_virtual_desktops();
  auto list = make_sway_window_list(make_x11_window_list());
  Client window({VELQ_TEXT_WINDOW, "Stays put"}, {"GDK_BACKEND=wayland"});
  ASSERT_EQ(window.line(), "ready");
  WindowId id = 0;
  ASSERT_TRUE(eventually([&] {
    id = list->foreground();
    return list->title(id) == "Stays put";
  }));
  const DesktopId home = desktops->current().value();
  Client made({"swaymsg", "workspace 'their \"own\"'"});
  ASSERT_TRUE(made.finish());
  std::optional<DesktopId> theirs;
  ASSERT_TRUE(eventually([&] {
    const auto all = desktops->list();
    for (const VirtualDesktop& d : all.value()) {
      if (d.name == "their \"own\"") theirs = d.id;
    }
    return theirs.has_value();
  }));
  EXPECT_EQ(desktops->current().value(), *theirs);
  ASSERT_TRUE(desktops->switch_to(home));
  EXPECT_FALSE(desktops->switch_to(*theirs));
  EXPECT_FALSE(desktops->move_window(id, *theirs));
  EXPECT_FALSE(desktops->rename(*theirs, "plain"));
  EXPECT_FALSE(desktops->remove(home, *theirs));
  EXPECT_EQ(desktops->current().value(), home);
  EXPECT_EQ(desktops->window_desktop(id).value(), home);
}

}  // namespace
}  // namespace velq::platform
