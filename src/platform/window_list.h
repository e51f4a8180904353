// The desktop's top-level windows as the window manager reports them, and the few things that
// can be done to one. No OS headers here.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "platform/window_manager.h"

namespace velq::platform {

// A top-level client window (an X11 window id); 0 is none.
using WindowId = std::uint64_t;

// What the window manager says of a window. All false for a window that is gone.
struct WindowState {
  bool exists = false;         // in the window manager's client list
  bool owned = false;          // transient for another window
  bool tool = false;           // a type other than a normal window, or kept out of the taskbar
  bool other_desktop = false;  // on a virtual desktop other than the current one
  bool minimized = false;
  bool maximized = false;      // maximised both ways
  bool full_screen = false;    // in the window manager's full-screen state
  bool ewmh = false;           // the window manager keeps a full-screen state (EWMH)
  bool decorated = false;      // the window manager draws a title bar for it
  bool closable = false;       // takes a polite close request (WM_DELETE_WINDOW)
  bool operator==(const WindowState&) const = default;
};

// Everything a listing reads of one window, as the single-window reads below would answer it.
struct WindowFacts {
  WindowId id = 0;
  WindowState state;
  std::uint32_t pid = 0;  // 0 when it cannot be told
  std::string title;      // as title() gives it, from at most its first 4 KiB in a snapshot
  Rect frame;             // as frame_rect() gives it
  Rect client;            // as client_rect() gives it
  Rect monitor;           // as monitor_rect() gives it
};

// The desktop's windows as one listing read them: the window manager's lists, the active
// window and the monitors once, and every window's facts once.
struct WindowSnapshot {
  std::vector<WindowFacts> windows;  // as windows() lists them: top of the stacking order first
  WindowId foreground = 0;           // as foreground() gives it
  // One sentence when the desktop's windows cannot all be seen yet (`windows` then holds only
  // those that can); empty else.
  std::string unavailable;
};

// Thread: any; calls are serialised inside on one connection of the list's own. A window that
// vanishes while it is read gives empty texts, zeros and false.
class WindowList {
 public:
  virtual ~WindowList() = default;

  // The managed top-level windows, the top of the stacking order first.
  virtual std::vector<WindowId> windows() = 0;
  // The managed windows with their facts, read afresh in a few round trips (one more for every
  // 64 windows): each call reads the desktop again, nothing is kept between calls.
  virtual WindowSnapshot snapshot() = 0;
  // The active window; 0 when none (also while the active window is minimised).
  virtual WindowId foreground() = 0;
  virtual WindowState state(WindowId window) = 0;
  // The owning process; 0 when it cannot be told.
  virtual std::uint32_t pid(WindowId window) = 0;
  // The title as UTF-8 (invalid bytes replaced); empty when it has none.
  virtual std::string title(WindowId window) = 0;
  // The instance and class names of WM_CLASS, as set.
  virtual std::vector<std::string> class_names(WindowId window) = 0;
  // WM_WINDOW_ROLE as set (browsers name their kinds of window: "browser", "pop-up"); empty when
  // it has none.
  virtual std::string role(WindowId window) = 0;
  // The visible frame (the client grown by the window manager's decorations).
  virtual Rect frame_rect(WindowId window) = 0;
  // The client area alone.
  virtual Rect client_rect(WindowId window) = 0;
  // The monitor nearest to the window, and that monitor's work area (without docks).
  virtual Rect monitor_rect(WindowId window) = 0;
  virtual Rect work_area(WindowId window) = 0;
  // Every monitor with its work area (the monitor less the edges that docks reserve), in the
  // system's order; the whole screen as one monitor when monitors cannot be listed; empty
  // without a display. Scales are 1.0: our windows' scale is the framework's to tell.
  virtual std::vector<Monitor> monitor_areas() = 0;
  // The top-level client window under the pointer; 0 when none or the pointer cannot be read.
  virtual WindowId window_under_pointer() = 0;
  // Other programs' scale: the desktop's font DPI / 96, 1.0 when unset or below 96.
  virtual double scale() = 0;
  // The image path of a process; empty when it cannot be read.
  virtual std::string process_image(std::uint32_t pid) = 0;
  virtual std::uint32_t own_pid() = 0;
  // The window that has the keyboard focus when it is `window` or lies inside it; else 0.
  virtual WindowId focus_within(WindowId window) = 0;
  // Milliseconds since the user's last input; 0 when it cannot be read.
  virtual std::uint32_t idle_ms() = 0;
  // What the running window manager does; all false when none runs.
  virtual WindowManagerTraits window_manager() = 0;

  // Requests to the window manager. Each returns once the request is sent; callers confirm the
  // effect by reading the state again.
  virtual void activate(WindowId window) = 0;  // also un-minimises
  virtual void minimize(WindowId window) = 0;
  virtual void maximize(WindowId window) = 0;
  virtual void restore(WindowId window) = 0;  // neither minimised nor maximised
  // Puts the frame's top-left corner at x, y and gives the frame width x height.
  virtual void move_resize(WindowId window, int x, int y, int width, int height) = 0;
  // Moves the frame's corner, keeping size, stacking and focus; 0 or an error code.
  virtual int move(WindowId window, int x, int y) = 0;
  // Asks the window to close; false when no request is sent (the window manager would end
  // every window of its client instead).
  virtual bool close(WindowId window) = 0;
  // One round trip through the window's own event queue when it answers pings; waits up to
  // `timeout`.
  virtual void ping(WindowId window, std::chrono::milliseconds timeout) = 0;
};

}  // namespace velq::platform
