#include "desktop/clipboard_pastes.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace velq::desktop {
namespace {

constexpr Millis kRestoreDelay{600};
// How long a target slow to ask for the pasted text gets after the restore delay, and how often
// it is looked at meanwhile.
constexpr Millis kTakeLimit{5000};
constexpr Millis kTakePoll{100};

}  // namespace

struct ClipboardPastes::State {
  State(platform::Clipboard& c, Clock& k) : clipboard(c), clock(k) {}
  platform::Clipboard& clipboard;
  Clock& clock;
  std::mutex mutex;
  std::uint64_t paste_count = 0;
  bool pending = false;  // a restore waits
  int begun = 0;         // pastes between saved and restore_later or abandon
  std::optional<platform::ClipboardContents> saved;
  bool clear_when_none = true;  // of the pending restore
};

ClipboardPastes::ClipboardPastes(platform::Clipboard& clipboard, Clock& clock,
                                 ThreadStarter start_thread)
    : clipboard_(clipboard),
      start_thread_(std::move(start_thread)),
      state_(std::make_shared<State>(clipboard, clock)) {
  if (!start_thread_) {
    start_thread_ = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  }
}

std::optional<platform::ClipboardContents> ClipboardPastes::saved() {
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->pending || state_->begun > 0) {
      ++state_->begun;
      return state_->saved;
    }
  }
  std::optional<platform::ClipboardContents> now = clipboard_.contents();
  std::lock_guard<std::mutex> hold(state_->mutex);
  // Another paste may have begun while the clipboard was read: its saved contents are the user's.
  if (!state_->pending && state_->begun == 0) state_->saved = std::move(now);
  ++state_->begun;
  return state_->saved;
}

void ClipboardPastes::abandon() {
  std::optional<platform::ClipboardContents> saved;
  bool clear_when_none = true;
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->begun > 0) --state_->begun;
    if (state_->begun > 0) return;
    if (!state_->pending) {
      state_->saved.reset();
      return;
    }
    saved = state_->saved;
    clear_when_none = state_->clear_when_none;
  }
  // A pending restore may have passed while this paste was begun: arm it again.
  restore_later(std::move(saved), clear_when_none);
}

void ClipboardPastes::restore_later(std::optional<platform::ClipboardContents> saved,
                                    bool clear_when_none, std::function<bool()> inserted) {
  std::uint64_t ticket;
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    ticket = ++state_->paste_count;
    if (state_->begun > 0) --state_->begun;
    state_->pending = true;
    state_->saved = std::move(saved);
    state_->clear_when_none = clear_when_none;
  }
  auto restore = [state = state_, ticket, clear_when_none, inserted = std::move(inserted)] {
    try {
      state->clock.sleep_for(kRestoreDelay);
      // Asked outside the lock: it may ask the X server.
      bool kept = false;
      for (Millis waited{0}; inserted && !inserted(); waited += kTakePoll) {
        if (waited >= kTakeLimit) {
          kept = true;
          break;
        }
        state->clock.sleep_for(kTakePoll);
        std::lock_guard<std::mutex> hold(state->mutex);
        if (state->paste_count != ticket) return;  // a newer paste restores instead
      }
      std::optional<platform::ClipboardContents> saved;
      {
        std::lock_guard<std::mutex> hold(state->mutex);
        // A newer paste, or one begun and not yet armed, restores instead.
        if (state->paste_count != ticket || state->begun > 0) return;
        state->pending = false;
        saved = std::move(state->saved);
      }
      if (kept) return;  // the text was not pasted: it stays for the person to paste
      if (saved) {
        state->clipboard.set_contents(std::move(*saved));
      } else if (clear_when_none) {
        state->clipboard.clear();
      }
    } catch (const std::exception&) {
      // Restore failures are dropped.
    }
  };
  try {
    start_thread_(std::move(restore));
  } catch (const std::exception&) {
    // No restore thread: the pasted text stays on the clipboard.
  }
}

void ClipboardPastes::restore_now() {
  std::optional<platform::ClipboardContents> saved;
  bool clear = false;
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (!state_->pending && state_->begun == 0) return;
    saved = state_->saved;
    // A paste still under way has not said what an empty saved text means: leave its text.
    clear = state_->pending && state_->clear_when_none;
    ++state_->paste_count;
    state_->pending = false;
  }
  try {
    if (saved) {
      clipboard_.set_contents(std::move(*saved));
    } else if (clear) {
      clipboard_.clear();
    }
  } catch (const std::exception&) {
    // The process is going: nothing else to do.
  }
}

}  // namespace velq::desktop
