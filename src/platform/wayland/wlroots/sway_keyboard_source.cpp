// Bindings carry a tag of this process ("nop velq-keys PID down N") so that two instances, or
// a binding left by one that crashed, never answer for each other; they are removed when the
// chords change and when the source ends.
#include "platform/wayland/wlroots/sway_keyboard_source.h"

#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "platform/wayland/wlroots/sway_ipc.h"
#include "platform/wayland/wlroots/wlr_keymap.h"

namespace velq::platform {
namespace {

constexpr std::uint32_t kEsc = 27;

const char* modifier_name(std::uint32_t code) {
  switch (code) {
    case 16:
    case 160:
    case 161:
      return "Shift";
    case 17:
    case 162:
    case 163:
      return "Ctrl";
    case 18:
    case 164:
    case 165:
      return "Mod1";
    case 91:
    case 92:
      return "Mod4";
  }
  return nullptr;
}

const char* modifier_key_name(std::uint32_t code) {
  switch (code) {
    case 16:
    case 160:
    case 161:
      return "Shift_L";
    case 17:
    case 162:
    case 163:
      return "Control_L";
    case 18:
    case 164:
    case 165:
      return "Alt_L";
    case 91:
    case 92:
      return "Super_L";
  }
  return nullptr;
}

// The family a code stands for in key_down: 16, 17, 18 for either side, 91 for either Win key.
std::uint32_t family(std::uint32_t code) {
  switch (code) {
    case 160:
    case 161:
      return 16;
    case 162:
    case 163:
      return 17;
    case 164:
    case 165:
      return 18;
    case 92:
      return 91;
  }
  return code;
}

class SwayKeyboardSource final : public KeyboardSource {
 public:
  explicit SwayKeyboardSource(std::unique_ptr<KeyboardSource> x11)
      : x11_(std::move(x11)), tag_("velq-keys-" + std::to_string(getpid())) {}

  ~SwayKeyboardSource() override {
    unbind_all();
    bind_esc(false);
  }

  Result<void> open() override {
    if (!events_.connect() || !commands_.connect()) {
      return unexpected(std::string("sway's IPC socket cannot be reached"));
    }
    auto subscribed = events_.request(SwayMessage::kSubscribe, R"(["binding"])");
    if (!subscribed || !subscribed->is_object() || !subscribed->value("success", false)) {
      return unexpected(std::string("sway refused to report its bindings"));
    }
    x11_open_ = x11_ && x11_->open().has_value();
    return {};
  }

  std::optional<RawKey> next(Millis timeout) override {
    if (!queue_.empty()) return pop();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (recording_ && x11_open_) {
      if (auto key = x11_->next(std::min(timeout, Millis(10)))) return key;
    }
    for (;;) {
      const auto left = std::chrono::ceil<Millis>(deadline - std::chrono::steady_clock::now());
      auto message = events_.next(std::max(left, Millis(0)));
      if (!message) return std::nullopt;
      if (message->type == kSwayBindingEvent) take(message->body);
      if (!queue_.empty()) return pop();
    }
  }

  void hold_keys(bool esc, bool keyboard) override {
    bind_esc(esc);
    recording_ = keyboard;
    if (x11_open_) x11_->hold_keys(false, keyboard);
  }

  bool key_down(std::uint32_t code) override {
    if (down_.contains(family(code))) return true;
    return recording_ && x11_open_ && x11_->key_down(code);
  }

  void watch_chords(const std::vector<std::vector<std::uint32_t>>& chords) override {
    unbind_all();
    chords_.clear();
    for (const auto& chord : chords) {
      auto text = sway_chord_text(chord);
      if (!text) continue;
      const std::string n = std::to_string(chords_.size());
      const auto pressed =
          commands_.command("bindsym --no-repeat " + *text + " nop " + tag_ + " down " + n);
      const auto released =
          commands_.command("bindsym --release " + *text + " nop " + tag_ + " up " + n);
      chords_.push_back({chord, *text, pressed.has_value(), released.has_value()});
    }
  }

 private:
  struct Chord {
    std::vector<std::uint32_t> keys;
    std::string text;
    bool pressed_bound = false, released_bound = false;
  };

  RawKey pop() {
    RawKey key = queue_.front();
    queue_.erase(queue_.begin());
    return key;
  }

  // A binding event of ours: the chord's keys go down in order or up in reverse.
  void take(const Json& event) {
    if (!event.is_object() || !event.contains("binding") || !event["binding"].is_object()) return;
    const Json& binding = event["binding"];
    if (!binding.contains("command") || !binding["command"].is_string()) return;
    const std::string command = binding["command"].get<std::string>();
    const std::string prefix = "nop " + tag_ + " ";
    if (command.rfind(prefix, 0) != 0) return;
    const std::string rest = command.substr(prefix.size());
    if (rest == "esc down" || rest == "esc up") {
      const bool down = rest == "esc down";
      if (down == down_.contains(kEsc)) return;
      if (down) {
        down_.insert(kEsc);
      } else {
        down_.erase(kEsc);
      }
      queue_.push_back({kEsc, 0, down, false});
      return;
    }
    const bool down = rest.rfind("down ", 0) == 0;
    if (!down && rest.rfind("up ", 0) != 0) return;
    const std::string number = rest.substr(down ? 5 : 3);
    if (number.empty() || number.size() > 4 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return;
    }
    const std::size_t n = std::stoul(number);
    if (n >= chords_.size()) return;
    const auto& keys = chords_[n].keys;
    if (down) {
      for (std::uint32_t k : keys) {
        if (down_.insert(family(k)).second) queue_.push_back({k, 0, true, false});
      }
    } else {
      for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        if (down_.erase(family(*it))) queue_.push_back({*it, 0, false, false});
      }
    }
  }

  void bind_esc(bool on) {
    if (on == esc_bound_) return;
    esc_bound_ = on;
    if (on) {
      (void)commands_.command("bindsym --no-repeat Escape nop " + tag_ + " esc down");
      (void)commands_.command("bindsym --release Escape nop " + tag_ + " esc up");
    } else {
      (void)commands_.command("unbindsym Escape");
      (void)commands_.command("unbindsym --release Escape");
      if (down_.erase(kEsc)) queue_.push_back({kEsc, 0, false, false});
    }
  }

  void unbind_all() {
    for (const Chord& c : chords_) {
      if (c.pressed_bound) (void)commands_.command("unbindsym " + c.text);
      if (c.released_bound) (void)commands_.command("unbindsym --release " + c.text);
    }
    // Keys of the old chords that are down now would never be reported up.
    for (const Chord& c : chords_) {
      for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) {
        if (down_.erase(family(*it))) queue_.push_back({*it, 0, false, false});
      }
    }
  }

  std::unique_ptr<KeyboardSource> x11_;
  bool x11_open_ = false;
  std::string tag_;
  SwayIpc events_;
  SwayIpc commands_;
  std::vector<Chord> chords_;
  std::vector<RawKey> queue_;
  std::set<std::uint32_t> down_;
  bool esc_bound_ = false;
  bool recording_ = false;
};

}  // namespace

std::optional<std::string> sway_chord_text(const std::vector<std::uint32_t>& chord) {
  std::vector<std::string> modifiers;
  std::optional<std::string> key;
  for (std::uint32_t code : chord) {
    if (const char* m = modifier_name(code)) {
      modifiers.emplace_back(m);
      continue;
    }
    if (key || code > 0xFFFF) return std::nullopt;  // one key besides the modifiers
    auto keysym = wlr_keysym_of_key(static_cast<VirtualKey>(code));
    char name[64];
    if (!keysym || xkb_keysym_get_name(*keysym, name, sizeof name) <= 0) return std::nullopt;
    key = name;
  }
  if (!key) {
    if (modifiers.empty()) return std::nullopt;
    key = modifier_key_name(chord.back());
    modifiers.pop_back();
  }
  std::string text;
  for (const std::string& m : modifiers) text += m + "+";
  return text + *key;
}

std::unique_ptr<KeyboardSource> make_sway_keyboard_source(std::unique_ptr<KeyboardSource> x11) {
  return std::make_unique<SwayKeyboardSource>(std::move(x11));
}

}  // namespace velq::platform
