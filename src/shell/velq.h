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
#include "shell/settings.h"

namespace velq::shell {

// A native top-level window as the desktop layer names it (an X11 window id here).
using NativeWindow = std::uint64_t;

// x, y, width, height in physical pixels, relative to a window's client area.
using Rect4 = std::array<double, 4>;

// The page channel that the bar page registers with `listen`. Sends keep their order.
// Thread: any. A failed send is ignored.
class PageChannel {
 public:
  virtual ~PageChannel() = default;
  virtual void send_text(std::string json_text) = 0;
  virtual void send_bytes(std::string bytes) = 0;
};

// Control of one microphone capture thread: releasing `stop` tells the thread to end; the thread
// reports its end on `ended`.
struct CaptureHandle {
  Channel<bool>::Sender stop;
  std::shared_ptr<Channel<bool>::Receiver> ended;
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

// True while a dictation records or finishes; written under the `dictation` lock, read without
// a lock by the keyboard hook.
inline std::atomic<bool> dictation_active{false};

// The tasks page's visible box (physical pixels, relative to the tasks window's client area).
inline Guarded<Rect4> TASKS_RECT;

}  // namespace velq::shell
