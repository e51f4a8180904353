// How text goes into another program's window, decided in one place for the act tool's paste
// and the dictation's: terminal emulators get it typed (ctrl+v does not paste there, and bash
// takes it as "insert the next key literally"), every other window gets it pasted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/input.h"
#include "platform/pty_probe.h"
#include "platform/window_list.h"

namespace velq::desktop {

enum class TextRoute { kPaste, kType };

// Thread: any. The window list and the probe outlive it.
class TextRoutes {
 public:
  TextRoutes(platform::WindowList& windows, platform::PtyProbe& ptys)
      : windows_(windows), ptys_(ptys) {}

  // kType when `window` belongs to a terminal emulator: its WM_CLASS names a known terminal,
  // or its process holds a pseudo-terminal master. A process that cannot be read leaves the
  // class names to decide; window 0 is pasted into.
  TextRoute route_into(platform::WindowId window);

  // The keys that paste into `window`: Shift+Insert for a program whose Ctrl+V does something
  // else (emacs scrolls), else Ctrl+V; presses and releases in order.
  std::vector<platform::KeyStroke> paste_keys(platform::WindowId window);

 private:
  platform::WindowList& windows_;
  platform::PtyProbe& ptys_;
};

// Types the text one UTF-16 unit at a time (3 ms each) into the window that has the focus; a
// line feed is Enter, a carriage return nothing. Blocks while it pauses. Stops once another
// window (or none) holds the keyboard focus, with an error that says how many characters were typed;
// answers the input's error when the text cannot be typed at all.
std::optional<std::string> type_text(platform::Input& input, Clock& clock, std::string_view text);

}  // namespace velq::desktop
