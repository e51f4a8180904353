#include "desktop/keyboard.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/waits.h"

namespace velq::desktop {
namespace {

constexpr Millis kKeyPause{8};
constexpr Millis kFocusWait{600};
constexpr Millis kFocusSettle{40};
constexpr Millis kPasteReturn{60};

struct NamedKey {
  std::string_view name;
  VirtualKey key;
};
constexpr NamedKey kNamedKeys[] = {
    {"backspace", 8}, {"tab", 9},       {"enter", 13},    {"return", 13},  {"shift", 16},
    {"ctrl", 17},     {"control", 17},  {"alt", 18},      {"esc", 27},     {"escape", 27},
    {"space", 32},    {"pageup", 33},   {"pagedown", 34}, {"end", 35},     {"home", 36},
    {"left", 37},     {"up", 38},       {"right", 39},    {"down", 40},    {"insert", 45},
    {"del", 46},      {"delete", 46},   {"win", 91},      {"windows", 91}, {"cmd", 91},
    {"meta", 91},     {";", 186},       {"=", 187},       {",", 188},      {"-", 189},
    {".", 190},       {"/", 191},       {"`", 192},       {"[", 219},      {"\\", 220},
    {"]", 221},       {"'", 222},
};

}  // namespace

std::optional<VirtualKey> key_name_to_vk(std::string_view piece) {
  for (const auto& named : kNamedKeys) {
    if (named.name == piece) return named.key;
  }
  if (piece.size() == 1) {
    char c = piece[0];
    if (c >= '0' && c <= '9') return static_cast<VirtualKey>(c);
    if (c >= 'a' && c <= 'z') return static_cast<VirtualKey>(c - 'a' + 'A');
    return std::nullopt;
  }
  if (piece.size() >= 2 && piece[0] == 'f') {
    std::string_view digits = piece.substr(1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    if (digits.size() > 2) return std::nullopt;
    int number = 0;
    for (char c : digits) number = number * 10 + (c - '0');
    if (number >= 1 && number <= 24) return static_cast<VirtualKey>(111 + number);
  }
  return std::nullopt;
}

Keyboard::Keyboard(platform::WindowList& windows, platform::Input& input,
                   ClipboardPastes& pastes, TextRoutes& routes, Clock& clock)
    : windows_(windows), input_(input), pastes_(pastes), routes_(routes), clock_(clock) {}

std::optional<std::string> Keyboard::send_keys(std::string_view combination) {
  std::string lower = lower_case(combination);
  std::vector<VirtualKey> keys;
  std::size_t at = 0;
  for (;;) {
    std::size_t plus = lower.find('+', at);
    std::string_view piece = std::string_view(lower).substr(
        at, plus == std::string::npos ? std::string::npos : plus - at);
    auto key = key_name_to_vk(trim_white(piece));
    if (!key) return std::string(combination) + " is not a key combination.";
    keys.push_back(*key);
    if (plus == std::string::npos) break;
    at = plus + 1;
  }
  std::vector<platform::KeyStroke> strokes;
  for (VirtualKey key : keys) strokes.push_back({key, true, 0});
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) strokes.push_back({*it, false, 0});
  return input_.send(strokes,
                     [this](const platform::KeyStroke&) { clock_.sleep_for(kKeyPause); });
}

WindowId Keyboard::focused_control(WindowId window) {
  WindowId focus = 0;
  poll_until(clock_, kFocusWait, [&] {
    focus = windows_.focus_within(window);
    return focus != 0;
  });
  clock_.sleep_for(kFocusSettle);
  return focus;
}

bool Keyboard::insert_into_edit(WindowId, std::string_view) { return false; }

std::optional<std::string> Keyboard::type_text(std::string_view text) {
  return desktop::type_text(input_, clock_, text);
}

std::optional<std::string> Keyboard::paste_text(std::string_view text, bool allow_clipboard) {
  const bool by_clipboard = allow_clipboard && code_points(text).size() >= 3 &&
                            text.find('\n') == std::string_view::npos &&
                            routes_.route_into(windows_.foreground()) == TextRoute::kPaste;
  if (!by_clipboard) return type_text(text);

  platform::Clipboard& clipboard = pastes_.clipboard();
  const WindowId into = windows_.foreground();
  std::optional<platform::ClipboardContents> saved = pastes_.saved();
  // An image that could not be saved would be lost: typed instead, the clipboard untouched.
  if ((!saved && clipboard.has_readable_image()) || !clipboard.set_text(std::string(text))) {
    pastes_.abandon();
    return type_text(text);
  }
  auto error = input_.send(routes_.paste_keys(into),
                           [this](const platform::KeyStroke&) { clock_.sleep_for(kKeyPause); });
  pastes_.restore_later(std::move(saved));
  clock_.sleep_for(kPasteReturn);
  return error;
}

}  // namespace velq::desktop
