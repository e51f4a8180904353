#include "dictation/hook.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace velq::dictation {
namespace {

struct ModifierKey {
  const char* name;
  std::initializer_list<std::uint32_t> codes;
};
const ModifierKey kModifierKeys[] = {
    {"Shift", {16}}, {"Ctrl", {17}}, {"Alt", {18}}, {"Win", {91, 92}}};

constexpr auto kIdlePoll = Millis(20);

}  // namespace

void HookCore::set_shortcuts(const std::vector<std::vector<std::string>>& lists) {
  auto table = parse_shortcuts(lists);
  std::lock_guard<std::mutex> hold(mutex_);
  table_ = std::move(table);
  held_.reset();
}

void HookCore::arm_recording() {
  std::lock_guard<std::mutex> hold(mutex_);
  recording_ = KeySet{};
}

bool HookCore::recording_armed() {
  std::lock_guard<std::mutex> hold(mutex_);
  return recording_.has_value();
}

std::optional<std::size_t> HookCore::held() {
  std::lock_guard<std::mutex> hold(mutex_);
  return held_;
}

bool HookCore::on_key(const platform::RawKey& key) {
  if (key.injected && ports_.consume_injected && ports_.consume_injected(key.keycode, key.down)) {
    return false;
  }
  const std::string name = key_name(key.code);
  std::lock_guard<std::mutex> hold(mutex_);
  return key.down ? key_down_step(name) : key_up_step(name);
}

void HookCore::drop_stale_modifiers(const std::string& name) {
  const SteadyTime now = ports_.clock.steady_now();
  for (auto it = pressed_.begin(); it != pressed_.end();) {
    const auto modifier = std::find_if(std::begin(kModifierKeys), std::end(kModifierKeys),
                                       [&](const ModifierKey& m) { return it->first == m.name; });
    const bool stale =
        it->first != name && modifier != std::end(kModifierKeys) &&
        now - it->second >= std::chrono::seconds(1) &&
        std::none_of(modifier->codes.begin(), modifier->codes.end(),
                     [&](std::uint32_t code) { return ports_.key_down && ports_.key_down(code); });
    it = stale ? pressed_.erase(it) : std::next(it);
  }
}

bool HookCore::key_down_step(const std::string& name) {
  drop_stale_modifiers(name);
  const bool repeat = pressed_.contains(name);
  if (!repeat) pressed_.emplace(name, ports_.clock.steady_now());
  KeySet current;
  for (const auto& entry : pressed_) current.insert(current.end(), entry.first);

  if (recording_) {
    if (name != "Esc" && current.size() >= recording_->size()) recording_ = std::move(current);
    return true;
  }
  if (name == "Esc" && dictation_active) {
    ports_.send(KeyEvent{KeyEvent::Kind::kEscape, {}});
    return true;
  }
  if (repeat) return false;
  const auto match = std::find(table_.begin(), table_.end(), current);
  if (match != table_.end()) {
    held_ = static_cast<std::size_t>(match - table_.begin());
    ports_.send(KeyEvent{KeyEvent::Kind::kPressed, {}});
    if ((match->contains("Win") || match->contains("Alt")) && ports_.mask_menu_key) {
      ports_.mask_menu_key();
    }
  } else if (held_) {
    ports_.send(KeyEvent{KeyEvent::Kind::kOtherKey, {}});
  }
  return false;
}

bool HookCore::key_up_step(const std::string& name) {
  pressed_.erase(name);
  if (recording_) {
    if (pressed_.empty()) {
      ports_.send(KeyEvent{KeyEvent::Kind::kRecorded, key_list(*recording_)});
      recording_.reset();
    }
    return true;
  }
  if (held_ && table_[*held_].contains(name)) {
    held_.reset();
    ports_.send(KeyEvent{KeyEvent::Kind::kReleased, {}});
  }
  return false;
}

SystemKeyboardHook::SystemKeyboardHook(SourceFactory factory, Clock& clock,
                                       std::function<bool(std::uint32_t, bool)> consume_injected,
                                       std::function<void()> mask_menu_key)
    : factory_(std::move(factory)),
      core_(HookPorts{clock,
                      [this](std::uint32_t code) { return source_ && source_->key_down(code); },
                      std::move(consume_injected), std::move(mask_menu_key),
                      [this](KeyEvent event) { events_.send(std::move(event)); }}) {}

void SystemKeyboardHook::set_shortcuts(const std::vector<std::vector<std::string>>& lists) {
  core_.set_shortcuts(lists);
  std::vector<std::vector<std::uint32_t>> chords;
  for (const auto& keys : parse_shortcuts(lists)) {
    std::vector<std::uint32_t> chord;
    for (const auto& name : keys) {
      if (const auto code = key_code(name)) chord.push_back(*code);
    }
    // A chord with a name no key has can never be pressed.
    if (chord.size() == keys.size()) chords.push_back(std::move(chord));
  }
  std::lock_guard<std::mutex> hold(chords_mutex_);
  pending_chords_ = std::move(chords);
}

bool SystemKeyboardHook::record_next() {
  if (failed_) return false;
  core_.arm_recording();
  return true;
}

void SystemKeyboardHook::run(Channel<KeyEvent>::Sender events) {
  events_ = std::move(events);
  auto source = factory_();
  if (auto opened = source->open(); !opened) {
    failed_ = true;
    std::fprintf(stderr, "keyboard hook: %s\n", opened.error().c_str());
    return;
  }
  source_ = source.get();
  for (;;) {
    {
      std::optional<std::vector<std::vector<std::uint32_t>>> chords;
      {
        std::lock_guard<std::mutex> hold(chords_mutex_);
        chords.swap(pending_chords_);
      }
      if (chords) source->watch_chords(*chords);
    }
    if (auto key = source->next(kIdlePoll)) core_.on_key(*key);
    // Swallowing is a hold on the keys, so it follows the state rather than each event.
    const bool recording = core_.recording_armed();
    source->hold_keys(dictation_active && !recording, recording);
  }
}

}  // namespace velq::dictation
