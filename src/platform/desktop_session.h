// Which kind of desktop session this process runs in, told from its environment at start.
#pragma once

#include <string>

namespace velq::platform {

enum class DesktopSession {
  kX11,             // an X11 session: the X11 back ends
  kGnomeWayland,    // GNOME Shell on Wayland (mutter)
  kKdeWayland,      // KDE Plasma on Wayland (KWin)
  kWlrootsWayland,  // sway and the other wlroots compositors
  kOtherWayland,    // a Wayland compositor with none of the forms above: XWayland only
};

// What the session is told from; each empty when unset.
struct SessionFacts {
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string session_type;     // XDG_SESSION_TYPE
  std::string current_desktop;  // XDG_CURRENT_DESKTOP (a colon-separated list)
  std::string swaysock;         // SWAYSOCK
};

SessionFacts read_session_facts();
DesktopSession pick_desktop_session(const SessionFacts& facts);
// A short name for logs and test output: "x11", "gnome-wayland", ...
const char* session_name(DesktopSession session);

}  // namespace velq::platform
