// Bindings carry a tag of this process ("nop velq-keys PID down N") so that two instances, or
// a binding left by one that crashed, never answer for each other; they are removed when the
// chords change and when the source ends, and a binding of the person's config that one of ours
// replaced is bound again then. A reload of sway's config drops them: they are bound again.
#include "platform/wayland/wlroots/sway_keyboard_source.h"

#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <string_view>
#include <utility>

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

// A chord as sway compares two bindings: the modifier mask and the keysyms in order.
struct ChordKeys {
  std::uint32_t modifiers = 0;
  std::vector<xkb_keysym_t> keys;
  bool operator==(const ChordKeys&) const = default;
};

std::optional<ChordKeys> chord_keys(std::string_view text) {
  static constexpr std::pair<const char*, std::uint32_t> kModifiers[] = {
      {"shift", 1}, {"lock", 2},  {"caps", 2},  {"control", 4}, {"ctrl", 4},  {"mod1", 8},
      {"alt", 8},   {"mod2", 16}, {"mod3", 32}, {"mod4", 64},   {"mod5", 128}};
  ChordKeys out;
  while (!text.empty()) {
    const std::size_t plus = text.find('+', 1);  // "+" alone, or a last "+", is a key
    std::string name(text.substr(0, plus));
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto* m = std::find_if(std::begin(kModifiers), std::end(kModifiers),
                                 [&](const auto& entry) { return lower == entry.first; });
    if (m != std::end(kModifiers)) {
      out.modifiers |= m->second;
      continue;
    }
    const xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
    if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
    out.keys.push_back(keysym);
  }
  if (out.keys.empty()) return std::nullopt;
  std::sort(out.keys.begin(), out.keys.end());
  return out;
}

// `line` with each $name of `variables` replaced, the longest name first where two start alike.
std::string expand(std::string_view line,
                   const std::vector<std::pair<std::string, std::string>>& variables) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    const std::pair<std::string, std::string>* best = nullptr;
    if (line[i] == '$') {
      for (const auto& v : variables) {
        if (line.substr(i).starts_with(v.first) && (!best || v.first.size() > best->first.size())) {
          best = &v;
        }
      }
    }
    if (best) {
      out += best->second;
      i += best->first.size();
    } else {
      out += line[i++];
    }
  }
  return out;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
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
    // The workspace events tell of a reload.
    auto subscribed = events_.request(SwayMessage::kSubscribe, R"(["binding","workspace"])");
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
    } else {
      drop_x11_keys();
    }
    for (;;) {
      const auto left = std::chrono::ceil<Millis>(deadline - std::chrono::steady_clock::now());
      auto message = events_.next(std::max(left, Millis(0)));
      if (!message) return std::nullopt;
      if (message->type == kSwayBindingEvent) take(message->body);
      if (message->type == kSwayWorkspaceEvent && message->body.is_object() &&
          message->body.value("change", std::string()) == "reload") {
        rebind();
      }
      if (!queue_.empty()) return pop();
    }
  }

  void hold_keys(bool esc, bool keyboard) override {
    bind_esc(esc);
    if (keyboard && !recording_) drop_x11_keys();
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
    const std::string config = person_config();
    for (const auto& chord : chords) {
      auto text = sway_chord_text(chord);
      if (!text) continue;
      const std::string n = std::to_string(chords_.size());
      Chord c{chord, *text, {}, {}};
      // The release first: sway fires a release binding only when it was there at the press.
      c.released = bind(config, *text, true, "up " + n);
      c.pressed = bind(config, *text, false, "down " + n);
      chords_.push_back(std::move(c));
    }
  }

 private:
  // One run-time binding of ours, and the person's own that it replaced.
  struct Binding {
    bool bound = false;
    std::optional<std::string> theirs;
  };
  struct Chord {
    std::vector<std::uint32_t> keys;
    std::string text;
    Binding pressed, released;
  };

  // Keys typed into XWayland's windows while nothing records: read only to be dropped, so that
  // they neither pile up unread nor count in the next recording.
  void drop_x11_keys() {
    if (!x11_open_) return;
    while (x11_->next(Millis(0))) {
    }
  }

  // The config sway runs with; empty when it cannot be read.
  std::string person_config() {
    auto reply = commands_.request(SwayMessage::kConfig);
    if (!reply || !reply->is_object() || !reply->contains("config") ||
        !(*reply)["config"].is_string()) {
      return {};
    }
    return (*reply)["config"].get<std::string>();
  }

  Binding bind(const std::string& config, const std::string& chord, bool release,
               const std::string& what) {
    const std::string flag = release ? "--release " : "--no-repeat ";
    Binding b;
    b.theirs = sway_config_binding(config, chord, release);
    b.bound =
        commands_.command("bindsym " + flag + chord + " nop " + tag_ + " " + what).has_value();
    return b;
  }

  // Removes ours, and gives the person's own binding of the chord back.
  void unbind(const std::string& chord, bool release, const Binding& b) {
    if (!b.bound) return;
    (void)commands_.command(std::string(release ? "unbindsym --release " : "unbindsym ") + chord);
    if (b.theirs) (void)commands_.command("bindsym " + *b.theirs);
  }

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
      const std::string config = person_config();
      esc_released_ = bind(config, "Escape", true, "esc up");
      esc_pressed_ = bind(config, "Escape", false, "esc down");
    } else {
      unbind("Escape", false, esc_pressed_);
      unbind("Escape", true, esc_released_);
      if (down_.erase(kEsc)) queue_.push_back({kEsc, 0, false, false});
    }
  }

  // After a reload, which dropped every binding made at run time: ours again, over the
  // person's bindings as the reloaded config has them.
  void rebind() {
    std::vector<std::vector<std::uint32_t>> chords;
    for (Chord& c : chords_) {
      c.pressed.bound = c.released.bound = false;
      chords.push_back(c.keys);
    }
    watch_chords(chords);
    if (esc_bound_) {
      esc_bound_ = false;
      esc_pressed_.bound = esc_released_.bound = false;
      bind_esc(true);
    }
  }

  void unbind_all() {
    for (const Chord& c : chords_) {
      unbind(c.text, false, c.pressed);
      unbind(c.text, true, c.released);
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
  Binding esc_pressed_, esc_released_;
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

std::optional<std::string> sway_config_binding(std::string_view config, std::string_view chord,
                                               bool release) {
  const auto wanted = chord_keys(chord);
  if (!wanted) return std::nullopt;
  // Flags that make a binding of another kind, which ours does not replace.
  static constexpr std::string_view kOtherKinds[] = {
      "--locked",           "--inhibited", "--border",      "--whole-window",
      "--exclude-titlebar", "--to-code",   "--input-device"};
  std::vector<std::pair<std::string, std::string>> variables;
  std::optional<std::string> found;
  int depth = 0;  // inside a mode's (or any other) block
  std::size_t start = 0;
  while (start <= config.size()) {
    std::size_t end = config.find('\n', start);
    if (end == std::string_view::npos) end = config.size();
    const auto line = words(config.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0].starts_with('#')) continue;
    if (line.back() == "{") {
      ++depth;
      continue;
    }
    if (line[0] == "}") {
      depth = std::max(0, depth - 1);
      continue;
    }
    if (depth > 0) continue;
    if (line[0] == "set" && line.size() >= 3 && line[1].starts_with('$')) {
      std::string value(line[2]);
      for (std::size_t i = 3; i < line.size(); ++i) value += " " + std::string(line[i]);
      variables.emplace_back(std::string(line[1]), expand(value, variables));
      continue;
    }
    if (line[0] != "bindsym" || line.size() < 2) continue;
    // The line from its second word on, as written (a quoted word keeps its spaces).
    const std::string_view text = config.substr(0, end);
    std::string rest = expand(text.substr(line[1].data() - config.data()), variables);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
    const auto parts = words(rest);
    bool theirs_release = false, other_kind = false;
    std::size_t i = 0;
    for (; i < parts.size() && parts[i].starts_with("--"); ++i) {
      if (parts[i] == "--release") theirs_release = true;
      for (std::string_view other : kOtherKinds) {
        if (parts[i].starts_with(other)) other_kind = true;
      }
    }
    if (i + 1 >= parts.size() || other_kind || theirs_release != release) continue;
    if (chord_keys(parts[i]) != wanted) continue;
    // Sent again over the IPC, a ';' or ',' would end the bindsym there and run the rest now.
    found = rest.find_first_of(";,") == std::string::npos ? std::optional(rest) : std::nullopt;
  }
  return found;
}

std::unique_ptr<KeyboardSource> make_sway_keyboard_source(std::unique_ptr<KeyboardSource> x11) {
  return std::make_unique<SwayKeyboardSource>(std::move(x11));
}

}  // namespace velq::platform
