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
#include "dictation/dictation.h"
#include "shell/settings.h"

namespace velq::shell {

using desktop::NativeWindow;
using dictation::PageChannel;

// x, y, width, height in physical pixels, relative to a window's client area.
using Rect4 = std::array<double, 4>;

// The receiving ends of one capture's channels. Both the capture thread and its controller
// hold them, so that each channel's last owner is a receiver, never a sender.
struct CaptureLinks {
  std::shared_ptr<Channel<bool>::Receiver> control;
  std::shared_ptr<Channel<bool>::Receiver> ended;
  std::shared_ptr<Channel<std::optional<std::string>>::Receiver> report;
};

// Control of one microphone capture thread: releasing `stop` tells the thread to end; the thread
// reports its end on `links->ended`.
struct CaptureHandle {
  std::shared_ptr<CaptureLinks> links;  // first, so it is released after `stop`
  Channel<bool>::Sender stop;
};

enum class DictationPhase : std::uint8_t { kIdle = 0, kHold = 1, kFree = 2, kFinishing = 3 };

struct DictationState {
  std::optional<NativeWindow> target;
  std::optional<CaptureHandle> capture;
  SteadyTime started = std::chrono::steady_clock::now();
  DictationPhase phase = DictationPhase::kIdle;
};

// The answer channel of a pending shortcut recording.
using ShortcutWaiter = Channel<std::vector<std::string>>::Sender;

struct Velq {
  explicit Velq(SettingsStore& store) : settings(store) {}

  SettingsStore& settings;  // the `settings` field: its own lock, and the save lock
  Guarded<DictationState> dictation;
  Guarded<std::shared_ptr<PageChannel>> channel;
  Guarded<std::optional<CaptureHandle>> handsfree;
  Guarded<Rect4> bar_rect;
  Guarded<std::optional<ShortcutWaiter>> shortcut_waiter;
  Guarded<std::optional<NativeWindow>> undo_target;
};

using dictation::dictation_active;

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
