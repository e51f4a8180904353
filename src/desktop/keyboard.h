// Keyboard and clipboard input into other applications: key combinations, the focus wait, and
// pasting text through the clipboard (put back afterwards) or by typing it.
// Thread: the calling worker (the act tool's or the dictation's); calls block while they pause.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "desktop/clipboard_pastes.h"
#include "desktop/text_entry.h"
#include "platform/input.h"
#include "platform/window_list.h"

namespace velq::desktop {

using platform::VirtualKey;
using platform::WindowId;

// The virtual key of one piece of a combination (already lower-cased and trimmed), or none.
std::optional<VirtualKey> key_name_to_vk(std::string_view piece);

class Keyboard {
 public:
  Keyboard(platform::WindowList& windows, platform::Input& input, ClipboardPastes& pastes,
           TextRoutes& routes, Clock& clock);

  // Presses the combination ("ctrl+shift+t"); none on success, else
  // "{} is not a key combination." with the text as passed, or the input's error when the
  // keyboard's controls do not let it be pressed.
  std::optional<std::string> send_keys(std::string_view combination);

  // The window inside `window` that has the keyboard focus, waiting up to 600 ms for one; 0 when
  // none. Always pauses 40 ms after the wait.
  WindowId focused_control(WindowId window);

  // No cross-process edit control exists on X: always false, so the caller pastes.
  bool insert_into_edit(WindowId control, std::string_view text);

  // Sends the text to the window in front: through the clipboard and its paste keys when
  // `allow_clipboard`, the text has at least 3 characters, no line feed, and the window in front
  // is pasted into (TextRoutes); else typed. The clipboard, every format of it, is put back
  // 0.6 s after the last of quick pastes.
  // Answers the error when the text could not be typed whole (see desktop::type_text).
  std::optional<std::string> paste_text(std::string_view text, bool allow_clipboard);

  // Types the text one UTF-16 unit at a time (3 ms each); a line feed is Enter, a carriage
  // return nothing. The error as desktop::type_text answers it.
  std::optional<std::string> type_text(std::string_view text);

 private:
  platform::WindowList& windows_;
  platform::Input& input_;
  ClipboardPastes& pastes_;
  TextRoutes& routes_;
  Clock& clock_;
};

}  // namespace velq::desktop
