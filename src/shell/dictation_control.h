// The dictation state machine on the main state: beginning, stopping and cancelling a dictation,
// hands-free listening, the transcript's paste and undo, shortcut recording, and the
// push-to-talk loop that drives the same state from the keyboard hook.
// Lock order: handsfree before dictation; dictation before channel, undo_target and settings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "desktop/desktop.h"
#include "dictation/dictation.h"
#include "framework/app_windows.h"
#include "shell/placement.h"
#include "shell/velq.h"

namespace velq::shell {

// Sends the record's compact text (keys in byte order) on the bar channel; dropped when no
// channel is registered. Any thread; takes the `channel` lock.
void send_channel_event(Velq& velq, const Json& record);

// Releases the capture's control sender, then waits for its end report until 500 ms after the
// call; a capture that does not report in time is not waited for further.
void end_recording(CaptureHandle handle);

// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

struct DictationParts {
  framework::AppWindows& app;
  Velq& velq;
  Overlays& overlays;
  desktop::Desktop& desktop;
  dictation::KeyboardHook& keys;
  dictation::Microphones& microphones;
  dictation::Paster& paster;
  Clock& clock;
};

class DictationControl {
 public:
  enum class Mode { kHold, kFree };

  explicit DictationControl(DictationParts parts) : p_(parts) {}

  // Any thread (main thread for the commands, the push-to-talk thread for the loop).
  void begin_dictation(Mode mode);
  void stop_dictation();
  void cancel_dictation();

  // The commands' bodies; main thread unless noted.
  void listen(std::shared_ptr<PageChannel> channel);
  void press(std::string_view action);
  void finish(const std::optional<std::string>& text);
  void automate(bool on);
  void undo();
  void undo_paste(const std::optional<std::string>& text);
  // Task thread. The next recorded combination, or "channel closed" when a later call replaced
  // this one.
  Result<std::vector<std::string>> record_shortcut();

  // One key event of the push-to-talk loop.
  void on_key_event(const dictation::KeyEvent& event);
  // Thread body of the push-to-talk loop: reads events until every sender is gone.
  void run_push_to_talk(Channel<dictation::KeyEvent>::Receiver events);

 private:
  struct Started {
    std::optional<CaptureHandle> handle;  // set on success
    std::string failure;
  };
  // Starts a capture thread and waits, without a time limit, for its start report.
  Started start_capture(std::optional<std::string> mode, std::shared_ptr<PageChannel> channel);
  // Ends a running hands-free capture for a dictation; `slot` is the locked `handsfree`.
  void end_handsfree_for_dictation(std::optional<CaptureHandle>& slot);
  void stop_locked(DictationState& state);
  void cancel_locked(DictationState& state);
  void start_paste(std::optional<NativeWindow> target, std::string text);

  DictationParts p_;
};

}  // namespace velq::shell
