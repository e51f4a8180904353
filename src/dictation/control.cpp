#include "dictation/control.h"

#include <chrono>

#include "base/text.h"
#include "base/utf8.h"

namespace velq::dictation {
namespace {

constexpr std::string_view kMicDidNotOpen = "The microphone did not open.";

Json error_record(const std::string& message) {
  return Json{{"kind", "error"}, {"message", message}};
}

}  // namespace

void send_channel_event(DictationRecords& records, const Json& record) {
  auto channel = records.channel.lock();
  if (*channel) (*channel)->send_text(to_json_text(record));
}

void end_recording(CaptureHandle handle) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  handle.stop = {};
  if (!handle.links) return;
  auto& ended = *handle.links->ended;
  while (!ended.senders_gone()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    if (ended.recv_for(left)) break;
  }
}

bool is_blank(std::string_view text) { return trim_white(utf8_lossy(text)).empty(); }

DictationControl::Started DictationControl::start_capture(std::optional<std::string> mode,
                                                          std::shared_ptr<PageChannel> channel) {
  auto links = std::make_shared<CaptureLinks>();
  Channel<bool>::Sender stop;  // after `links`, so it is released first
  auto args = std::make_shared<CaptureArgs>();
  {
    auto [control_sender, control] = Channel<bool>::make();
    auto [ended_sender, ended] = Channel<bool>::make();
    auto [report_sender, report] = Channel<StartReport>::make();
    stop = std::move(control_sender);
    links->control = std::make_shared<Channel<bool>::Receiver>(std::move(control));
    links->ended = std::make_shared<Channel<bool>::Receiver>(std::move(ended));
    links->report = std::make_shared<Channel<StartReport>::Receiver>(std::move(report));
    *args = CaptureArgs{p_.microphone(), std::move(channel), links->control,
                        std::move(ended_sender), std::move(report_sender)};
  }
  auto& microphones = p_.microphones;
  // The thread's copy of `links` is released only after the body has dropped its senders.
  p_.start_thread([&microphones, args, links, mode = std::move(mode)]() mutable {
    CaptureArgs mine = std::move(*args);
    args.reset();
    if (mode) {
      microphones.capture_dictation(std::move(mine), *mode);
    } else {
      microphones.capture_handsfree(std::move(mine));
    }
  });
  auto answer = links->report->recv();
  if (!answer) return {std::nullopt, std::string(kMicDidNotOpen)};
  if (*answer) return {std::nullopt, **answer};
  return {CaptureHandle{links, std::move(stop)}, {}};
}

void DictationControl::end_handsfree_for_dictation(std::optional<CaptureHandle>& slot) {
  if (auto running = std::exchange(slot, std::nullopt)) {
    end_recording(std::move(*running));
    p_.show_tasks_window(false);
    p_.start_thread([&desktop = p_.desktop] { desktop.stop_drivers_in_range(); });
    send_channel_event(p_.records, Json{{"kind", "automate"}, {"on", false}});
  }
}

void DictationControl::begin_dictation(Mode mode) {
  p_.place_bar();
  // `handsfree` stays locked until the phase is set, so an `automate` cannot start a
  // hands-free capture between the end of the old one and the start of the dictation.
  auto handsfree = p_.records.handsfree.lock();
  end_handsfree_for_dictation(*handsfree);
  auto state = p_.records.dictation.lock();
  const auto channel = p_.records.channel.copy();
  if (!channel || state->phase != DictationPhase::kIdle) return;
  p_.records.undo_target.set(std::nullopt);
  const auto front = p_.desktop.foreground_window();
  const std::string mode_text = mode == Mode::kHold ? "hold" : "free";
  send_channel_event(p_.records, Json{{"kind", "begin"}, {"mode", mode_text}});
  Started started = start_capture(mode_text, channel);
  if (!started.handle) {
    send_channel_event(p_.records, error_record(started.failure));
    return;
  }
  state->target = front;
  state->capture = std::move(started.handle);
  state->started = p_.clock.steady_now();
  state->phase = mode == Mode::kHold ? DictationPhase::kHold : DictationPhase::kFree;
  dictation_active = true;
}

void DictationControl::stop_locked(DictationState& state) {
  if (state.phase != DictationPhase::kHold && state.phase != DictationPhase::kFree) return;
  if (auto capture = std::exchange(state.capture, std::nullopt)) end_recording(std::move(*capture));
  state.phase = DictationPhase::kFinishing;
  dictation_active = true;
  send_channel_event(p_.records, Json{{"kind", "stop"}});
  bound_finishing(++state.finishings);
}

void DictationControl::bound_finishing(std::uint64_t finishing) {
  p_.start_thread([this, finishing] {
    p_.clock.sleep_for(kFinishingLimit);
    auto state = p_.records.dictation.lock();
    // A page that crashed or hung never calls `finish`: Esc would stay held and the shortcut
    // dead.
    if (state->phase == DictationPhase::kFinishing && state->finishings == finishing) {
      cancel_locked(*state);
    }
  });
}

void DictationControl::cancel_locked(DictationState& state) {
  if (state.phase == DictationPhase::kIdle) return;
  if (auto capture = std::exchange(state.capture, std::nullopt)) end_recording(std::move(*capture));
  state.phase = DictationPhase::kIdle;
  dictation_active = false;
  send_channel_event(p_.records, Json{{"kind", "cancel"}});
}

void DictationControl::stop_dictation() {
  auto state = p_.records.dictation.lock();
  stop_locked(*state);
}

void DictationControl::cancel_dictation() {
  auto state = p_.records.dictation.lock();
  cancel_locked(*state);
}

void DictationControl::listen(std::shared_ptr<PageChannel> channel) {
  {
    // The page that ran the dictation is gone (a crash or a reload): nothing will finish it.
    auto state = p_.records.dictation.lock();
    cancel_locked(*state);
  }
  p_.records.channel.set(std::move(channel));
}

void DictationControl::press(std::string_view action) {
  if (action == "start") {
    begin_dictation(Mode::kFree);
  } else if (action == "stop") {
    stop_dictation();
  } else if (action == "cancel") {
    cancel_dictation();
  } else if (action == "hub") {
    p_.show_hub();
  }
}

void DictationControl::start_paste(std::optional<NativeWindow> target, std::string text) {
  if (code_points(text).size() > kMaxTranscript) {
    send_channel_event(p_.records, error_record(std::string(kTranscriptTooLong)));
    return;
  }
  p_.start_thread([this, target, text = std::move(text)] {
    if (auto pasted = p_.paster.paste_into_target(target, text); !pasted) {
      send_channel_event(p_.records, error_record(pasted.error()));
    }
  });
}

void DictationControl::finish(const std::optional<std::string>& text) {
  std::optional<NativeWindow> target;
  bool was_finishing = false;
  {
    auto state = p_.records.dictation.lock();
    if (state->phase == DictationPhase::kFinishing) {
      was_finishing = true;
      state->phase = DictationPhase::kIdle;
      dictation_active = false;
      target = std::exchange(state->target, std::nullopt);
    }
  }
  if (was_finishing && text && !is_blank(*text) && target) start_paste(target, *text);
}

void DictationControl::automate(bool on) {
  auto handsfree = p_.records.handsfree.lock();
  if (!on) {
    if (auto running = std::exchange(*handsfree, std::nullopt)) {
      end_recording(std::move(*running));
      p_.start_thread([&desktop = p_.desktop] { desktop.stop_drivers_in_range(); });
    }
    p_.show_tasks_window(false);
    return;
  }
  if (*handsfree) return;
  if (p_.records.dictation.lock()->phase != DictationPhase::kIdle) return;
  auto channel = p_.records.channel.copy();
  if (!channel) return;
  Started started = start_capture(std::nullopt, channel);
  if (!started.handle) {
    send_channel_event(p_.records, error_record(started.failure));
    return;
  }
  *handsfree = std::move(started.handle);
  p_.show_tasks_window(true);
}

void DictationControl::undo() {
  std::optional<NativeWindow> target;
  {
    auto state = p_.records.dictation.lock();
    if (state->phase != DictationPhase::kIdle) return;
    target = std::exchange(state->target, std::nullopt);
  }
  p_.records.undo_target.set(target);
}

void DictationControl::undo_paste(const std::optional<std::string>& text) {
  const auto window = p_.records.undo_target.take();
  if (text && !is_blank(*text) && window) start_paste(window, *text);
}

Result<std::vector<std::string>> DictationControl::record_shortcut() {
  auto [sender, receiver] = Channel<std::vector<std::string>>::make();
  p_.records.shortcut_waiter.set(std::move(sender));
  // A hook that cannot record releases the waiter at once, so the call ends "channel closed"
  // instead of waiting forever.
  if (!p_.keys.record_next()) p_.records.shortcut_waiter.take();
  if (auto keys = receiver.recv()) {
    // The sender is dropped right after its one send; wait for that, so that the channel's last
    // owner is this receiver and never the sender.
    (void)receiver.recv();
    return std::move(*keys);
  }
  return unexpected("channel closed");
}

void DictationControl::on_key_event(const KeyEvent& event) {
  using Kind = KeyEvent::Kind;
  if (event.kind == Kind::kRecorded) {
    if (auto waiter = p_.records.shortcut_waiter.take()) waiter->send(event.keys);
    return;
  }
  if (event.kind == Kind::kPressed) {
    DictationPhase phase = p_.records.dictation.lock()->phase;
    if (phase == DictationPhase::kIdle) begin_dictation(Mode::kHold);
    if (phase == DictationPhase::kFree) stop_dictation();
    return;
  }
  auto state = p_.records.dictation.lock();
  const auto held = p_.clock.steady_now() - state->started;
  switch (event.kind) {
    case Kind::kReleased:
      if (state->phase != DictationPhase::kHold) break;
      if (held >= Millis(300)) {
        stop_locked(*state);
      } else {
        state->phase = DictationPhase::kFree;
        dictation_active = true;
        send_channel_event(p_.records, Json{{"kind", "mode"}, {"mode", "free"}});
      }
      break;
    case Kind::kEscape:
      cancel_locked(*state);
      break;
    case Kind::kOtherKey:
      if (state->phase == DictationPhase::kHold && held < Millis(500)) cancel_locked(*state);
      break;
    default:
      break;
  }
}

void DictationControl::run_push_to_talk(Channel<KeyEvent>::Receiver events) {
  while (auto event = events.recv()) on_key_event(*event);
}

}  // namespace velq::dictation
