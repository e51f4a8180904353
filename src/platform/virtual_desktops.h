// The virtual desktops of the window manager: list, create, rename, remove, switch, and which
// desktop a window is on. No OS headers here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace velq::platform {

// A desktop's id of our own: 16 random bytes given when the desktop is first seen. It lasts as
// long as the desktop, across restarts of this application, and is never given to another one.
struct DesktopId {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const DesktopId&, const DesktopId&) = default;
};

// The 32 lower-case hexadecimal digits of the id's bytes in order.
std::string desktop_id_text(const DesktopId& id);

struct VirtualDesktop {
  DesktopId id;
  std::string name;  // empty when the desktop has no name
  std::string own;   // the name this application gave it, kept for as long as it lasts; or empty
};

// A top-level window (an X11 window id).
using DesktopWindow = std::uint64_t;

// Thread: any; every thread has its own connection, opened on its first call and kept for the
// thread's life. Each change is confirmed by the window manager before the call returns
// (resent when not seen within 500 ms, four sends in all). Every call fails at once when no
// window manager with virtual desktops runs.
class VirtualDesktops {
 public:
  virtual ~VirtualDesktops() = default;

  virtual Result<std::size_t> count() = 0;
  // Whether create() can give a desktop: false with no manager, and for a manager that is known
  // (or was found, asked once) to make none, or to turn such a request into the person's
  // settings. Never asks the manager for a desktop.
  virtual bool makes_desktops() = 0;
  // In the window manager's order.
  virtual Result<std::vector<VirtualDesktop>> list() = 0;
  // A new desktop; its name is whatever the window manager gives it. Where the manager keeps an
  // empty last desktop of its own, that one, which stays once a window is moved onto it.
  virtual Result<DesktopId> create() = 0;
  // Where the manager would store a name in the person's settings, the name is kept by us and
  // only list() shows it.
  virtual Result<void> rename(const DesktopId& desktop, const std::string& name) = 0;
  // Removes `desktop` (not `fallback`): its windows move to `fallback`, and the current desktop
  // moves there too when it was the removed one. Every other desktop keeps its id, name and
  // windows.
  virtual Result<void> remove(const DesktopId& desktop, const DesktopId& fallback) = 0;
  virtual Result<DesktopId> current() = 0;
  virtual Result<void> switch_to(const DesktopId& desktop) = 0;
  // The desktop a window is on; none for a window pinned to every desktop.
  virtual Result<std::optional<DesktopId>> window_desktop(DesktopWindow window) = 0;
  virtual Result<void> move_window(DesktopWindow window, const DesktopId& desktop) = 0;
  // Shows the window on every desktop.
  virtual Result<void> pin(DesktopWindow window) = 0;
};

// The EWMH desktops of the X display in $DISPLAY.
std::unique_ptr<VirtualDesktops> make_x11_virtual_desktops();

}  // namespace velq::platform
