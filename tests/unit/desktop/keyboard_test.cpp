#include "desktop/keyboard.h"

#include <gtest/gtest.h>

#include "fakes/fake_clipboard.h"
#include "fakes/fake_pty_probe.h"
#include "fakes/fake_input.h"
#include "fakes/fake_window_list.h"
#include "fakes/stepping_clock.h"

namespace velq::desktop {
namespace {

struct Rig {
  fakes::FakeWindowList windows;
  fakes::FakeInput input;
  fakes::FakeClipboard clipboard;
  fakes::SteppingClock clock;
  std::vector<std::function<void()>> restores;
  ClipboardPastes pastes{clipboard, clock,
                         [this](std::function<void()> task) { restores.push_back(std::move(task)); }};
  fakes::FakePtyProbe ptys;
  TextRoutes routes{windows, ptys};
  Keyboard keyboard{windows, input, pastes, routes, clock};
};

TEST(SendKeys, CombinationTable) {
  struct Case {
    std::string_view text;
    std::vector<std::string> sent;  // empty: an error
  };
  const Case kCases[] = {
      {"Ctrl + Shift + T", {"down 17", "down 16", "down 84", "up 84", "up 16", "up 17"}},
      {"f05", {"down 116", "up 116"}},
      {"F13", {"down 124", "up 124"}},
      {"f", {"down 70", "up 70"}},
      {"win+é", {}},
      {"f0", {}},
      {"f25", {}},
      {"", {}},
      {"ctrl++v", {}},
      {"+a", {}},
      {"a+", {}},
  };
  for (const auto& c : kCases) {
    Rig rig;
    auto error = rig.keyboard.send_keys(c.text);
    if (c.sent.empty()) {
      EXPECT_EQ(error, std::string(c.text) + " is not a key combination.") << c.text;
      EXPECT_TRUE(rig.input.sent.empty()) << c.text;
    } else {
      EXPECT_FALSE(error) << c.text;
      EXPECT_EQ(rig.input.sent, c.sent) << c.text;
      EXPECT_EQ(rig.clock.elapsed_ms(), 8 * static_cast<long long>(c.sent.size())) << c.text;
    }
  }
}

TEST(PasteText, RouteTable) {
  struct Case {
    const char* name;
    std::string text;
    bool allow;
    bool terminal;  // a terminal on no list: its process holds a pseudo-terminal master
    bool typed;
  };
  const Case kCases[] = {
      {"two characters", "ab", true, false, true},
      {"four characters", "abcd", true, false, false},
      {"two lines", "ab\ncd", true, false, true},
      {"not allowed", "abcd", false, false, true},
      {"terminal in front", "abcd", true, true, true},
  };
  for (const auto& c : kCases) {
    Rig rig;
    rig.windows.add(3, {.pid = 30, .class_names = {"Velqterm", "Velqterm"}});
    rig.ptys.masters[30] = c.terminal;
    rig.windows.set_foreground(3);
    rig.clipboard.content = "user";
    rig.keyboard.paste_text(c.text, c.allow);
    EXPECT_EQ(rig.clipboard.writes.empty(), c.typed) << c.name;
    EXPECT_EQ(rig.input.sent.front() == "down 17", !c.typed) << c.name;
  }
}

TEST(PasteText, LineEndsTypedAsEnter) {
  Rig rig;
  rig.keyboard.paste_text("a\r\nb", true);
  EXPECT_EQ(rig.input.sent,
            (std::vector<std::string>{"type a", "nothing", "down 13", "up 13", "type b"}));
}

TEST(PasteText, ACopiedImageComesBackAfterThePaste) {
  Rig rig;
  rig.clipboard.image = true;
  rig.keyboard.paste_text("abcd", true);
  rig.restores.at(0)();
  EXPECT_EQ(rig.clipboard.writes, (std::vector<std::string>{"set abcd", "set image"}));
  EXPECT_TRUE(rig.clipboard.image);
  EXPECT_EQ(rig.clipboard.content, std::nullopt);

  Rig big;  // an image that cannot be saved is never replaced: the text is typed
  big.clipboard.image = true;
  big.clipboard.unsaveable = true;
  big.keyboard.paste_text("abcd", true);
  EXPECT_TRUE(big.restores.empty());
  EXPECT_TRUE(big.clipboard.writes.empty());
  EXPECT_TRUE(big.clipboard.image);
}

TEST(PasteText, UserTextBackAfterOneAndAfterTwoQuickPastes) {
  Rig rig;
  rig.clipboard.content = "user";
  rig.keyboard.paste_text("first", true);
  rig.keyboard.paste_text("second", true);
  ASSERT_EQ(rig.restores.size(), 2u);
  rig.restores[0]();  // superseded: does nothing
  EXPECT_EQ(rig.clipboard.content, "second");
  rig.restores[1]();
  EXPECT_EQ(rig.clipboard.content, "user");

  Rig files;  // contents that are not text: emptied afterwards
  files.keyboard.paste_text("abcd", true);
  files.restores.at(0)();
  EXPECT_EQ(files.clipboard.writes.back(), "clear");
}

TEST(ClipboardPastes, InterleavedPastesEndWithTheUsersText) {
  Rig rig;
  rig.clipboard.content = "user";
  // The second paste begins while the first has its text on the clipboard and no restore yet,
  // and takes its restore last.
  auto first = rig.pastes.saved();
  rig.clipboard.set_text("first");
  auto second = rig.pastes.saved();
  rig.clipboard.set_text("second");
  rig.pastes.restore_later(first);
  rig.pastes.restore_later(second);
  for (auto& restore : rig.restores) restore();
  EXPECT_EQ(rig.clipboard.content, "user");

  // A paste that gives up leaves nothing behind: a later one saves what the clipboard holds then.
  Rig failed;
  failed.clipboard.content = "user";
  failed.pastes.saved();
  failed.pastes.abandon();
  failed.clipboard.content = "copied later";
  EXPECT_EQ(failed.pastes.saved()->text(), "copied later");

  // A restore due while a later paste has its text on the clipboard leaves that text for its keys.
  Rig due;
  due.clipboard.content = "user";
  due.pastes.saved();
  due.clipboard.set_text("first");
  due.pastes.restore_later(platform::ClipboardContents{{{"UTF8_STRING", "user"}}});
  auto later = due.pastes.saved();
  due.clipboard.set_text("second");
  due.restores.at(0)();
  EXPECT_EQ(due.clipboard.content, "second");
  due.pastes.restore_later(later);
  due.restores.at(1)();
  EXPECT_EQ(due.clipboard.content, "user");
}

}  // namespace
}  // namespace velq::desktop
