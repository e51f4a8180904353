// Window facts read over the XCB side of an Xlib connection in batches: every request of a batch
// is sent before the first reply is awaited, so a batch costs one round trip however many
// windows it covers. Nothing read is kept between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/window_list.h"

struct _XDisplay;

namespace velq::platform {

// Which facts of a window a read asks for.
enum X11FactParts : unsigned {
  kX11State = 1u << 0,     // WindowFacts::state (reads the client list and current desktop)
  kX11Pid = 1u << 1,       // WindowFacts::pid
  kX11Title = 1u << 2,     // WindowFacts::title
  kX11Geometry = 1u << 3,  // frame, client and monitor (reads the monitors)
  kX11AllFacts = kX11State | kX11Pid | kX11Title | kX11Geometry,
};

// The thread that uses `display`, one at a time (the owner serialises). `display` outlives the
// reader. A window that vanishes while it is read gives zeros, empty texts and false.
class X11WindowFacts {
 public:
  // Interns the atoms it needs (one round trip). `randr_monitors`: the server has RandR 1.5.
  X11WindowFacts(_XDisplay* display, bool randr_monitors);
  ~X11WindowFacts();
  X11WindowFacts(const X11WindowFacts&) = delete;
  X11WindowFacts& operator=(const X11WindowFacts&) = delete;

  // The managed windows, top of the stacking order first, with every fact: two round trips, one
  // more when a window lacks _NET_WM_NAME or _NET_WM_PID, and as many again for every 64 windows
  // past the first 64. Titles from their first 4 KiB.
  WindowSnapshot snapshot();
  // The managed windows, top of the stacking order first: the manager's stacking list, or where
  // it keeps none its client list in the server's stacking order (a round trip more for each
  // level of frames).
  std::vector<WindowId> stacking();
  // The `parts` of one window (fields not asked for stay empty): one round trip, two for the
  // frame where the manager holds the client in a window of its own and tells no extents.
  WindowFacts window(WindowId window, unsigned parts);
  // The monitors with their work areas: those the manager publishes for the current desktop
  // (_GTK_WORKAREAS_D<n>), else each monitor less the docks' struts; the whole screen as one
  // monitor when RandR lists none. A few round trips.
  std::vector<Monitor> work_areas();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velq::platform
