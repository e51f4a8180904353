// The dictation state machine: beginning, stopping and cancelling a dictation, hands-free
// listening, the transcript's paste and undo, shortcut recording, and the push-to-talk loop that
// drives the same state from the keyboard hook.
// Lock order: handsfree before dictation; dictation before channel, undo_target and the
// application's settings; no path takes handsfree while holding dictation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"
#include "desktop/desktop.h"
#include "dictation/dictation.h"

namespace velq::dictation {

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
  std::uint64_t finishings = 0;  // Finishing phases entered, so a late bound ends only its own
};

// The answer channel of a pending shortcut recording.
using ShortcutWaiter = Channel<std::vector<std::string>>::Sender;

// The dictation's records, each with its own lock (see the lock order above).
struct DictationRecords {
  Guarded<DictationState> dictation;
  Guarded<std::shared_ptr<PageChannel>> channel;
  Guarded<std::optional<CaptureHandle>> handsfree;
  Guarded<std::optional<ShortcutWaiter>> shortcut_waiter;
  Guarded<std::optional<NativeWindow>> undo_target;
};

// Sends the record's compact text (keys in byte order) on the bar channel; dropped when no
// channel is registered. Any thread; takes the `channel` lock.
void send_channel_event(DictationRecords& records, const Json& record);

// Releases the capture's control sender, then waits for its end report until 500 ms after the
// call; a capture that does not report in time is not waited for further.
void end_recording(CaptureHandle handle);

// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

// How long the back end waits in Finishing for `finish`: the page's own 30 s wait for the
// transcript and a margin. A dictation still finishing then is cancelled.
inline constexpr Millis kFinishingLimit{35'000};
// The longest transcript that `finish` and `undo_paste` paste, in code points.
inline constexpr std::size_t kMaxTranscript = 20'000;
inline constexpr std::string_view kTranscriptTooLong = "The transcript is too long to paste.";

// What the dictation drives and what it asks of the application around it.
struct DictationParts {
  DictationRecords& records;
  desktop::Desktop& desktop;
  KeyboardHook& keys;
  Microphones& microphones;
  Paster& paster;
  Clock& clock;
  // Any thread: runs `body` on a new detached thread.
  std::function<void(std::function<void()> body)> start_thread;
  // Any thread (under the `dictation` lock): the microphone setting; none: the default input.
  std::function<std::optional<std::string>()> microphone;
  // Any thread: places the bar window; shows or hides the tasks window; shows the hub.
  std::function<void()> place_bar;
  std::function<void(bool shown)> show_tasks_window;
  std::function<void()> show_hub;
};

class DictationControl {
 public:
  enum class Mode { kHold, kFree };

  explicit DictationControl(DictationParts parts) : p_(std::move(parts)) {}

  // Any thread (main thread for the commands, the push-to-talk thread for the loop).
  void begin_dictation(Mode mode);
  void stop_dictation();
  void cancel_dictation();

  // The commands' bodies; main thread unless noted. A new channel cancels a dictation in
  // progress (its page is gone); a transcript over kMaxTranscript is not pasted and the page
  // is sent an error record.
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
  void on_key_event(const KeyEvent& event);
  // Thread body of the push-to-talk loop: reads events until every sender is gone.
  void run_push_to_talk(Channel<KeyEvent>::Receiver events);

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
  // Cancels the dictation when it is still in the Finishing phase `finishing` once
  // kFinishingLimit has passed (on a thread of its own).
  void bound_finishing(std::uint64_t finishing);

  DictationParts p_;
};

}  // namespace velq::dictation
