// The shell's main state and the process-wide records it owns. Every field has its own mutex;
// nothing guards the record as a whole.
// Lock order on every path: handsfree before dictation; dictation before channel, undo_target
// and settings; no path takes handsfree while holding dictation.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "desktop/desktop.h"
#include "dictation/control.h"
#include "shell/settings.h"

namespace velq::shell {

using desktop::NativeWindow;
using dictation::PageChannel;

// x, y, width, height in physical pixels, relative to a window's client area.
using Rect4 = std::array<double, 4>;

// The dictation's records (dictation, channel, handsfree, shortcut_waiter, undo_target) and the
// shell's own.
struct Velq : dictation::DictationRecords {
  explicit Velq(SettingsStore& store) : settings(store) {}

  SettingsStore& settings;  // the `settings` field: its own lock, and the save lock
  Guarded<Rect4> bar_rect;
};

using dictation::dictation_active;
using dictation::DictationControl;
using dictation::DictationPhase;
using dictation::is_blank;
using dictation::send_channel_event;

// The tasks page's visible box (physical pixels, relative to the tasks window's client area).
inline Guarded<Rect4> TASKS_RECT;

// Once-set slot of the key-event channel's sending end; while empty, key events are dropped.
class KeyEventSlot {
 public:
  // Fills the slot; later calls change nothing.
  void set(Channel<dictation::KeyEvent>::Sender sender) {
    auto held = slot_.lock();
    if (!*held) *held = std::move(sender);
  }
  // Any thread. Dropped when the slot is empty or the receiving end is gone.
  void send(dictation::KeyEvent event) {
    auto held = slot_.lock();
    if (*held) held->value().send(std::move(event));
  }

 private:
  Guarded<std::optional<Channel<dictation::KeyEvent>::Sender>> slot_;
};
inline KeyEventSlot KEY_EVENTS;

// Once-set text (the hub's first page address, `hub_home`).
class OnceText {
 public:
  void set_once(const std::string& text) {
    auto held = value_.lock();
    if (!*held) *held = text;
  }
  std::optional<std::string> get() const { return value_.copy(); }

 private:
  Guarded<std::optional<std::string>> value_;
};


}  // namespace velq::shell
