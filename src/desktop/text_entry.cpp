#include "desktop/text_entry.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/text.h"

namespace velq::desktop {
namespace {

constexpr Millis kUnitPause{3};
constexpr platform::VirtualKey kEnter = 13;

// Checked before the process is read: these are known without a look at /proc.
constexpr std::array<std::string_view, 16> kTerminalClasses = {
    "xterm",        "uxterm",      "gnome-terminal", "konsole",   "xfce4-terminal", "mate-terminal",
    "lxterminal",   "qterminal",   "terminator",     "tilix",     "alacritty",      "kitty",
    "urxvt",        "st",          "wezterm",        "foot"};

// Programs whose Ctrl+V is no paste and whose Shift+Insert pastes the clipboard.
constexpr std::array<std::string_view, 2> kShiftInsertClasses = {"emacs", "xemacs"};

template <std::size_t N>
bool class_listed(platform::WindowList& windows, platform::WindowId window,
                  const std::array<std::string_view, N>& listed) {
  for (const auto& name : windows.class_names(window)) {
    if (std::find(listed.begin(), listed.end(), lower_case(name)) != listed.end()) return true;
  }
  return false;
}

}  // namespace

TextRoute TextRoutes::route_into(platform::WindowId window) {
  if (window == 0) return TextRoute::kPaste;
  if (class_listed(windows_, window, kTerminalClasses)) return TextRoute::kType;
  return ptys_.holds_pty_master(windows_.pid(window)).value_or(false) ? TextRoute::kType
                                                                    : TextRoute::kPaste;
}

std::vector<platform::KeyStroke> TextRoutes::paste_keys(platform::WindowId window) {
  constexpr platform::VirtualKey kCtrl = 0x11, kV = 0x56, kShift = 0x10, kInsert = 0x2d;
  const bool shift_insert = window != 0 && class_listed(windows_, window, kShiftInsertClasses);
  const platform::VirtualKey modifier = shift_insert ? kShift : kCtrl;
  const platform::VirtualKey key = shift_insert ? kInsert : kV;
  return {{modifier, true, 0}, {key, true, 0}, {key, false, 0}, {modifier, false, 0}};
}

std::optional<std::string> type_text(platform::Input& input, Clock& clock, std::string_view text) {
  std::vector<platform::KeyStroke> strokes;
  std::vector<int> units;  // UTF-16 units that each stroke stands for (its pause)
  for (char32_t c : code_points(text)) {
    if (c == U'\n') {
      strokes.push_back({kEnter, true, 0});
      units.push_back(0);
      strokes.push_back({kEnter, false, 0});
      units.push_back(1);
    } else if (c == U'\r') {
      strokes.push_back({});  // sends nothing, pauses as a unit
      units.push_back(1);
    } else {
      strokes.push_back({0, false, c});
      units.push_back(c >= 0x10000 ? 2 : 1);
    }
  }
  if (strokes.empty()) return std::nullopt;
  const platform::KeyStroke* first = strokes.data();
  // A character is typed once its stroke (Enter's press) is sent.
  std::size_t typed = 0;
  const std::uint64_t target = input.focused_window();
  bool moved = false;
  auto error = input.send(
      strokes,
      [&](const platform::KeyStroke& stroke) {
        if (stroke.text || stroke.key != kEnter || stroke.down) ++typed;
        int n = units[static_cast<std::size_t>(&stroke - first)];
        if (n > 0) clock.sleep_for(kUnitPause * n);
      },
      [&] {
        const std::uint64_t now = input.focused_window();
        // No window with the focus is no target either: keys would go to the one under the pointer.
        moved = target != 0 && now != target;
        return !moved;
      });
  if (error) return error;
  if (moved) {
    return "Typing stopped after " + std::to_string(typed) + " of " +
           std::to_string(code_points(text).size()) +
           " characters: another window took the keyboard focus.";
  }
  return std::nullopt;
}

}  // namespace velq::desktop
