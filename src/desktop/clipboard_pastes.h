// The save-and-restore around clipboard pastes, one for the process: the act tool's pastes and
// the dictation's share it, so a paste never saves another paste's text as the user's.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "platform/clipboard.h"

namespace velq::desktop {

// Starts a short-lived thread that runs the task; tests run the task themselves.
using ThreadStarter = std::function<void(std::function<void()>)>;

// Thread: any. The clipboard and the clock outlive every restore thread.
class ClipboardPastes {
 public:
  ClipboardPastes(platform::Clipboard& clipboard, Clock& clock, ThreadStarter start_thread = {});

  platform::Clipboard& clipboard() { return clipboard_; }

  // What a paste about to begin is to put back: the contents that a pending restore still
  // holds (the clipboard then shows an earlier paste, not the user's), else every format the
  // clipboard holds now; none when it is empty. Counts the paste as begun until its
  // restore_later or abandon, and pastes that begin meanwhile are given the same contents.
  std::optional<platform::ClipboardContents> saved();

  // Ends a begun paste that put nothing on the clipboard and restores nothing.
  void abandon();

  // After the paste key: takes the next ticket (paste_count) and starts a thread that, 0.6 s
  // later and only when no newer paste has begun by then, puts `saved` back or, when none,
  // empties the clipboard (leaves the pasted text there when `clear_when_none` is false).
  // When `inserted` is given, the restore waits up to 5 s more while it says false; a target
  // that never took the text leaves it on the clipboard instead, so it is not lost. Failures
  // are dropped.
  void restore_later(std::optional<platform::ClipboardContents> saved, bool clear_when_none = true,
                     std::function<bool()> inserted = {});

  // Before the process goes (quit, restart, SIGTERM): puts the user's contents back now when a
  // restore waits, or a paste has begun, so a clipboard manager is handed the user's and not a
  // pasted text. The waiting restore threads then do nothing.
  void restore_now();

 private:
  struct State;

  platform::Clipboard& clipboard_;
  ThreadStarter start_thread_;
  std::shared_ptr<State> state_;
};

}  // namespace velq::desktop
