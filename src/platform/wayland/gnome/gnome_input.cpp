// Typing in a GNOME Wayland session: into a native window through the extension's virtual
// keyboard, into XWayland's windows through XTest as on X11. The pointer goes through the
// extension's virtual pointer, which reaches both; XTest's only while the extension is away.
#include <atomic>
#include <algorithm>
#include <array>
#include <utility>

#include "platform/wayland/gnome/gnome_backends.h"

namespace velq::platform::gnome {
namespace {

constexpr std::uint32_t kShift = 1, kControl = 4, kAlt = 8, kSuper = 1u << 26, kMod4 = 1u << 6;

// A character's keyval: Latin-1 as itself, any other as the Unicode keyval.
std::uint32_t char_keyval(char32_t c) {
  if (c == '\n' || c == '\r') return 0xff0d;
  if (c == '\t') return 0xff09;
  if (c == '\b') return 0xff08;
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<std::uint32_t>(c);
  return 0x01000000u | static_cast<std::uint32_t>(c);
}

class GnomeInput final : public Input {
 public:
  GnomeInput(std::unique_ptr<Input> x11, std::shared_ptr<ShellService> shell)
      : x11_(std::move(x11)), shell_(std::move(shell)) {}

  std::optional<std::string> send(std::span<const KeyStroke> strokes,
                                  const std::function<void(const KeyStroke&)>& after_each,
                                  const std::function<bool()>& keep_going) override {
    const auto listed = shell_windows(*shell_);
    const bool native_focus =
        listed && std::any_of(listed->begin(), listed->end(),
                              [](const ShellWindow& w) { return w.focus && w.wayland; });
    // Without the extension a native window's focus is unknown: XTest would type into nothing.
    if (!listed && x11_->focused_window() == 0) return std::string(kNotLoaded);
    if (!native_focus) return x11_->send(strokes, after_each, keep_going);
    if (modifier_held()) return std::string(kModifierHeldBeforeTyping);
    for (const auto& stroke : strokes) {
      if (keep_going && !keep_going()) break;
      std::vector<ShellKey> events;
      if (stroke.text) {
        const auto keyval = char_keyval(stroke.text);
        events = {{true, keyval, true}, {true, keyval, false}};
      } else if (const auto code = virtual_key_evdev(stroke.key)) {
        events = {{false, code, stroke.down}};
      }
      for (const auto& e : events) {
        if (!e.keyval) injected_input_ledger().note(e.code + 8, e.pressed);
      }
      if (!events.empty()) shell_->keys(events);
      if (after_each) after_each(stroke);
    }
    return std::nullopt;
  }

  std::uint64_t focused_window() override {
    const auto listed = shell_windows(*shell_);
    if (!listed) return x11_->focused_window();
    for (const auto& w : *listed) {
      if (w.focus) return w.wayland ? (w.id | kNativeBit) : w.xid;
    }
    return 0;
  }

  std::optional<PointerPoint> pointer_position() override {
    auto text = shell_->text("Pointer");
    if (!text) return x11_->pointer_position();
    auto pointer = parse_pointer(*text);
    if (!pointer) return std::nullopt;
    return PointerPoint{pointer->x, pointer->y};
  }
  // The compositor's pointer (XWayland's reaches only X11 windows).
  bool move_pointer(int x, int y) override {
    return shell_->pointer_move(x, y) || x11_->move_pointer(x, y);
  }
  // Through the extension, XTest while it does not answer. A release goes the way its press
  // went: pressed by one and let go through the other, the button would stay down. A wheel
  // notch is one discrete scroll on the press.
  void pointer_button(int button, bool down) override {
    if (button < 1 || button > static_cast<int>(by_shell_.size())) {
      x11_->pointer_button(button, down);
      return;
    }
    const bool wheel = button >= 4;
    auto& by_shell = by_shell_[static_cast<std::size_t>(button - 1)];
    if (down) {
      by_shell = wheel ? shell_->pointer_scroll(button == 4) : shell_->pointer_button(button, true);
      if (by_shell) return;
    } else if (by_shell.exchange(false)) {
      if (!wheel) shell_->pointer_button(button, false);
      return;
    }
    x11_->pointer_button(button, down);
  }
  std::string unavailable() override {
    return shell_->loaded() ? std::string() : std::string(kNotLoaded);
  }

  bool modifier_held() override {
    auto text = shell_->text("Pointer");
    if (!text) return x11_->modifier_held();
    auto pointer = parse_pointer(*text);
    return pointer && (pointer->modifiers & (kShift | kControl | kAlt | kSuper | kMod4)) != 0;
  }
  void tap_unbound_key() override { x11_->tap_unbound_key(); }

 private:
  std::unique_ptr<Input> x11_;
  std::shared_ptr<ShellService> shell_;
  std::array<std::atomic<bool>, 5> by_shell_{};  // buttons 1-5: pressed through the extension
};

}  // namespace

std::uint32_t virtual_key_evdev(std::uint32_t code) {
  // Letters by their place on a US keyboard.
  static constexpr std::array<std::uint8_t, 26> kLetters{30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                         36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                         31, 20, 22, 47, 17, 45, 21, 44};
  if (code >= 'A' && code <= 'Z') return kLetters[code - 'A'];
  if (code >= '1' && code <= '9') return code - '1' + 2;
  if (code == '0') return 11;
  if (code >= 112 && code <= 121) return code - 112 + 59;  // F1..F10
  if (code == 122 || code == 123) return code - 122 + 87;  // F11, F12
  static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 30> kKeys{{
      {8, 14},    {9, 15},    {13, 28},   {16, 42},  {160, 42}, {161, 54}, {17, 29},  {162, 29},
      {163, 97},  {18, 56},   {164, 56},  {165, 100}, {91, 125}, {92, 126}, {27, 1},   {32, 57},
      {33, 104},  {34, 109},  {35, 107},  {36, 102}, {37, 105}, {38, 103}, {39, 106}, {40, 108},
      {45, 110},  {46, 111},  {20, 58},   {93, 127}, {19, 119}, {44, 99},
  }};
  for (const auto& [vk, evdev] : kKeys) {
    if (vk == code) return evdev;
  }
  return 0;
}

std::unique_ptr<Input> make_gnome_input(std::unique_ptr<Input> x11,
                                        std::shared_ptr<ShellService> shell) {
  return std::make_unique<GnomeInput>(std::move(x11), std::move(shell));
}

}  // namespace velq::platform::gnome
