#include "desktop/text_entry.h"

#include <gtest/gtest.h>

#include "fakes/fake_input.h"
#include "fakes/fake_pty_probe.h"
#include "fakes/fake_window_list.h"
#include "fakes/stepping_clock.h"

namespace velq::desktop {
namespace {

TEST(TextRoutes, TerminalsByClassOrByTheirPseudoTerminal) {
  struct Case {
    const char* name;
    std::vector<std::string> classes;
    std::optional<bool> pty_master;  // none: the process cannot be read
    TextRoute route;
  };
  const Case kCases[] = {
      {"an editor", {"gedit", "Gedit"}, false, TextRoute::kPaste},
      {"a terminal on no list", {"Velqterm", "Velqterm"}, true, TextRoute::kType},
      {"st, whose class is not its name", {"st-256color", "st-256color"}, true, TextRoute::kType},
      {"a listed class, process unreadable", {"xterm", "XTerm"}, std::nullopt, TextRoute::kType},
      {"a listed class decides before the process", {"kitty", "kitty"}, false, TextRoute::kType},
      {"unlisted and unreadable", {"Velqterm", "Velqterm"}, std::nullopt, TextRoute::kPaste},
  };
  for (const auto& c : kCases) {
    fakes::FakeWindowList windows;
    fakes::FakePtyProbe ptys;
    windows.add(3, {.pid = 30, .class_names = c.classes});
    if (c.pty_master) ptys.masters[30] = *c.pty_master;
    TextRoutes routes(windows, ptys);
    EXPECT_EQ(routes.route_into(3), c.route) << c.name;
  }
  fakes::FakeWindowList windows;
  fakes::FakePtyProbe ptys;
  ptys.masters[0] = true;
  EXPECT_EQ(TextRoutes(windows, ptys).route_into(0), TextRoute::kPaste);  // no window in front
}

// The focus moves to another window before a stroke: typing stops there and counts the
// characters typed (a line feed once its Enter is pressed: the window acts on the press).
TEST(TypeText, StopsWhenAnotherWindowTakesTheFocus) {
  struct Case {
    const char* name;
    std::string text;
    int moves_after;  // strokes sent before the focus moves; -1: it never moves
    std::optional<std::string> error;
    std::uint64_t moved_to = 9;  // 0: no window holds the focus (keys go under the pointer)
  };
  const Case kCases[] = {
      {"stays", "ab\ncd", -1, std::nullopt},
      {"moves after two letters", "abcdé", 2,
       "Typing stopped after 2 of 5 characters: another window took the keyboard focus."},
      {"moves inside Enter", "ab\ncd", 3,
       "Typing stopped after 3 of 5 characters: another window took the keyboard focus."},
      {"moves before the first", "ab", 0,
       "Typing stopped after 0 of 2 characters: another window took the keyboard focus."},
      {"moves after a carriage return", "a\rbc", 2,
       "Typing stopped after 2 of 4 characters: another window took the keyboard focus."},
      {"the focus goes to no window", "abc", 1,
       "Typing stopped after 1 of 3 characters: another window took the keyboard focus.", 0},
  };
  for (const auto& c : kCases) {
    fakes::FakeInput input;
    fakes::SteppingClock clock;
    int looks = 0;  // the first look names the target
    input.focus = [&] {
      const bool moved = looks++ > 0 && c.moves_after >= 0 &&
                         input.sent.size() >= static_cast<std::size_t>(c.moves_after);
      return moved ? c.moved_to : std::uint64_t{7};
    };
    EXPECT_EQ(type_text(input, clock, c.text), c.error) << c.name;
    if (c.moves_after >= 0) {
      EXPECT_EQ(input.sent.size(), static_cast<std::size_t>(c.moves_after)) << c.name;
    }
  }
}

TEST(TypeText, NoFocusKnownTypesAllAndTheInputsErrorIsPassedOn) {
  fakes::FakeInput input;
  fakes::SteppingClock clock;
  EXPECT_EQ(type_text(input, clock, "abc"), std::nullopt);
  EXPECT_EQ(input.sent.size(), 3u);
  input.send_error = "The text could not be typed: slow keys.";
  EXPECT_EQ(type_text(input, clock, "abc"), input.send_error);
}

}  // namespace
}  // namespace velq::desktop
