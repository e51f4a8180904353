// Pastes a finished transcript into the window under the pointer (else the remembered one) once
// the shortcut's modifiers are up (no key holds a modifier but a lock; at most about 1.5 s). The
// window in front gets ctrl+v from the clipboard, the user's text put back later; or, when it is a
// terminal (desktop::TextRoutes), the transcript typed as one line, the clipboard untouched.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "desktop/clipboard_pastes.h"
#include "desktop/text_entry.h"
#include "dictation/dictation.h"
#include "platform/input.h"
#include "platform/window_list.h"

namespace velq::dictation {

// The failure when the transcript cannot be put on the clipboard.
inline constexpr std::string_view kClipboardUnavailable =
    "The transcript could not be put on the clipboard.";

// The longest transcript typed into a terminal, in code points (at a few ms a key, a minute).
inline constexpr std::size_t kMaxTypedTranscript = 20'000;

// The transcript as typed into a terminal, where a line feed would run the line: trailing white
// space dropped, each line break (LF, CR or CR LF) a space.
std::string terminal_line(std::string_view text);

// Thread: each paste on a thread of its own; pastes may overlap. All ports outlive it.
class ClipboardPaster final : public Paster {
 public:
  ClipboardPaster(platform::WindowList& windows, platform::Input& input,
                  desktop::ClipboardPastes& pastes, desktop::TextRoutes& routes, Clock& clock)
      : windows_(windows), input_(input), pastes_(pastes), routes_(routes), clock_(clock) {}

  Result<void> paste_into_target(std::optional<NativeWindow> target,
                                 const std::string& text) override;

 private:
  void wait_for_modifiers();
  std::optional<NativeWindow> choose_target(std::optional<NativeWindow> remembered);
  void bring_to_front(NativeWindow window);

  platform::WindowList& windows_;
  platform::Input& input_;
  desktop::ClipboardPastes& pastes_;
  desktop::TextRoutes& routes_;
  Clock& clock_;
};

}  // namespace velq::dictation
