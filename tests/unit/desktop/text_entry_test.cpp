#include "desktop/text_entry.h"

#include <gtest/gtest.h>

#include "fakes/fake_pty_probe.h"
#include "fakes/fake_window_list.h"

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

}  // namespace
}  // namespace velq::desktop
