// Hiding other programs' windows and showing them again. No OS headers here.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/window_list.h"

namespace velq::platform {

// Thread: any; calls are serialised on one connection of its own. A window that is gone is
// ignored.
class WindowHiding {
 public:
  virtual ~WindowHiding() = default;
  // Takes it off the screen (and out of the taskbar), marked on the window as hidden here.
  virtual void hide(WindowId window) = 0;
  virtual void show(WindowId window) = 0;  // back on the screen without taking the focus
  // Shows every window that still carries the mark of hide (also from an earlier run).
  virtual void show_marked() = 0;
  // Whether the id still names a window, shown or not.
  virtual bool is_window(WindowId window) = 0;
  // The process that owns the window, as the window list reads it; 0 when that is unknown.
  virtual std::uint32_t owner_pid(WindowId window) = 0;
  // Whether the window is a dialog box.
  virtual bool is_dialog(WindowId window) = 0;
};

std::unique_ptr<WindowHiding> make_x11_window_hiding();

}  // namespace velq::platform
