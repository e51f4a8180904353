// The dictation subsystem's parts: the keyboard hook with its shortcut table and recording, the
// microphones and their capture threads, and the paste. The state machine that drives them is
// in dictation/control.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "desktop/desktop.h"
#include "framework/call.h"
#include "platform/keyboard_hook.h"

namespace velq::dictation {

using desktop::NativeWindow;

// The page channel that the bar page registers with `listen`; records and audio keep the order
// in which they are sent.
using framework::PageChannel;

// True while a dictation records or finishes; written under the `dictation` lock, read without
// a lock by the keyboard hook.
inline std::atomic<bool> dictation_active{false};

// One message from the keyboard hook to the push-to-talk loop.
struct KeyEvent {
  enum class Kind { kPressed, kReleased, kEscape, kOtherKey, kRecorded };
  Kind kind = Kind::kPressed;
  std::vector<std::string> keys;  // kRecorded only: the recorded key names
};

class KeyboardHook {
 public:
  virtual ~KeyboardHook() = default;
  // Any thread. Replaces the shortcut table (one entry per non-empty list) and forgets a held
  // shortcut; applies from the next key event.
  virtual void set_shortcuts(const std::vector<std::vector<std::string>>& lists) = 0;
  // Thread body, started once. Sends key events on `events` for the life of the process; when
  // the hook cannot be installed it writes "keyboard hook: {}" to standard error and returns.
  virtual void run(Channel<KeyEvent>::Sender events) = 0;
  // Any thread. The next complete key combination is sent as a kRecorded event; false when this
  // hook cannot record keys at all, so nothing will ever be sent.
  virtual bool record_next() = 0;
};

// The start report of a capture thread: none once the stream runs, or the failure text.
using StartReport = std::optional<std::string>;

// What a capture thread is given. It ends when every sender of `control` is gone, then reports
// its end on `ended`.
struct CaptureArgs {
  std::optional<std::string> microphone;  // exact device name; none: the default input
  std::shared_ptr<PageChannel> channel;   // the bar channel at the start
  std::shared_ptr<Channel<bool>::Receiver> control;
  Channel<bool>::Sender ended;
  Channel<StartReport>::Sender report;
};

class Microphones {
 public:
  virtual ~Microphones() = default;
  // Any thread. The names of the input devices, in the audio layer's order.
  virtual Result<std::vector<std::string>> input_device_names() = 0;
  // Thread bodies. A dictation capture sends {"kind":"start","mode","rate"} and the audio
  // frames; a hands-free capture sends {"kind":"automate","on":true,"rate"} and the gated audio.
  virtual void capture_dictation(CaptureArgs args, std::string mode) = 0;
  virtual void capture_handsfree(CaptureArgs args) = 0;
};

class Paster {
 public:
  virtual ~Paster() = default;
  // Paste thread. Pastes into the window under the pointer when it belongs to another process,
  // else into `target`, and puts the clipboard back 0.6 s later; the error text on failure.
  virtual Result<void> paste_into_target(std::optional<NativeWindow> target,
                                         const std::string& text) = 0;
};

// A transcript over a bound: of the commands, or of what is typed into a terminal.
inline constexpr std::string_view kTranscriptTooLong = "The transcript is too long to paste.";
// The failure text of a capture without any input device.
inline constexpr std::string_view kNoMicrophone =
    "No microphone was found. Plug one in and try again.";

}  // namespace velq::dictation

namespace velq::platform {
class Input;
class WindowList;
}  // namespace velq::platform

namespace velq::desktop {
class ClipboardPastes;
class TextRoutes;
}

namespace velq::dictation {

// The dictation parts of this build. The hook passes our own injected keys through (the
// ledger) and masks menu keys through `input`, which outlives it.
// `source` makes the desktop's keyboard source on the hook thread.
std::unique_ptr<KeyboardHook> make_keyboard_hook(
    platform::Input& input,
    std::function<std::unique_ptr<platform::KeyboardSource>()> source = platform::make_keyboard_source);
std::unique_ptr<Microphones> make_microphones();
// The paste goes through the process's one clipboard save-and-restore and asks the one text
// route, both shared with the act tool.
std::unique_ptr<Paster> make_paster(platform::WindowList& windows, platform::Input& input,
                                    desktop::ClipboardPastes& pastes,
                                    desktop::TextRoutes& routes);

}  // namespace velq::dictation
