// Putting a window in front, and the `window` step's actions on the window in front, each
// confirmed by polling the window's state. Thread: the act call's worker; calls block while they
// wait.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "desktop/keyboard.h"
#include "desktop/window_listing.h"
#include "platform/window_list.h"

namespace velq::desktop {

// None when found, else "No new window came up.".
std::optional<std::string> no_new_window_error(bool found);

class WindowActions {
 public:
  WindowActions(platform::WindowList& list, Keyboard& keyboard, Clock& clock)
      : list_(list), keyboard_(keyboard), clock_(clock) {}

  // Activates the window (un-minimising it) unless it is in front already, waits up to 400 ms
  // for it to be in front and pings it (300 ms); true when it was in front at the last check.
  bool bring_to_front(WindowId window);

  // One of "max", "min", "new", "full", "left", "right", "close", "restore" (byte for byte) on
  // the window in front; none on success, else the sentence for the person.
  std::optional<std::string> window_action(WindowId window, std::string_view action,
                                           ExeCache& cache);

  // Waits up to 1.2 s while the window is full screen.
  void wait_full_screen_exit(WindowId window);
  // True when the window became full screen within 1.5 s.
  bool wait_full_screen(WindowId window);
  // True when another window of the same process came to the front within 3 s.
  bool wait_new_window(WindowId window);

 private:
  std::optional<std::string> maximise(WindowId window);
  std::optional<std::string> half(WindowId window, bool right, ExeCache& cache);
  // F11 and the exit wait for a browser in full screen; false (nothing done) otherwise.
  bool leave_browser_full_screen(WindowId window, ExeCache& cache);

  platform::WindowList& list_;
  Keyboard& keyboard_;
  Clock& clock_;
};

}  // namespace velq::desktop
