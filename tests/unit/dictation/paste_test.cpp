#include "dictation/paste.h"

#include "desktop/keyboard.h"

#include <gtest/gtest.h>

#include "fakes/fake_clipboard.h"
#include "fakes/fake_pty_probe.h"
#include "fakes/fake_input.h"
#include "fakes/fake_window_list.h"
#include "fakes/stepping_clock.h"

namespace velq::dictation {
namespace {

constexpr platform::WindowId kOther = 7;
constexpr platform::WindowId kRemembered = 9;
constexpr platform::WindowId kOurs = 11;
const std::vector<std::string> kCtrlV = {"down 17", "down 86", "up 86", "up 17"};

struct Rig {
  Rig() {
    windows.own = 100;
    windows.add(kOther, {.pid = 200, .title = "Editor"});
    windows.add(kRemembered, {.pid = 300, .title = "Notes"});
    windows.add(kOurs, {.pid = 100, .title = "Velquor Ziduviz bar"});
    clipboard.content = "user text";
  }
  Result<void> paste(std::optional<NativeWindow> target, const std::string& text = "hello") {
    return paster.paste_into_target(target, text);
  }
  void run_restores() {
    for (auto& restore : restores) restore();
    restores.clear();
  }

  fakes::FakeWindowList windows;
  fakes::FakeInput input;
  fakes::FakeClipboard clipboard;
  fakes::SteppingClock clock;
  std::vector<std::function<void()>> restores;
  desktop::ClipboardPastes pastes{clipboard, clock,
                                  [this](std::function<void()> task) {
                                    restores.push_back(std::move(task));
                                  }};
  fakes::FakePtyProbe ptys;
  desktop::TextRoutes routes{windows, ptys};
  ClipboardPaster paster{windows, input, pastes, routes, clock};
};

TEST(Paste, TargetTable) {
  struct Case {
    const char* name;
    platform::WindowId under_pointer;
    std::optional<NativeWindow> remembered;
    bool minimised;
    std::vector<std::string> requests;
  };
  const Case kCases[] = {
      {"another program under the pointer", kOther, kRemembered, false, {"activate 7"}},
      {"our bar under the pointer: the remembered window", kOurs, kRemembered, false,
       {"activate 9"}},
      {"nothing under the pointer", 0, kRemembered, false, {"activate 9"}},
      {"ours and nothing remembered: nothing comes forward", kOurs, std::nullopt, false, {}},
      {"a minimised target is restored", kRemembered, std::nullopt, true, {"activate 9"}},
  };
  for (const auto& c : kCases) {
    Rig rig;
    rig.windows.under_pointer = c.under_pointer;
    rig.windows.set_foreground(kOurs);
    if (c.minimised) rig.windows.at(kRemembered).state.minimized = true;
    ASSERT_TRUE(rig.paste(c.remembered)) << c.name;
    EXPECT_EQ(rig.windows.requests, c.requests) << c.name;
    EXPECT_EQ(rig.input.sent, kCtrlV) << c.name;
    EXPECT_FALSE(rig.windows.at(kRemembered).state.minimized) << c.name;
  }
}

TEST(Paste, TheTargetInFrontIsLeftAlone) {
  Rig rig;
  rig.windows.under_pointer = kOther;
  rig.windows.set_foreground(kOther);
  ASSERT_TRUE(rig.paste(kRemembered));
  EXPECT_TRUE(rig.windows.requests.empty());
  EXPECT_EQ(rig.input.sent, kCtrlV);
}

TEST(Paste, KeysWaitForTheModifiersUpToAboutOneAndAHalfSeconds) {
  struct Case {
    long long released_at_ms;  // -1: never
    long long keys_at_ms;
  };
  // Each poll that finds a key down sleeps 15 ms; then 40 ms before the keys.
  const Case kCases[] = {{0, 40}, {100, 105 + 40}, {-1, 1500 + 40}};
  for (const auto& c : kCases) {
    Rig rig;
    rig.windows.under_pointer = kOther;
    rig.windows.set_foreground(kOther);
    long long keys_at = -1;
    rig.input.modifiers = [&] {
      return c.released_at_ms < 0 || rig.clock.elapsed_ms() < c.released_at_ms;
    };
    rig.input.on_stroke = [&](const platform::KeyStroke&) {
      if (keys_at < 0) keys_at = rig.clock.elapsed_ms();
    };
    ASSERT_TRUE(rig.paste(std::nullopt));
    EXPECT_EQ(keys_at, c.keys_at_ms) << c.released_at_ms;
  }
}

// A modifier still set once the wait has given up: the input refuses the keys, and the paste
// fails with its sentence, the user's clipboard text coming back.
TEST(Paste, AModifierThatStaysSetFailsThePasteWithTheInputsSentence) {
  for (const bool terminal : {false, true}) {
    Rig rig;
    if (terminal) rig.windows.at(kOther).class_names = {"xterm", "XTerm"};
    rig.windows.under_pointer = kOther;
    rig.windows.set_foreground(kOther);
    rig.input.modifiers = [] { return true; };
    rig.input.send_error = std::string(platform::kModifierHeldBeforeTyping);
    const auto pasted = rig.paste(kRemembered);
    ASSERT_FALSE(pasted) << terminal;
    EXPECT_EQ(pasted.error(), platform::kModifierHeldBeforeTyping) << terminal;
    EXPECT_EQ(rig.clock.elapsed_ms(), 1500 + 40) << "waited for the modifiers first";
    rig.run_restores();
    EXPECT_EQ(rig.clipboard.content, "user text") << terminal;
  }
}

TEST(Paste, ClipboardAfterwards) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool image;
    bool window_takes;  // the window's program asks for the pasted text
    std::optional<std::string> after;
    bool image_after;
    int slow_asks = 0;
  };
  const Case kCases[] = {
      {"the user's text comes back", "user text", false, true, "user text", false},
      {"a copied image comes back", std::nullopt, true, true, std::nullopt, true},
      {"a text and an image come back", "user text", true, true, "user text", true},
      {"an empty clipboard keeps the transcript", std::nullopt, false, true, "hello", false},
      {"a paste that inserted nothing keeps the transcript", "user text", false, false, "hello",
       false},
      {"a window slow to take it gets the user's text back after", "user text", false, true,
       "user text", false, 20},
  };
  for (const auto& c : kCases) {
    Rig rig;
    rig.clipboard.content = c.text;
    rig.clipboard.image = c.image;
    if (!c.window_takes) rig.clipboard.not_taking.insert(kRemembered);
    rig.clipboard.slow_asks = c.slow_asks;
    ASSERT_TRUE(rig.paste(kRemembered)) << c.name;
    EXPECT_EQ(rig.clipboard.content, "hello") << c.name;
    rig.run_restores();
    EXPECT_EQ(rig.clipboard.content, c.after) << c.name;
    EXPECT_EQ(rig.clipboard.image, c.image_after) << c.name;
  }
}

// A program whose Ctrl+V is no paste gets the paste key it has, from the dictation and from the
// act tool alike.
TEST(Paste, EachProgramGetsItsPasteKeys) {
  const std::vector<std::string> kShiftInsert = {"down 16", "down 45", "up 45", "up 16"};
  struct Case {
    const char* name;
    std::vector<std::string> classes;
    const std::vector<std::string>& keys;
  };
  const Case kCases[] = {
      {"an editor", {"gedit", "Gedit"}, kCtrlV},
      {"emacs", {"emacs", "Emacs"}, kShiftInsert},
      {"a browser", {"chromium", "Chromium"}, kCtrlV},
  };
  for (const auto& c : kCases) {
    Rig rig;
    rig.windows.at(kOther).class_names = c.classes;
    rig.windows.under_pointer = kOther;
    rig.windows.set_foreground(kOther);
    ASSERT_TRUE(rig.paste(kRemembered)) << c.name;
    EXPECT_EQ(rig.input.sent, c.keys) << c.name;

    fakes::FakeInput act_input;
    desktop::Keyboard keyboard(rig.windows, act_input, rig.pastes, rig.routes, rig.clock);
    keyboard.paste_text("some text", true);
    EXPECT_EQ(act_input.sent, c.keys) << c.name;
  }
}

TEST(Paste, TerminalsGetTheTranscriptTypedAsTheActToolTypesIntoThem) {
  struct Case {
    const char* name;
    std::vector<std::string> classes;
    bool pty_master;
    bool typed;
  };
  const Case kCases[] = {
      {"an editor", {"gedit", "Gedit"}, false, false},
      {"a listed terminal", {"xterm", "XTerm"}, false, true},
      {"a terminal on no list", {"Velqterm", "Velqterm"}, true, true},
  };
  for (const auto& c : kCases) {
    Rig rig;
    rig.windows.at(kOther).class_names = c.classes;
    rig.ptys.masters[200] = c.pty_master;
    rig.windows.under_pointer = kOther;
    rig.windows.set_foreground(kOther);
    ASSERT_TRUE(rig.paste(kRemembered, "ls -l")) << c.name;
    const std::vector<std::string> typed = {"type l", "type s", "type  ", "type -", "type l"};
    EXPECT_EQ(rig.input.sent, c.typed ? typed : kCtrlV) << c.name;
    rig.run_restores();
    EXPECT_EQ(rig.clipboard.content, "user text") << c.name;
    EXPECT_EQ(rig.clipboard.writes.empty(), c.typed) << c.name;

    // The act tool's paste into the same window takes the same way.
    fakes::FakeInput act_input;
    desktop::Keyboard keyboard(rig.windows, act_input, rig.pastes, rig.routes, rig.clock);
    keyboard.paste_text("ls -l", true);
    EXPECT_EQ(act_input.sent.front() == "type l", c.typed) << c.name;
  }
}

TEST(Paste, TypingIntoATerminalLeavesTheClipboardAlone) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool image;
    bool fail_set;
  };
  const Case kCases[] = {
      {"an image", std::nullopt, true, false},
      {"a text", "user text", false, false},
      {"nothing", std::nullopt, false, false},
      {"a clipboard that cannot be taken", "user text", false, true},
  };
  for (const auto& c : kCases) {
    Rig rig;
    rig.windows.at(kOther).class_names = {"xterm", "XTerm"};
    rig.windows.under_pointer = kOther;
    rig.clipboard.content = c.text;
    rig.clipboard.image = c.image;
    rig.clipboard.fail_set = c.fail_set;
    ASSERT_TRUE(rig.paste(kRemembered, "ok")) << c.name;
    EXPECT_EQ(rig.input.sent, (std::vector<std::string>{"type o", "type k"})) << c.name;
    EXPECT_TRUE(rig.restores.empty()) << c.name;
    EXPECT_TRUE(rig.clipboard.writes.empty()) << c.name;
    EXPECT_EQ(rig.clipboard.content, c.text) << c.name;
    EXPECT_EQ(rig.clipboard.image, c.image) << c.name;
  }
}

TEST(Paste, ATranscriptTypedIntoATerminalPressesNoEnter) {
  struct Case {
    std::string_view text;
    std::string_view line;
  };
  const Case kCases[] = {
      {"ls -l\n", "ls -l"},
      {"first line\nsecond line", "first line second line"},
      {"a\r\nb\rc\n\nd", "a b c  d"},
      {"  keep the front \t\n\u00a0\u3000", "  keep the front"},
      {"\n\r\n \t", ""},
      {"\xff\n", "\xff "},  // not UTF-8: nothing trimmed, still no line feed
  };
  for (const auto& c : kCases) EXPECT_EQ(terminal_line(c.text), c.line) << c.text;

  Rig rig;
  rig.windows.at(kOther).class_names = {"xterm", "XTerm"};
  rig.windows.under_pointer = kOther;
  ASSERT_TRUE(rig.paste(kRemembered, "a\nb\n"));
  EXPECT_EQ(rig.input.sent, (std::vector<std::string>{"type a", "type  ", "type b"}));
}

TEST(Paste, OnlyWhatIsTypedHasTheTypingBound) {
  struct Case {
    const char* name;
    bool terminal;
    std::size_t length;
    bool pasted;
  };
  const Case kCases[] = {
      {"a terminal, at the bound", true, kMaxTypedTranscript, true},
      {"a terminal, over it", true, kMaxTypedTranscript + 1, false},
      {"an editor, far over it: ctrl+v", false, 5 * kMaxTypedTranscript, true},
  };
  for (const auto& c : kCases) {
    Rig rig;
    if (c.terminal) rig.windows.at(kOther).class_names = {"xterm", "XTerm"};
    rig.windows.under_pointer = kOther;
    std::string text;
    for (std::size_t i = 0; i < c.length; ++i) text += "\u00e9";
    const auto pasted = rig.paste(kRemembered, text + "\n");
    ASSERT_EQ(pasted.has_value(), c.pasted) << c.name;
    if (!pasted) {
      EXPECT_EQ(pasted.error(), kTranscriptTooLong) << c.name;
      EXPECT_TRUE(rig.input.sent.empty()) << c.name;
    } else if (!c.terminal) {
      EXPECT_EQ(rig.input.sent, kCtrlV) << c.name;
      EXPECT_EQ(rig.clipboard.writes.at(0), "set " + text + "\n") << c.name;
    } else {
      EXPECT_EQ(rig.input.sent.size(), c.length) << c.name;
    }
    EXPECT_EQ(rig.clipboard.writes.empty(), c.terminal) << c.name;
  }
}

TEST(Paste, LeavingRightAfterAPastePutsTheUsersTextBackAtOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> user;
    bool clear_when_none;
    std::optional<std::string> after;
  };
  const Case kCases[] = {
      {"the user's text", "user text", true, "user text"},
      {"no text, the dictation's way: the transcript stays", std::nullopt, false, "hello"},
      {"no text, the act tool's way: emptied", std::nullopt, true, std::nullopt},
  };
  for (const auto& c : kCases) {
    Rig rig;
    rig.clipboard.content = c.user;
    auto saved = rig.pastes.saved();
    rig.clipboard.set_text("hello");
    rig.pastes.restore_later(saved, c.clear_when_none);
    rig.pastes.restore_now();
    EXPECT_EQ(rig.clipboard.content, c.after) << c.name;
    const auto writes = rig.clipboard.writes;
    rig.run_restores();  // the waiting restore finds nothing left to do
    EXPECT_EQ(rig.clipboard.writes, writes) << c.name;
    rig.pastes.restore_now();  // nothing waits any more
    EXPECT_EQ(rig.clipboard.writes, writes) << c.name;
  }

  // A paste under way, its text on the clipboard and its restore not yet armed.
  Rig rig;
  (void)rig.pastes.saved();
  rig.clipboard.set_text("hello");
  rig.pastes.restore_now();
  EXPECT_EQ(rig.clipboard.content, "user text");
}

TEST(Paste, ClipboardFailureSendsNoKeys) {
  Rig rig;
  rig.clipboard.fail_set = true;
  auto pasted = rig.paste(kRemembered);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), kClipboardUnavailable);
  EXPECT_TRUE(rig.input.sent.empty());
  EXPECT_TRUE(rig.restores.empty());
  EXPECT_EQ(rig.clipboard.content, "user text");
}

TEST(Paste, OverlappingPastesEndWithTheUsersText) {
  Rig rig;
  ASSERT_TRUE(rig.paste(kRemembered, "first"));
  ASSERT_TRUE(rig.paste(kRemembered, "second"));  // begins while the first restore waits
  rig.run_restores();
  EXPECT_EQ(rig.clipboard.content, "user text");
}

}  // namespace
}  // namespace velq::dictation
