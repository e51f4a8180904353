// The keyboard hook: keeps the keys held, recognises the shortcuts, Esc during a dictation and
// stray keys, records shortcuts, and tells the push-to-talk loop on the key-event channel.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "dictation/dictation.h"
#include "dictation/keys.h"
#include "platform/keyboard_hook.h"

namespace velq::dictation {

// What the hook logic asks of its surroundings; called on the hook thread, under the hook's lock.
struct HookPorts {
  Clock& clock;
  // True when a key of this virtual-key code is physically down now.
  std::function<bool(std::uint32_t code)> key_down;
  // True when an injected event is the head of our own injected-input ledger (and takes it off).
  std::function<bool(std::uint32_t keycode, bool down)> consume_injected;
  // Taps a key that nothing is bound to, so that a released Win or Alt opens no menu.
  std::function<void()> mask_menu_key;
  std::function<void(KeyEvent)> send;
};

// The hook's state and its rules for one key event. Thread: any for the setters, the hook
// thread for on_key; one lock guards the whole state.
class HookCore {
 public:
  explicit HookCore(HookPorts ports) : ports_(std::move(ports)) {}

  // Installs the table built from the lists and forgets the held shortcut (no kReleased).
  void set_shortcuts(const std::vector<std::vector<std::string>>& lists);
  // Arms a recording afresh: the combination recorded so far is discarded.
  void arm_recording();
  bool recording_armed();
  std::optional<std::size_t> held();
  // One key event; true when it is to be kept from other programs.
  bool on_key(const platform::RawKey& key);

 private:
  bool key_down_step(const std::string& name);
  bool key_up_step(const std::string& name);
  void drop_stale_modifiers(const std::string& name);

  HookPorts ports_;
  std::mutex mutex_;
  std::optional<std::size_t> held_;
  std::optional<KeySet> recording_;
  std::vector<KeySet> table_;
  std::map<std::string, SteadyTime> pressed_;
};

// The keyboard hook over the desktop's keyboard source.
class SystemKeyboardHook final : public KeyboardHook {
 public:
  using SourceFactory = std::function<std::unique_ptr<platform::KeyboardSource>()>;
  // `consume_injected` and `mask_menu_key` reach our own key injector; none: no ledger, no mask.
  SystemKeyboardHook(SourceFactory factory, Clock& clock,
                     std::function<bool(std::uint32_t, bool)> consume_injected = {},
                     std::function<void()> mask_menu_key = {});

  void set_shortcuts(const std::vector<std::vector<std::string>>& lists) override;
  void run(Channel<KeyEvent>::Sender events) override;
  bool record_next() override;

 private:
  SourceFactory factory_;
  Channel<KeyEvent>::Sender events_;  // set by run before the first event
  platform::KeyboardSource* source_ = nullptr;  // hook thread only
  // The shortcuts' chords for the source, handed over on the hook thread when they change.
  std::mutex chords_mutex_;
  std::optional<std::vector<std::vector<std::uint32_t>>> pending_chords_;
  std::atomic<bool> failed_{false};
  HookCore core_;
};

}  // namespace velq::dictation
