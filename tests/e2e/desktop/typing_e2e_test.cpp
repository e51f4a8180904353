// Typed text under the keyboard states a person has (Caps Lock, a second layout group locked,
// AltGr characters), into an xterm that writes every byte it receives to a file, one that reads
// its keys late; and pointer reads while a long text is typed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "base/utf8.h"
#include "desktop/clipboard_pastes.h"
#include "desktop/keyboard.h"
#include "desktop/window_actions.h"
#include "e2e/desktop/desk_parts.h"
#include "e2e/desktop/eventually.h"
#include "fakes/temp_dir.h"
#include "platform/pty_probe.h"
#include "platform/x11/x11_desktop.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

extern char** environ;

namespace velq::desktop {
namespace {

using Steady = std::chrono::steady_clock;

using velq::testing::within;

// The spare keycodes of the last send stay bound for about a second after it.
constexpr std::chrono::milliseconds kKeymapBack{1500};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int run(const std::string& command) { return std::system(command.c_str()); }

// Puts the test desktop's keyboard back at the end of a case, passed or failed: the us layout,
// the first group, Caps Lock off.
class KeyboardGuard {
 public:
  explicit KeyboardGuard(Display* d) : d_(d) {}
  ~KeyboardGuard() {
    run("setxkbmap -layout us");
    XkbLockGroup(d_, XkbUseCoreKbd, 0);
    XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, 0);
    XkbLatchModifiers(d_, XkbUseCoreKbd, 0xff, 0);
    XSync(d_, False);
  }

 private:
  Display* d_;
};

// An xterm whose terminal is raw and whose shell writes every byte it receives to `log`.
class RecordingTerminal {
 public:
  RecordingTerminal(platform::WindowList& list, const std::filesystem::path& log,
                    const std::string& title)
      : log_(log) {
    std::string script = "stty raw -echo; exec cat > '" + log.string() + "'";
    std::vector<std::string> args{"xterm", "-u8", "-title", title, "-e", "sh", "-c", script};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text{"LC_ALL=C.UTF-8"};
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).rfind("LC_ALL=", 0) != 0) env_text.emplace_back(*e);
    }
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    if (posix_spawnp(&pid_, "xterm", nullptr, nullptr, argv.data(), env.data()) != 0) pid_ = 0;
    if (pid_ == 0) return;
    within(std::chrono::seconds(10), [&] {
      for (auto w : list.windows()) {
        if (list.title(w) == title) window_ = w;
      }
      return window_ != 0 && std::filesystem::exists(log_);
    });
  }
  ~RecordingTerminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  platform::WindowId window() const { return window_; }
  // Stops and continues the xterm: stopped, it takes in no event and looks no key up.
  void pause(bool stopped) const {
    if (pid_ > 0) kill(pid_, stopped ? SIGSTOP : SIGCONT);
  }
  // What arrived, once it has as many bytes as `expected` (or after 10 s).
  std::string received(const std::string& expected) const {
    std::string got;
    within(std::chrono::seconds(10), [&] {
      got = read_file(log_);
      return got.size() >= expected.size();
    });
    return got;
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = 0;
  platform::WindowId window_ = 0;
};

struct Desk : testing::DeskParts {
  bool in_front(platform::WindowId w) {
    return w != 0 && actions.bring_to_front(w) &&
           within(std::chrono::seconds(5), [&] { return list->focus_within(w) != 0; });
  }
};

std::vector<KeySym> core_keymap(Display* d) {
  int min_code = 0, max_code = 0, per = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  KeySym* syms =
      XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
  std::vector<KeySym> out(syms, syms + (max_code - min_code + 1) * per);
  XFree(syms);
  return out;
}

TEST(TypingE2e, TextArrivesAsSentInThePersonsKeyboardState) {
  if (run("command -v xterm >/dev/null && command -v setxkbmap >/dev/null") != 0) {
    GTEST_SKIP() << "xterm or setxkbmap is missing";
  }
  struct Case {
    const char* name;
    const char* layout;  // setxkbmap arguments; empty keeps the keymap
    int group;           // the group locked, 0-based
    bool caps_lock;
    std::string text;
    std::string want;  // empty: the text itself
    unsigned latched_mods = 0;  // latched before typing (a sticky Shift)
  };
  using namespace std::string_literals;
  const Case kCases[] = {
      {"Caps Lock", "", 0, true, "Hello World 2", ""},
      {"second group locked", "-layout us,ru", 1, false, "hello group2 привет", ""},
      {"AltGr characters", "de", 0, false, "a@b€c zy", ""},
      {"Caps Lock in the second group", "-layout us,ru", 1, true, "Hello Мир ~ é", ""},
      // A NUL, a carriage return, DEL and a C1 control type nothing (DEL is no Delete key);
      // each byte of an encoded lone surrogate is one U+FFFD.
      {"NUL, carriage return, DEL, C1 control, lone surrogate, combining mark", "", 0, true,
       "a\0b\rc\x7f\u0085\xed\xa0\x80" "d\u0301e"s, "abc\uFFFD\uFFFD\uFFFDd\u0301e"},
      // The first key takes the latch: the letters after it are typed as without it.
      {"Shift latched", "", 0, false, "aB cD", "", ShiftMask},
  };
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Desk desk;
  fakes::TempDir dir;
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    KeyboardGuard guard(d);
    if (*c.layout) {
      ASSERT_EQ(run(std::string("setxkbmap ") + c.layout), 0);
    }
    XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(c.group));
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, c.caps_lock ? LockMask : 0);
    XSync(d, False);
    const std::vector<KeySym> keymap = core_keymap(d);

    const auto log = dir / ("typed-" + std::to_string(++n));
    RecordingTerminal terminal(*desk.list, log, "Typing " + std::to_string(n));
    ASSERT_TRUE(desk.in_front(terminal.window()));
    if (c.latched_mods) {
      XkbLatchModifiers(d, XkbUseCoreKbd, c.latched_mods, c.latched_mods);
      XSync(d, False);
    }
    desk.keyboard.type_text(c.text);
    const std::string& want = c.want.empty() ? c.text : c.want;
    EXPECT_EQ(terminal.received(want), want);

    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    EXPECT_EQ(static_cast<int>(state.locked_group), c.group) << "the person's group stays";
    EXPECT_EQ((state.locked_mods & LockMask) != 0, c.caps_lock) << "the person's Caps Lock stays";
    EXPECT_EQ(state.latched_mods, c.latched_mods) << "the person's latch stays";
    EXPECT_TRUE(within(kKeymapBack, [&] { return core_keymap(d) == keymap; }))
        << "spare keycodes put back";
  }
  XCloseDisplay(d);
}

// The person switches between us and ru while a text is typed: every character arrives as one
// (the group it lands in may race the switch), and the keymap and the person's last group stay.
TEST(TypingE2e, GroupSwitchedWhileTyping) {
  if (run("command -v xterm >/dev/null && command -v setxkbmap >/dev/null") != 0) {
    GTEST_SKIP() << "xterm or setxkbmap is missing";
  }
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Desk desk;
  fakes::TempDir dir;
  {
    KeyboardGuard guard(d);
    ASSERT_EQ(run("setxkbmap -layout us,ru"), 0);
    XSync(d, False);
    const std::vector<KeySym> keymap = core_keymap(d);
    RecordingTerminal terminal(*desk.list, dir / "typed", "Group switch");
    ASSERT_TRUE(desk.in_front(terminal.window()));

    std::string text;
    for (int i = 0; i < 6; ++i) text += "latin привет ωμέγα ";
    std::atomic<bool> typing{true};
    std::thread typist([&] {
      desk.keyboard.type_text(text);
      typing = false;
    });
    unsigned last = 0;
    while (typing) {
      last ^= 1;
      XkbLockGroup(d, XkbUseCoreKbd, last);
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(37));
    }
    typist.join();
    const std::string got = terminal.received(text);
    EXPECT_EQ(code_points(got).size(), code_points(text).size()) << got;
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    EXPECT_EQ(static_cast<unsigned>(state.locked_group), last);
    EXPECT_TRUE(within(kKeymapBack, [&] { return core_keymap(d) == keymap; }))
        << "spare keycodes put back";
  }
  XCloseDisplay(d);
}

// A busy client looks a key up when it takes the key in, with the keymap of then: characters on
// spare keycodes still arrive when the terminal takes them in after the send has returned.
TEST(TypingE2e, ATerminalThatTakesItsKeysInLateGetsTheWholeText) {
  if (run("command -v xterm >/dev/null") != 0) GTEST_SKIP() << "xterm is missing";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Desk desk;
  fakes::TempDir dir;
  const std::vector<KeySym> keymap = core_keymap(d);
  RecordingTerminal terminal(*desk.list, dir / "typed", "Stopped while typed");
  ASSERT_TRUE(desk.in_front(terminal.window()));

  const std::string text = "abαβγ é✓ cd";
  terminal.pause(true);
  desk.keyboard.type_text(text);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  terminal.pause(false);
  EXPECT_EQ(terminal.received(text), text);
  EXPECT_TRUE(within(kKeymapBack, [&] { return core_keymap(d) == keymap; }))
      << "spare keycodes put back";
  XCloseDisplay(d);
}

TEST(TypingE2e, PointerReadsGoBetweenTheKeysOfALongText) {
  if (run("command -v xterm >/dev/null") != 0) GTEST_SKIP() << "xterm is missing";
  Desk desk;
  fakes::TempDir dir;
  RecordingTerminal terminal(*desk.list, dir / "typed", "Long typing");
  ASSERT_TRUE(desk.in_front(terminal.window()));

  std::string text;
  for (int i = 0; i < 560; ++i) text += static_cast<char>('a' + i % 26);
  for (char32_t c = 0x3b1; c < 0x3b1 + 20; ++c) append_utf8(text, c);  // off the keymap
  text += "xyz";
  for (char32_t c = 0x3b1; c < 0x3b1 + 20; ++c) append_utf8(text, c);

  std::atomic<bool> typing{true};
  std::thread typist([&] {
    desk.keyboard.type_text(text);
    typing = false;
  });
  // Each read beside a bare round trip of a connection of its own: what the read takes beyond
  // it is waiting inside the input layer, whatever the server's own load.
  Display* bare = XOpenDisplay(nullptr);
  ASSERT_NE(bare, nullptr);
  auto ms_of = [](auto&& f) {
    const auto start = Steady::now();
    f();
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
  };
  double slowest_ms = 0, slowest_bare_ms = 0, most_beyond_ms = 0;
  int reads = 0;
  while (typing) {
    const double read_ms =
        ms_of([&] { EXPECT_TRUE(desk.input->pointer_position().has_value()); });
    const double bare_ms = ms_of([&] { XSync(bare, False); });
    slowest_ms = std::max(slowest_ms, read_ms);
    slowest_bare_ms = std::max(slowest_bare_ms, bare_ms);
    most_beyond_ms = std::max(most_beyond_ms, read_ms - bare_ms);
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  typist.join();
  XCloseDisplay(bare);
  // Typing the text takes its pauses of about 2 s; a read that waited for it would show that.
  EXPECT_LT(most_beyond_ms, 20.0) << reads << " reads, the slowest " << slowest_ms
                                  << " ms, the slowest bare round trip " << slowest_bare_ms
                                  << " ms";
  EXPECT_EQ(terminal.received(text), text);
}

}  // namespace
}  // namespace velq::desktop
