#include "desktop/clipboard_pastes.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace velq::desktop {
namespace {

constexpr Millis kRestoreDelay{600};

}  // namespace

struct ClipboardPastes::State {
  State(platform::Clipboard& c, Clock& k) : clipboard(c), clock(k) {}
  platform::Clipboard& clipboard;
  Clock& clock;
  std::mutex mutex;
  std::uint64_t paste_count = 0;
  bool pending = false;  // a restore waits
  int begun = 0;         // pastes between saved_text and restore_later or abandon
  std::optional<std::string> saved;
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

std::optional<std::string> ClipboardPastes::saved_text() {
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->pending || state_->begun > 0) {
      ++state_->begun;
      return state_->saved;
    }
  }
  std::optional<std::string> now = clipboard_.text();
  std::lock_guard<std::mutex> hold(state_->mutex);
  // Another paste may have begun while the clipboard was read: its saved text is the user's.
  if (!state_->pending && state_->begun == 0) state_->saved = std::move(now);
  ++state_->begun;
  return state_->saved;
}

void ClipboardPastes::abandon() {
  std::optional<std::string> saved;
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

void ClipboardPastes::restore_later(std::optional<std::string> saved, bool clear_when_none) {
  std::uint64_t ticket;
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    ticket = ++state_->paste_count;
    if (state_->begun > 0) --state_->begun;
    state_->pending = true;
    state_->saved = std::move(saved);
    state_->clear_when_none = clear_when_none;
  }
  auto restore = [state = state_, ticket, clear_when_none] {
    try {
      state->clock.sleep_for(kRestoreDelay);
      std::optional<std::string> text;
      {
        std::lock_guard<std::mutex> hold(state->mutex);
        // A newer paste, or one begun and not yet armed, restores instead.
        if (state->paste_count != ticket || state->begun > 0) return;
        state->pending = false;
        text = std::move(state->saved);
      }
      if (text) {
        state->clipboard.set_text(std::move(*text));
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
  std::optional<std::string> text;
  bool clear = false;
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (!state_->pending && state_->begun == 0) return;
    text = state_->saved;
    // A paste still under way has not said what an empty saved text means: leave its text.
    clear = state_->pending && state_->clear_when_none;
    ++state_->paste_count;
    state_->pending = false;
  }
  try {
    if (text) {
      clipboard_.set_text(std::move(*text));
    } else if (clear) {
      clipboard_.clear();
    }
  } catch (const std::exception&) {
    // The process is going: nothing else to do.
  }
}

}  // namespace velq::desktop
