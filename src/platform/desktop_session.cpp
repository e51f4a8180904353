#include "platform/desktop_session.h"

#include <cstdlib>
#include <string_view>

namespace velq::platform {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// True when the colon-separated list names `wanted` (case as the desktops write it).
bool lists(std::string_view list, std::string_view wanted) {
  while (!list.empty()) {
    const auto colon = list.find(':');
    if (list.substr(0, colon) == wanted) return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

SessionFacts read_session_facts() {
  return SessionFacts{env("WAYLAND_DISPLAY"), env("XDG_SESSION_TYPE"), env("XDG_CURRENT_DESKTOP"),
                      env("SWAYSOCK")};
}

DesktopSession pick_desktop_session(const SessionFacts& facts) {
  // A session that says it is X11 is one, whatever a stray WAYLAND_DISPLAY says.
  const bool wayland = facts.session_type == "wayland" ||
                       (facts.session_type != "x11" && !facts.wayland_display.empty());
  if (!wayland) return DesktopSession::kX11;
  const std::string_view desktop = facts.current_desktop;
  if (lists(desktop, "GNOME")) return DesktopSession::kGnomeWayland;
  if (lists(desktop, "KDE")) return DesktopSession::kKdeWayland;
  if (!facts.swaysock.empty() || lists(desktop, "sway") || lists(desktop, "wlroots")) {
    return DesktopSession::kWlrootsWayland;
  }
  return DesktopSession::kOtherWayland;
}

const char* session_name(DesktopSession session) {
  switch (session) {
    case DesktopSession::kX11: return "x11";
    case DesktopSession::kGnomeWayland: return "gnome-wayland";
    case DesktopSession::kKdeWayland: return "kde-wayland";
    case DesktopSession::kWlrootsWayland: return "wlroots-wayland";
    case DesktopSession::kOtherWayland: return "wayland";
  }
  return "x11";
}

}  // namespace velq::platform
