#include "platform/desktop_session.h"

#include <gtest/gtest.h>

namespace velq::platform {
namespace {

TEST(DesktopSession, PickedFromTheSessionsEnvironment) {
  using S = DesktopSession;
  struct Case {
    SessionFacts facts;
    DesktopSession want;
  };
  const Case kCases[] = {
      {{"", "", "", ""}, S::kX11},
      {{"", "x11", "GNOME", ""}, S::kX11},
      {{"wayland-0", "x11", "GNOME", ""}, S::kX11},  // a stray WAYLAND_DISPLAY in an X11 session
      {{"", "tty", "", ""}, S::kX11},
      {{"wayland-0", "wayland", "GNOME", ""}, S::kGnomeWayland},
      {{"wayland-0", "wayland", "ubuntu:GNOME", ""}, S::kGnomeWayland},
      {{"wayland-0", "", "GNOME", ""}, S::kGnomeWayland},  // no session type: the display tells
      {{"", "wayland", "GNOME-Classic:GNOME", ""}, S::kGnomeWayland},
      {{"wayland-0", "wayland", "KDE", ""}, S::kKdeWayland},
      {{"wayland-0", "wayland", "sway", "/run/user/1000/sway-ipc.sock"}, S::kWlrootsWayland},
      {{"wayland-1", "wayland", "", "/tmp/sway.sock"}, S::kWlrootsWayland},
      {{"wayland-1", "wayland", "wlroots", ""}, S::kWlrootsWayland},
      {{"wayland-0", "wayland", "GNOMEX", ""}, S::kOtherWayland},  // names match whole
      {{"wayland-0", "wayland", "Hyprland", ""}, S::kOtherWayland},
      {{"wayland-0", "wayland", "", ""}, S::kOtherWayland},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(pick_desktop_session(c.facts), c.want)
        << c.facts.wayland_display << " / " << c.facts.session_type << " / "
        << c.facts.current_desktop << " / " << c.facts.swaysock;
  }
}

}  // namespace
}  // namespace velq::platform
