// Synthesised keyboard and pointer input, and the ledger that tells our own injected key events
// from the user's. No OS headers here.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace velq::platform {

// Keys are named by Windows virtual-key numbers (VK_RETURN 13, 'A' 65, VK_F13 124, ...).
using VirtualKey = std::uint16_t;

// One step of synthesised typing: a key pressed or released, or (when `text` is not 0) one
// character typed as a whole keystroke.
struct KeyStroke {
  VirtualKey key = 0;
  bool down = false;
  char32_t text = 0;
};

struct PointerPoint {
  int x = 0;
  int y = 0;
};

// The key events this process injected and has not yet seen come back. The injector notes each
// event just before sending it; the keyboard hook consumes the first live entry that matches an
// injected event it sees, and leaves every other event to be the user's. Entries expire after
// one second. Thread: any.
class InjectedInputLedger {
 public:
  static constexpr std::chrono::milliseconds kLifetime{1000};

  explicit InjectedInputLedger(Clock& clock) : clock_(clock) {}

  // The injector: `keycode` is the X keycode about to be pressed or released.
  void note(unsigned keycode, bool press) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      expire();
      entries_.push_back({keycode, press, clock_.steady_now()});
    }
    std::lock_guard<std::mutex> hold(gate_mutex_);
    if (gate_) gate_(keycode, press);
  }

  // The keyboard hook: `gate` runs on the injector's thread with each key event just before it
  // is sent, so that a key the hook holds back from other programs lets our own event through.
  // An empty function removes it; returns once no call of the old one runs.
  void set_gate(std::function<void(unsigned keycode, bool press)> gate) {
    std::lock_guard<std::mutex> hold(gate_mutex_);
    gate_ = std::move(gate);
  }

  // The keyboard hook: true when the event is ours (the matching entry is taken off).
  bool consume(unsigned keycode, bool press) {
    std::lock_guard<std::mutex> hold(mutex_);
    expire();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->keycode == keycode && it->press == press) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  struct Entry {
    unsigned keycode;
    bool press;
    SteadyTime noted;
  };
  void expire() {
    const SteadyTime now = clock_.steady_now();
    while (!entries_.empty() && now - entries_.front().noted >= kLifetime) entries_.pop_front();
  }

  Clock& clock_;
  std::mutex mutex_;
  std::deque<Entry> entries_;
  std::mutex gate_mutex_;
  std::function<void(unsigned keycode, bool press)> gate_;
};

// The process's ledger, shared by the injector and the keyboard hook.
inline InjectedInputLedger& injected_input_ledger() {
  static InjectedInputLedger ledger(system_clock());
  return ledger;
}

// A send's answer when a modifier other than a lock stays set after the person's modifier keys
// were let go (a key that sets it from outside the modifier map): the text would arrive as
// shortcuts. Before the first stroke nothing is sent; during the send, the rest is not.
inline constexpr std::string_view kModifierHeldBeforeTyping =
    "Nothing was typed: a modifier key is held down that typing cannot let go of, and it would "
    "turn the text into shortcuts.";
// The answer, with nothing sent, when a modifier other than Lock and Num Lock's is locked (a
// modifier key tapped twice under sticky keys).
inline constexpr std::string_view kModifierLockedBeforeTyping =
    "Nothing was typed: a modifier is locked (a modifier key tapped twice under sticky keys), "
    "and it would turn the text into shortcuts.";
// The answer when the keys typed so far still go through an input method's server (XIM) at the
// time their keycodes are needed for other characters, or that server cannot be watched: bound
// anew, they would arrive as other characters.
inline constexpr std::string_view kInputMethodBehind =
    "Typing stopped: an input method has not passed on the keys typed so far, and the rest of "
    "the text would arrive as other characters.";
inline constexpr std::string_view kModifierHeldWhileTyping =
    "Typing stopped: a modifier key was pressed that typing cannot let go of, and it would turn "
    "the rest of the text into shortcuts.";

// Thread: any. Sends run one at a time; the other calls go between a send's key events, never
// waiting for its whole text. Every key event is noted in injected_input_ledger() before it is
// sent.
class Input {
 public:
  virtual ~Input() = default;

  // Sends the strokes in order, one event at a time, and calls `after_each` after each (the
  // caller's pause). A character goes on the key and level that type it in the keyboard's
  // active layout group and locks, with the modifier keys that level needs, so the person's
  // Caps Lock and group change nothing and stay as they were; a character only another group
  // holds is typed under a one-key group latch. Characters no group holds are put on spare
  // keycodes (never on a key of the person's). The last of them stay bound after it returns,
  // for a client that looks its keys up late; the next send takes them back, or else they are
  // cleared a few seconds after the send (and when the Input is destroyed). Modifier keys the
  // person holds are told by what they do, not by their names: every key on the Shift,
  // Control or Mod1-Mod5 rows of the modifier map whose action sets or latches modifiers is
  // released for the send and pressed again after it when still held (lock keys such as Caps
  // Lock and Num Lock are left alone, and their locks type as the person has them); the
  // person's latches are taken off and put back. The keyboard's accessibility controls are kept
  // to (slow, bounce and sticky keys) without being changed. `keep_going`, when given, is asked
  // before each stroke: false ends the send there. A key or character that cannot be sent at
  // all is skipped (after_each still runs). Answers the error when the keyboard's controls do
  // not let the strokes be typed, kModifierHeldBeforeTyping, or kModifierLockedBeforeTyping
  // (nothing is sent then); a modifier the person presses or latches during the send is let go
  // of before the next character, and when it stays set (held, or locked) the send ends with
  // kModifierHeldWhileTyping; kInputMethodBehind when keys must be bound anew before an input
  // method has passed on those typed so far. Else none, also when `keep_going` ended the send.
  virtual std::optional<std::string> send(std::span<const KeyStroke> strokes,
                                          const std::function<void(const KeyStroke&)>& after_each,
                                          const std::function<bool()>& keep_going = {}) = 0;

  // The top-level window that holds the keyboard focus now; 0 when none or unknown.
  virtual std::uint64_t focused_window() = 0;

  // The pointer's position on the screen; none when it cannot be read.
  virtual std::optional<PointerPoint> pointer_position() = 0;
  // Moves to the point, held on the screen (a point beyond an edge goes to that edge). False
  // when the pointer cannot be moved (no display).
  virtual bool move_pointer(int x, int y) = 0;
  // Button 1 left, 2 middle, 3 right; 4 and 5 are one wheel notch up and down.
  virtual void pointer_button(int button, bool down) = 0;
  // One sentence when this desktop's pointer cannot reach every window yet; empty else.
  virtual std::string unavailable() { return {}; }

  // True while a key held down sets a modifier other than a lock (whatever its name: a Caps
  // Lock key made an extra Ctrl counts, a Caps Lock or Num Lock key held or locked does not).
  // False when the keyboard cannot be read.
  virtual bool modifier_held() = 0;
  // Presses and releases a key that no keysym is bound to (noted in the ledger as every key).
  virtual void tap_unbound_key() = 0;
};

}  // namespace velq::platform
