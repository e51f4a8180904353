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
  std::optional<std::string> saved;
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
    if (state_->pending) return state_->saved;
  }
  return clipboard_.text();
}

void ClipboardPastes::restore_later(std::optional<std::string> saved, bool clear_when_none) {
  std::uint64_t ticket;
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    ticket = ++state_->paste_count;
    state_->pending = true;
    state_->saved = std::move(saved);
  }
  auto restore = [state = state_, ticket, clear_when_none] {
    try {
      state->clock.sleep_for(kRestoreDelay);
      std::optional<std::string> text;
      {
        std::lock_guard<std::mutex> hold(state->mutex);
        if (state->paste_count != ticket) return;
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

}  // namespace velq::desktop
