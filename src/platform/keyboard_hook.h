// The desktop's keyboard as a low-level hook sees it: every key-down and key-up typed anywhere,
// whoever has the focus, and holding keys back from other programs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace velq::platform {

// One key event. `code` is the Windows virtual-key code of the key (left and right modifiers
// apart: 160/161 Shift, 162/163 Ctrl, 164/165 Alt, 91/92 Win); a key without one has 256 plus
// its system key code, so no two keys share a code.
struct RawKey {
  std::uint32_t code = 0;
  std::uint32_t keycode = 0;  // the system's own key code
  bool down = false;
  bool injected = false;      // synthesised by a program (ours or another's), not typed
};

// All methods: the hook thread that opened the source.
class KeyboardSource {
 public:
  virtual ~KeyboardSource() = default;
  // Starts watching; the system's error text when the keyboard cannot be watched.
  virtual Result<void> open() = 0;
  // The next key event, waiting at most `timeout`; none on time-out.
  virtual std::optional<RawKey> next(Millis timeout) = 0;
  // Keeps Esc (`esc`) or every key (`keyboard`) from other programs while set; a hold that the
  // system refuses leaves those keys going through.
  virtual void hold_keys(bool esc, bool keyboard) = 0;
  // True when a key of this code is physically down now; 16, 17 and 18 stand for either Shift,
  // Ctrl or Alt key.
  virtual bool key_down(std::uint32_t code) = 0;
  // The shortcuts' chords, each the virtual-key codes of its keys. A source that sees only the
  // chords it registers with the desktop (a Wayland compositor's) registers these and reports
  // each chord's keys as they are pressed and let go; one that sees every key ignores them.
  virtual void watch_chords(const std::vector<std::vector<std::uint32_t>>& chords) {
    static_cast<void>(chords);
  }
};

// The X11 source (XInput2 raw key events).
std::unique_ptr<KeyboardSource> make_keyboard_source();

}  // namespace velq::platform
