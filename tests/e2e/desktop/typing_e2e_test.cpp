// Typed text under the keyboard states a person has (Caps Lock, a second layout group locked,
// AltGr characters), into an xterm that writes every byte it receives to a file, one that reads
// its keys late; and pointer reads while a long text is typed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "base/utf8.h"
#include "desktop/clipboard_pastes.h"
#include "desktop/keyboard.h"
#include "desktop/text_entry.h"
#include "desktop/window_actions.h"
#include "e2e/desktop/desk_parts.h"
#include "e2e/desktop/eventually.h"
#include "fakes/temp_dir.h"
#include "platform/pty_probe.h"
#include "platform/x11/x11_desktop.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace velq::desktop {
namespace {

using Steady = std::chrono::steady_clock;

using velq::testing::kDeskWait;
using velq::testing::within;

// The spare keycodes of the last send stay bound for about three seconds after it.
constexpr std::chrono::milliseconds kKeymapBack = std::chrono::seconds(3) + kDeskWait;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int run(const std::string& command) { return std::system(command.c_str()); }

// Puts the test desktop's keyboard back at the end of a case, passed or failed: the us layout
// without options (which undoes xmodmap's changes too), the first group, no modifier locked
// (Caps Lock and Num Lock off), no latch, the accessibility controls and the keys of the
// person's keyboard as they were.
class KeyboardGuard {
 public:
  explicit KeyboardGuard(Display* d) : d_(d), controls_(XkbAllocKeyboard()) {
    XkbGetControls(d_, XkbAllControlsMask, controls_);
  }
  ~KeyboardGuard() {
    // A key that a send pressed again for the person stays down on the XTest keyboard, which
    // then takes no modifier map change (xmodmap) of a later case: it is let go there too.
    for (KeyCode code : held_) {
      XTestFakeDeviceKeyEvent(d_, device_, code, False, nullptr, 0, 0);
      XTestFakeKeyEvent(d_, code, False, CurrentTime);
    }
    if (device_) XCloseDevice(d_, device_);
    XkbSetControls(d_, XkbAllControlsMask, controls_);
    XkbFreeKeyboard(controls_, 0, True);
    run("setxkbmap -layout us -option");
    XkbLockGroup(d_, XkbUseCoreKbd, 0);
    XkbLockModifiers(d_, XkbUseCoreKbd, 0xff, 0);
    XkbLatchModifiers(d_, XkbUseCoreKbd, 0xff, 0);
    XSync(d_, False);
  }
  // Presses a key on the server's own keyboard device, as the person would.
  bool hold_as_person(KeySym ks) {
    if (!device_) {
      int count = 0;
      XDeviceInfo* devices = XListInputDevices(d_, &count);
      for (int i = 0; i < count; ++i) {
        const std::string name = devices[i].name ? devices[i].name : "";
        if (devices[i].use == IsXExtensionKeyboard && name.find("XTEST") == std::string::npos) {
          device_ = XOpenDevice(d_, devices[i].id);
          break;
        }
      }
      if (devices) XFreeDeviceList(devices);
      if (!device_) return false;
    }
    const KeyCode code = XKeysymToKeycode(d_, ks);
    XTestFakeDeviceKeyEvent(d_, device_, code, True, nullptr, 0, 0);
    XSync(d_, False);
    held_.push_back(code);
    return true;
  }
  // Lets go of the keys pressed as the person.
  void let_go_as_person() {
    for (KeyCode code : held_) XTestFakeDeviceKeyEvent(d_, device_, code, False, nullptr, 0, 0);
    held_.clear();
    XSync(d_, False);
  }
  // Sets accessibility controls (put back at the end).
  void set_controls(unsigned enable, const std::function<void(XkbControlsRec&)>& fill) {
    XkbDescPtr xkb = XkbAllocKeyboard();
    XkbGetControls(d_, XkbAllControlsMask, xkb);
    fill(*xkb->ctrls);
    xkb->ctrls->enabled_ctrls |= enable;
    XkbSetControls(d_, XkbAllControlsMask, xkb);
    XkbFreeKeyboard(xkb, 0, True);
    XSync(d_, False);
  }

 private:
  Display* d_;
  XkbDescPtr controls_;
  XDevice* device_ = nullptr;
  std::vector<KeyCode> held_;
};

unsigned enabled_controls(Display* d) {
  XkbDescPtr xkb = XkbAllocKeyboard();
  XkbGetControls(d, XkbAllControlsMask, xkb);
  const unsigned enabled = xkb->ctrls->enabled_ctrls;
  XkbFreeKeyboard(xkb, 0, True);
  return enabled;
}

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
    within(kDeskWait, [&] {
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
  // What arrived, once it has as many bytes as `expected` (or after kDeskWait).
  std::string received(const std::string& expected) const {
    std::string got;
    within(kDeskWait, [&] {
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
  // Asked again until the manager has put it in front (a busy one answers late).
  bool in_front(platform::WindowId w) {
    return w != 0 && within(kDeskWait, [&] { return actions.bring_to_front(w); }) &&
           within(kDeskWait, [&] { return list->focus_within(w) != 0; });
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

// A display, the desktop control and a folder for the terminals of one test's cases.
struct TypingRig {
  Display* d = XOpenDisplay(nullptr);
  Desk desk;
  fakes::TempDir dir;
  int opened = 0;
  ~TypingRig() {
    if (d) XCloseDisplay(d);
  }
  // A new recording terminal, in front; none when it did not come to the front.
  std::unique_ptr<RecordingTerminal> terminal_in_front() {
    const std::string n = std::to_string(++opened);
    auto terminal = std::make_unique<RecordingTerminal>(*desk.list, dir / ("typed-" + n),
                                                        "Typing case " + n);
    if (!desk.in_front(terminal->window())) return nullptr;
    return terminal;
  }
  // Runs `check(c, guard, terminal)` for each case, with the keyboard put back after it and a
  // new terminal in front.
  template <class Cases, class Check>
  void each_case(const Cases& cases, Check check) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      KeyboardGuard guard(d);
      auto terminal = terminal_in_front();
      ASSERT_TRUE(terminal);
      check(c, guard, *terminal);
    }
  }
};

// A case of its own: the keyboard put back after it, a recording terminal in front (none when
// the display or the terminal did not come up).
struct OneCase {
  TypingRig rig;
  std::optional<KeyboardGuard> guard;
  std::unique_ptr<RecordingTerminal> terminal;
  OneCase() {
    if (!rig.d) return;
    guard.emplace(rig.d);
    terminal = rig.terminal_in_front();
  }
};

// Loads `layout` (setxkbmap arguments; empty keeps the keymap), then locks `group` (0-based) and
// Caps Lock as the person has them.
bool set_keyboard_state(Display* d, const char* layout, int group, bool caps_lock) {
  if (*layout && run(std::string("setxkbmap ") + layout) != 0) return false;
  XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(group));
  XkbLockModifiers(d, XkbUseCoreKbd, LockMask, caps_lock ? LockMask : 0);
  XSync(d, False);
  return true;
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
      // Every letter is on the first group's keys: typed under a group latch.
      {"first group's letters with the second locked", "-layout us,ru", 1, true,
       "the quick brown fox jumps over the lazy dog", ""},
      // With capitals left to the client, Caps Lock must not recase the spare keys' letters.
      {"Caps Lock without cancel by Shift", "-layout us -option caps:internal_nocancel", 0, true,
       "Hello World мир", ""},
      {"Caps Lock left to the client", "-layout us -option caps:internal", 0, true, "ß ä", ""},
      {"Caps Lock left to the client, de", "-layout de -option caps:internal", 0, true, "ß", ""},
  };
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Desk desk;
  fakes::TempDir dir;
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    KeyboardGuard guard(d);
    ASSERT_TRUE(set_keyboard_state(d, c.layout, c.group, c.caps_lock));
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

// Keycodes without a keysym on any level.
std::vector<KeyCode> free_keycodes(Display* d) {
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  const std::vector<KeySym> keymap = core_keymap(d);
  const std::size_t per = keymap.size() / static_cast<std::size_t>(max_code - min_code + 1);
  std::vector<KeyCode> out;
  for (int code = min_code; code <= max_code; ++code) {
    const auto at = keymap.begin() + static_cast<long>(static_cast<std::size_t>(code - min_code) * per);
    if (std::all_of(at, at + static_cast<long>(per), [](KeySym s) { return s == NoSymbol; })) {
      out.push_back(static_cast<KeyCode>(code));
    }
  }
  return out;
}

// The characters off the keymap that one batch of spare keycodes carries: two a keycode.
std::size_t batch_of_spare_keys(Display* d) { return 2 * free_keycodes(d).size(); }

// Pointer reads go between the keys of a long text: through a run of letters and while the
// send waits at a batch boundary for a stopped terminal to read its keys. The terminal goes on
// once enough reads in a row have come back there with no key sent meanwhile: a read that
// waited for the send would come back only after the send gave up on the terminal and went on.
TEST(TypingE2e, PointerReadsGoBetweenTheKeysOfALongText) {
  if (run("command -v xterm >/dev/null") != 0) GTEST_SKIP() << "xterm is missing";
  OneCase one;
  ASSERT_TRUE(one.terminal);
  // Letters, then more characters off the keymap than one batch of spare keys carries.
  const std::size_t batch = batch_of_spare_keys(one.rig.d);
  ASSERT_GT(batch, 0u);
  constexpr std::size_t kLetters = 560;
  std::string text;
  std::vector<platform::KeyStroke> strokes;
  for (std::size_t i = 0; i < kLetters; ++i) {
    const char32_t c = U'a' + static_cast<char32_t>(i % 26);
    append_utf8(text, c);
    strokes.push_back({0, false, c});
  }
  for (std::size_t i = 0; i < batch + 12; ++i) {
    const char32_t c = U'\u4e00' + static_cast<char32_t>(i);
    append_utf8(text, c);
    strokes.push_back({0, false, c});
  }
  const std::size_t boundary = kLetters + batch;
  std::atomic<std::size_t> typed{0};
  std::atomic<bool> typing{true};
  std::optional<std::string> error;
  std::thread typist([&] {
    error = one.rig.desk.input->send(
        strokes,
        [&](const platform::KeyStroke&) {
          if (++typed == kLetters) one.terminal->pause(true);
        },
        nullptr);
    typing = false;
  });
  constexpr int kReadsAtBoundary = 20;
  // Below the send's own limit for a target that reads nothing.
  constexpr std::chrono::seconds kStoppedAtMost{8};
  // Reads in a row that came back with no key sent since the first of them.
  int reads = 0, at_boundary = 0;
  bool resumed = false;
  std::optional<Steady::time_point> stopped_since;
  std::size_t waiting_at = 0;
  while (typing) {
    const std::size_t before = typed;
    EXPECT_TRUE(one.rig.desk.input->pointer_position().has_value());
    ++reads;
    if (!resumed && before >= boundary) {
      if (!stopped_since) stopped_since = Steady::now();
      if (typed != before || before != waiting_at) at_boundary = 0;
      if (typed == before) ++at_boundary;
      waiting_at = typed;
      if (at_boundary >= kReadsAtBoundary || Steady::now() > *stopped_since + kStoppedAtMost) {
        one.terminal->pause(false);
        resumed = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  typist.join();
  one.terminal->pause(false);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_GE(at_boundary, kReadsAtBoundary)
      << "reads in a row that came back while the send waited for the stopped terminal, of "
      << reads;
  EXPECT_EQ(one.terminal->received(text), text);
}

// Each keycode's keysyms, without the trailing empty levels (the core map's width follows its
// widest key).
std::vector<std::vector<KeySym>> keysyms_by_code(Display* d) {
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  const std::vector<KeySym> keymap = core_keymap(d);
  const std::size_t per = keymap.size() / static_cast<std::size_t>(max_code - min_code + 1);
  std::vector<std::vector<KeySym>> out(256);
  for (int code = min_code; code <= max_code; ++code) {
    const auto at = keymap.begin() + static_cast<long>(static_cast<std::size_t>(code - min_code) * per);
    std::vector<KeySym> syms(at, at + static_cast<long>(per));
    while (!syms.empty() && syms.back() == NoSymbol) syms.pop_back();
    out[static_cast<std::size_t>(code)] = std::move(syms);
  }
  return out;
}

// The keymap changes of a send and of the clearing after it change the spare keycodes alone, so
// a keymap loaded meanwhile keeps every other key; and they come as one notice per batch of
// spare keys and one clear, not one per scattered keycode (every client, the window manager
// too, takes in each notice).
TEST(TypingE2e, SpareKeycodeWritesChangeNoOtherKeyAndComeFew) {
  if (run("command -v xterm >/dev/null") != 0) GTEST_SKIP() << "xterm is missing";
  TypingRig rig;
  ASSERT_NE(rig.d, nullptr);
  Display* d = rig.d;
  const std::vector<KeySym> keymap = core_keymap(d);
  const std::vector<std::vector<KeySym>> before = keysyms_by_code(d);
  const std::vector<KeyCode> spare = free_keycodes(d);
  ASSERT_GT(spare.size(), 1u);
  std::vector<bool> free_code(256, false);
  for (KeyCode code : spare) free_code[code] = true;
  // Another connection watches every write as it comes, while the text is typed.
  Display* watch = XOpenDisplay(nullptr);
  ASSERT_NE(watch, nullptr);
  int xkb_event = 0, opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  ASSERT_TRUE(XkbQueryExtension(watch, &opcode, &xkb_event, &error, &major, &minor));
  XkbSelectEventDetails(watch, XkbUseCoreKbd, XkbMapNotify, XkbKeySymsMask, XkbKeySymsMask);
  XSync(watch, False);
  std::atomic<bool> done{false};
  int writes = 0;
  std::map<int, int> notices;  // by keyboard device: the server tells each of a write
  std::vector<std::string> changed;  // keys of the person's that a write changed
  std::thread watcher([&] {
    while (!done || XPending(watch) > 0) {
      if (XPending(watch) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      XEvent event;
      XNextEvent(watch, &event);
      if (event.type != xkb_event) continue;
      const auto* xkb = reinterpret_cast<const XkbEvent*>(&event);
      if (xkb->any.xkb_type != XkbMapNotify || !(xkb->map.changed & XkbKeySymsMask)) continue;
      ++writes;
      ++notices[xkb->map.device];
      const auto now = keysyms_by_code(watch);
      for (std::size_t code = 0; code < now.size(); ++code) {
        if (!free_code[code] && now[code] != before[code]) changed.push_back(std::to_string(code));
      }
    }
  });
  auto terminal = rig.terminal_in_front();
  ASSERT_TRUE(terminal);
  // Two characters off the layout, then more distinct ones than one batch of spare keys
  // carries: two batches of them.
  std::string text = "a→b✓c";
  for (std::size_t i = 0; i < 2 * spare.size() + 4; ++i) {
    append_utf8(text, U'\u4e00' + static_cast<char32_t>(i));
  }
  EXPECT_EQ(rig.desk.keyboard.type_text(text), std::nullopt);
  EXPECT_EQ(terminal->received(text), text);
  EXPECT_TRUE(within(kKeymapBack, [&] { return core_keymap(d) == keymap; }))
      << "spare keycodes put back";
  XSync(d, False);
  done = true;
  watcher.join();
  XCloseDisplay(watch);
  EXPECT_TRUE(changed.empty()) << "keys of the layout changed: " << ::testing::PrintToString(changed);
  EXPECT_GT(writes, 0) << "the text needs spare keycodes";
  // Bind, bind again, clear: each keyboard device hears of each write (some twice).
  int fewest = writes;
  for (auto [device, count] : notices) fewest = std::min(fewest, count);
  EXPECT_LE(fewest, 3) << "keymap writes for " << spare.size() << " spare keycodes";
}

// Each spare keycode carries two characters, the second typed with Shift: twice as many distinct
// characters as there are spare keycodes (small and capital letters among them, which neither
// Shift nor Caps Lock may recase) arrive exactly, in one write when the layout's types allow it.
TEST(TypingE2e, TwoCharactersShareEachSpareKeycode) {
  if (run("command -v xterm >/dev/null && command -v setxkbmap >/dev/null") != 0) {
    GTEST_SKIP() << "xterm or setxkbmap is missing";
  }
  struct Case {
    const char* name;
    const char* layout;  // setxkbmap arguments; empty keeps the keymap
    int group;           // the group locked, 0-based
    bool caps_lock;
    bool one_write;  // the whole text in one keymap write
  };
  const Case kCases[] = {
      {"us", "", 0, false, true},
      {"Caps Lock", "", 0, true, true},
      {"de under Caps Lock", "-layout de", 0, true, true},
      {"second group of us,ru", "-layout us,ru", 1, false, true},
      // Every Shift-and-Lock type keeps Lock for the client: one keysym a keycode, as before.
      {"Caps Lock left to the client", "-layout us -option caps:internal", 0, true, false},
  };
  TypingRig rig;
  ASSERT_NE(rig.d, nullptr);
  Display* d = rig.d;
  Display* watch = XOpenDisplay(nullptr);
  ASSERT_NE(watch, nullptr);
  int xkb_event = 0, opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  ASSERT_TRUE(XkbQueryExtension(watch, &opcode, &xkb_event, &error, &major, &minor));
  XkbSelectEventDetails(watch, XkbUseCoreKbd, XkbMapNotify, XkbKeySymsMask, XkbKeySymsMask);
  // The fewest keymap writes any keyboard device heard of since the last call.
  auto writes_heard = [&] {
    XSync(watch, False);
    std::map<int, int> notices;
    while (XPending(watch) > 0) {
      XEvent event;
      XNextEvent(watch, &event);
      if (event.type != xkb_event) continue;
      const auto* xkb = reinterpret_cast<const XkbEvent*>(&event);
      if (xkb->any.xkb_type == XkbMapNotify && (xkb->map.changed & XkbKeySymsMask)) {
        ++notices[xkb->map.device];
      }
    }
    int fewest = notices.empty() ? 0 : INT_MAX;
    for (auto [device, count] : notices) fewest = std::min(fewest, count);
    return fewest;
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    KeyboardGuard guard(d);
    ASSERT_TRUE(set_keyboard_state(d, c.layout, c.group, c.caps_lock));
    const std::vector<KeySym> keymap = core_keymap(d);
    const std::size_t spare = free_keycodes(d).size();
    ASSERT_GT(spare, 2u);
    auto terminal = rig.terminal_in_front();
    ASSERT_TRUE(terminal);
    // Off every layout here: small and capital Latin letters with a ring below, and CJK.
    std::string text = "x ";
    const std::size_t distinct = 2 * (spare - 1);
    for (std::size_t i = 0; i < distinct; ++i) {
      if (i < 8) {
        append_utf8(text, U'\u1e00' + static_cast<char32_t>(i));  // Ḁ ḁ Ḃ ḃ ...
      } else {
        append_utf8(text, U'\u4e00' + static_cast<char32_t>(i));
      }
    }
    text += " y";
    writes_heard();
    EXPECT_EQ(rig.desk.keyboard.type_text(text), std::nullopt);
    EXPECT_EQ(terminal->received(text), text);
    const int writes = writes_heard();
    if (c.one_write) {
      EXPECT_EQ(writes, 1) << distinct << " characters, " << spare << " spare keycodes";
    }
    EXPECT_TRUE(within(kKeymapBack, [&] { return core_keymap(d) == keymap; }))
        << "spare keycodes put back";
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    EXPECT_EQ((state.locked_mods & LockMask) != 0, c.caps_lock) << "the person's Caps Lock stays";
  }
  XCloseDisplay(watch);
}

// A letter off the layout (ru alone has no Latin ones) goes on a spare keycode, which a named
// key of that letter then presses with the modifiers and locks as they are: no second character
// may share that keycode, or Shift or Caps Lock would type that one.
TEST(TypingE2e, ANamedKeyOnASpareKeycodeTypesItsOwnLetter) {
  if (run("command -v xterm >/dev/null && command -v setxkbmap >/dev/null") != 0) {
    GTEST_SKIP() << "xterm or setxkbmap is missing";
  }
  struct Case {
    const char* name;
    bool caps_lock;
    bool shift;  // the named key with Shift held
  };
  const Case kCases[] = {{"Shift held", false, true}, {"Caps Lock", true, false}};
  TypingRig rig;
  ASSERT_NE(rig.d, nullptr);
  rig.each_case(kCases, [&](const Case& c, KeyboardGuard&, RecordingTerminal& terminal) {
    ASSERT_TRUE(set_keyboard_state(rig.d, "-layout ru", 0, c.caps_lock));
    ASSERT_EQ(XKeysymToKeycode(rig.d, XK_a), 0) << "a Latin letter on the layout";
    constexpr platform::VirtualKey kShift = 16;
    std::vector<platform::KeyStroke> strokes{{0, false, U'a'}, {0, false, U'\u4e00'}};
    if (c.shift) strokes.push_back({kShift, true, 0});
    strokes.push_back({'A', true, 0});
    strokes.push_back({'A', false, 0});
    if (c.shift) strokes.push_back({kShift, false, 0});
    EXPECT_EQ(rig.desk.input->send(strokes, [](const platform::KeyStroke&) {}, nullptr),
              std::nullopt);
    const std::string want = "a\u4e00a";
    EXPECT_EQ(terminal.received(want), want);
  });
}

// Runs `during` on a thread of its own `after` into the typing of `text`.
std::optional<std::string> type_while(Desk& desk, const std::string& text,
                                      std::chrono::milliseconds after,
                                      const std::function<void()>& during) {
  std::thread side([&] {
    std::this_thread::sleep_for(after);
    during();
  });
  auto error = desk.keyboard.type_text(text);
  side.join();
  return error;
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Modifier keys the person holds do not go onto the text, and are held again afterwards.
TEST(TypingE2e, KeysThePersonHoldsDoNotCombineWithTheText) {
  if (run("command -v xterm >/dev/null && command -v setxkbmap >/dev/null") != 0) {
    GTEST_SKIP() << "xterm or setxkbmap is missing";
  }
  struct Case {
    const char* name;
    KeySym held;
    const char* then;  // pressed once the person has let go: the key works as ours again
    std::string then_typed;
    const char* keymap = "";  // a command run first
  };
  const Case kCases[] = {{"Ctrl", XK_Control_L, "ctrl+a", "\x01"},
                         {"Shift", XK_Shift_L, "shift+a", "A"},
                         {"Alt", XK_Alt_L, "", ""},
                         // Held, it typed ^O^K^@^D^O, and the shell ran the person's line.
                         {"Caps Lock made an extra Ctrl", XK_Caps_Lock, "ctrl+a", "\x01",
                          "setxkbmap -layout us -option caps:ctrl_modifier"}};
  TypingRig rig;
  ASSERT_NE(rig.d, nullptr);
  rig.each_case(kCases, [&](const Case& c, KeyboardGuard& guard, RecordingTerminal& terminal) {
    if (*c.keymap) {
      ASSERT_EQ(run(c.keymap), 0);
    }
    ASSERT_TRUE(guard.hold_as_person(c.held));
    // Among them two characters off the layout, which share a spare keycode.
    const std::string text = "ok \u4e00\u4e01 do";
    EXPECT_EQ(rig.desk.keyboard.type_text(text), std::nullopt);
    EXPECT_EQ(terminal.received(text), text);
    XkbStateRec state{};
    XkbGetState(rig.d, XkbUseCoreKbd, &state);
    EXPECT_NE(state.base_mods, 0u) << "the key is held again after the text";
    guard.let_go_as_person();
    if (!*c.then) return;
    EXPECT_EQ(rig.desk.keyboard.send_keys(c.then), std::nullopt);
    EXPECT_EQ(terminal.received(text + c.then_typed), text + c.then_typed);
  });
}

// The person lets go of a held modifier during a send: it is not pressed again after it, so no
// key sticks and the next text is typed as sent.
TEST(TypingE2e, AModifierThePersonLetsGoDuringASendStaysUp) {
  if (run("command -v xterm >/dev/null") != 0) GTEST_SKIP() << "xterm is missing";
  OneCase one;
  ASSERT_TRUE(one.terminal);
  ASSERT_TRUE(one.guard->hold_as_person(XK_Shift_L));
  const std::string text = repeated("let go ", 40);
  EXPECT_EQ(type_while(one.rig.desk, text, std::chrono::milliseconds(300),
                       [&] { one.guard->let_go_as_person(); }),
            std::nullopt);
  EXPECT_EQ(one.terminal->received(text), text);
  XkbStateRec state{};
  XkbGetState(one.rig.d, XkbUseCoreKbd, &state);
  EXPECT_EQ(state.base_mods, 0u) << "no modifier is held after the send";
  EXPECT_EQ(one.rig.desk.keyboard.send_keys("a"), std::nullopt);
  EXPECT_EQ(one.terminal->received(text + "a"), text + "a");
}

// Whether `got` is `want` but for one character at most, changed or missing.
bool but_one_character(const std::string& got, const std::string& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  if (i == got.size() && i == want.size()) return true;
  while (i > 0 && (static_cast<unsigned char>(want[i]) & 0xC0) == 0x80) --i;
  auto after_char = [](const std::string& s, std::size_t at) {
    if (at >= s.size()) return s.size();
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    return at;
  };
  const std::string rest = want.substr(after_char(want, i));
  return got.substr(i) == rest || (i < got.size() && got.substr(after_char(got, i)) == rest);
}

// A window of the test's own that records each key press with text that reaches it: the text
// Xlib makes of it (a control character under Ctrl, as a terminal gets it) and the modifiers it
// came with, which a terminal does not show (Super, the level-3 shift).
class KeyRecorder {
 public:
  struct Press {
    std::string text;
    unsigned state;
  };
  KeyRecorder(platform::WindowList& list, const std::string& title) : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    own_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 320, 200, 0, 0, 0xffffff);
    XStoreName(d_, own_, title.c_str());
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(d_, own_, &hints);
    XSelectInput(d_, own_, KeyPressMask);
    XMapWindow(d_, own_);
    XSync(d_, False);
    within(std::chrono::seconds(10), [&] {
      for (auto w : list.windows()) {
        if (list.title(w) == title) window_ = w;
      }
      return window_ != 0;
    });
  }
  ~KeyRecorder() {
    if (d_) XCloseDisplay(d_);
  }
  platform::WindowId window() const { return window_; }
  // The presses so far, once their text has at least `bytes` bytes (or after 10 s).
  const std::vector<Press>& received(std::size_t bytes) {
    return received_when([&](const std::string& text) { return text.size() >= bytes; });
  }
  // The presses so far, once `done` holds for their text (or after 10 s).
  const std::vector<Press>& received_when(const std::function<bool(const std::string&)>& done) {
    within(std::chrono::seconds(10), [&] {
      while (XPending(d_) > 0) {
        XEvent event;
        XNextEvent(d_, &event);
        if (event.type != KeyPress) continue;
        char buffer[16];
        KeySym ks = 0;
        const int n = XLookupString(&event.xkey, buffer, sizeof buffer, &ks, nullptr);
        if (n <= 0) continue;  // a modifier key
        presses_.push_back({std::string(buffer, static_cast<std::size_t>(n)), event.xkey.state});
        text_ += presses_.back().text;
      }
      return done(text_);
    });
    return presses_;
  }
  const std::string& text() const { return text_; }

 private:
  Display* d_;
  Window own_ = 0;
  platform::WindowId window_ = 0;
  std::vector<Press> presses_;
  std::string text_;
};

// The presses of `presses` that carry a modifier other than Shift (which a capital takes) and
// the locks `locked`.
int with_other_modifiers(const std::vector<KeyRecorder::Press>& presses, unsigned locked) {
  const unsigned allowed = ShiftMask | locked;
  return static_cast<int>(std::count_if(presses.begin(), presses.end(), [&](const auto& p) {
    return (p.state & 0xff & ~allowed) != 0;
  }));
}

// A keymap whose Menu key sets Ctrl from outside the modifier map: no key of the map's rows
// holds it, so a send cannot let go of it. Written under `dir`; the command that loads it.
std::string ctrl_outside_the_map(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "symbols");
  std::ofstream(dir / "symbols" / "velqtest") << R"(partial modifier_keys
xkb_symbols "ctrl_menu" {
    replace key <MENU> {
        type[Group1] = "ONE_LEVEL",
        symbols[Group1] = [ Menu ],
        actions[Group1] = [ SetMods(modifiers=Control) ]
    };
};
)";
  const std::string include = "-I'" + dir.string() + "'";
  return "setxkbmap -layout us -option -print | "
         "sed 's/\\(xkb_symbols *{ *include \"[^\"]*\\)\"/\\1+velqtest(ctrl_menu)\"/' | "
         "xkbcomp -w0 " + include + " - \"$DISPLAY\"";
}

// A mark typed after the case's text, to know that nothing more of it is on its way.
bool ends_with_mark(const std::string& text) { return !text.empty() && text.back() == '#'; }

bool have_keymap_tools() {
  return run("command -v setxkbmap >/dev/null && command -v xmodmap >/dev/null && "
             "command -v xkbcomp >/dev/null") == 0;
}

// The person holds a key that sets a modifier, whatever its name, and the text arrives with no
// modifier but Shift and the locks, or is refused whole; lock keys held or locked type on.
TEST(TypingE2e, AModifierHeldUnderAnyNameNeverReachesTheText) {
  if (!have_keymap_tools()) GTEST_SKIP() << "setxkbmap, xmodmap or xkbcomp is missing";
  struct Case {
    const char* name;
    std::string keymap;  // a command run first; empty keeps the us layout
    KeySym held;
    bool refused = false;
    std::string text = "ok do";
    unsigned needs = 0;  // modifiers the text's own levels need
  };
  TypingRig rig;
  ASSERT_NE(rig.d, nullptr);
  const Case kCases[] = {
      {"Caps Lock made an extra Ctrl (caps:ctrl_modifier)",
       "setxkbmap -layout us -option caps:ctrl_modifier", XK_Caps_Lock},
      // The key keeps its Caps Lock action: it locks Lock, and the text types under it.
      {"Caps Lock moved to the Control row by xmodmap",
       "xmodmap -e 'remove Lock = Caps_Lock' -e 'add Control = Caps_Lock'", XK_Caps_Lock},
      {"Super on Mod4", "", XK_Super_L},
      {"the level-3 shift on Mod5", "", XK_ISO_Level3_Shift},
      {"the level-3 shift on Mod5, de", "setxkbmap -layout de", XK_ISO_Level3_Shift},
      // Let go of for the send, the level-3 key is pressed again for the characters on level 3.
      {"the level-3 shift held, de, typing level-3 characters", "setxkbmap -layout de",
       XK_ISO_Level3_Shift, false, "@ok{do\\", Mod5Mask},
      {"Menu put on Mod4 by xmodmap", "xmodmap -e 'add mod4 = Menu'", XK_Menu},
      {"Caps Lock held", "", XK_Caps_Lock},
      {"Num Lock held", "", XK_Num_Lock},
      {"a key that sets Ctrl from outside the modifier map", ctrl_outside_the_map(rig.dir / "xkb"),
       XK_Menu, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string& text = c.text;
    KeyboardGuard guard(rig.d);
    if (!c.keymap.empty()) {
      ASSERT_EQ(run(c.keymap), 0);
    }
    KeyRecorder target(*rig.desk.list, "Modifier case " + std::to_string(++rig.opened));
    ASSERT_TRUE(rig.desk.in_front(target.window()));
    ASSERT_TRUE(guard.hold_as_person(c.held));
    XkbStateRec before{};
    XkbGetState(rig.d, XkbUseCoreKbd, &before);
    ASSERT_NE(before.base_mods, 0u) << "the key sets a modifier";

    const auto error = rig.desk.keyboard.type_text(text);
    XkbStateRec after{};
    XkbGetState(rig.d, XkbUseCoreKbd, &after);
    EXPECT_EQ(after.base_mods, before.base_mods) << "the key is held again after the send";
    EXPECT_EQ(after.locked_mods, before.locked_mods) << "the person's locks stay";
    if (c.refused) {
      EXPECT_EQ(error, std::string(platform::kModifierHeldBeforeTyping));
      // Once the person lets go, a mark typed is the first thing to arrive.
      guard.let_go_as_person();
      EXPECT_EQ(rig.desk.keyboard.type_text("#"), std::nullopt);
      target.received_when(ends_with_mark);
      EXPECT_EQ(target.text(), "#") << "nothing of the refused text arrived";
      continue;
    }
    EXPECT_EQ(error, std::nullopt);
    const auto& presses = target.received(text.size());
    EXPECT_EQ(target.text(), text);
    EXPECT_EQ(with_other_modifiers(presses, after.locked_mods | c.needs), 0)
        << "a key of the text came with a held modifier";
  }
}

// The person presses a modifier key during a send: it is let go of before the next character,
// or, when it cannot be, typing stops there with a sentence that says so. (A character sent as
// the press lands may take it.)
TEST(TypingE2e, AModifierPressedDuringASendIsLetGoOfOrStopsTheText) {
  if (!have_keymap_tools()) GTEST_SKIP() << "setxkbmap, xmodmap or xkbcomp is missing";
  struct Case {
    const char* name;
    std::string keymap;
    KeySym pressed;
    bool stops = false;
  };
  TypingRig rig;
  ASSERT_NE(rig.d, nullptr);
  const Case kCases[] = {
      {"Caps Lock made an extra Ctrl", "setxkbmap -layout us -option caps:ctrl_modifier",
       XK_Caps_Lock},
      {"a key that sets Ctrl from outside the modifier map", ctrl_outside_the_map(rig.dir / "xkb"),
       XK_Menu, true},
  };
  const std::string text = repeated("ok do ", 40);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    KeyboardGuard guard(rig.d);
    ASSERT_EQ(run(c.keymap), 0);
    KeyRecorder target(*rig.desk.list, "Modifier case " + std::to_string(++rig.opened));
    ASSERT_TRUE(rig.desk.in_front(target.window()));
    const auto error = type_while(rig.desk, text, std::chrono::milliseconds(300),
                                  [&] { guard.hold_as_person(c.pressed); });
    if (!c.stops) {
      EXPECT_EQ(error, std::nullopt);
      const auto& presses = target.received(text.size());
      EXPECT_TRUE(but_one_character(target.text(), text)) << target.text();
      EXPECT_LE(with_other_modifiers(presses, 0), 1);
      continue;
    }
    EXPECT_EQ(error, std::string(platform::kModifierHeldWhileTyping));
    guard.let_go_as_person();
    EXPECT_EQ(rig.desk.keyboard.type_text("#"), std::nullopt);
    target.received_when(ends_with_mark);
    ASSERT_TRUE(ends_with_mark(target.text())) << target.text();
    const std::string got = target.text().substr(0, target.text().size() - 1);
    EXPECT_LT(got.size(), text.size()) << "typing stopped";
    // All but the character that met the press are the start of the text.
    const std::string kept = got.empty() ? got : got.substr(0, got.size() - 1);
    EXPECT_EQ(text.rfind(kept, 0), 0u) << got;
  }
}

// Under sticky keys the person taps Ctrl during a send: the latch it leaves is taken off before
// the next character and put back after the send. (A character sent as the tap lands may take it.)
TEST(TypingE2e, AStickyLatchMadeDuringASendStaysOffTheText) {
  if (run("command -v xterm >/dev/null") != 0) GTEST_SKIP() << "xterm is missing";
  TypingRig rig;
  ASSERT_NE(rig.d, nullptr);
  KeyboardGuard guard(rig.d);
  guard.set_controls(XkbStickyKeysMask, [](XkbControlsRec&) {});
  KeyRecorder target(*rig.desk.list, "Sticky latch " + std::to_string(++rig.opened));
  ASSERT_TRUE(rig.desk.in_front(target.window()));
  const std::string text = repeated("ok do ", 40);
  const auto error = type_while(rig.desk, text, std::chrono::milliseconds(300), [&] {
    guard.hold_as_person(XK_Control_L);
    guard.let_go_as_person();
  });
  EXPECT_EQ(error, std::nullopt);
  const auto& presses = target.received(text.size());
  EXPECT_TRUE(but_one_character(target.text(), text)) << target.text();
  const int with_ctrl = with_other_modifiers(presses, 0);
  EXPECT_LE(with_ctrl, 1);
  XkbStateRec after{};
  XkbGetState(rig.d, XkbUseCoreKbd, &after);
  if (with_ctrl == 0) {
    EXPECT_EQ(after.latched_mods, unsigned{ControlMask}) << "the latch is back";
  }
}

// A modifier locked (as sticky keys lock a key tapped twice) would turn the text into shortcuts
// as a held one does: the text is refused, or stopped when the lock comes during the send, and
// the lock stays the person's. Lock and the Num Lock key's row, wherever it is, type on.
TEST(TypingE2e, ALockedModifierOtherThanTheLocksRefusesTheText) {
  if (!have_keymap_tools()) GTEST_SKIP() << "setxkbmap, xmodmap or xkbcomp is missing";
  enum class Then { kTyped, kRefused, kStopped };
  struct Case {
    const char* name;
    std::string keymap;  // a command run first; empty keeps the us layout
    unsigned locked;
    bool during = false;  // locked 300 ms into the send, else before it
    Then then;
  };
  const Case kCases[] = {
      {"Control", "", ControlMask, false, Then::kRefused},
      {"Alt (Mod1)", "", Mod1Mask, false, Then::kRefused},
      {"Super (Mod4)", "", Mod4Mask, false, Then::kRefused},
      {"Shift", "", ShiftMask, false, Then::kRefused},
      {"Control, during the send", "", ControlMask, true, Then::kStopped},
      {"Num Lock", "", Mod2Mask, false, Then::kTyped},
      {"Num Lock moved to Mod3", "xmodmap -e 'remove mod2 = Num_Lock' -e 'add mod3 = Num_Lock'",
       Mod3Mask, false, Then::kTyped},
  };
  TypingRig rig;
  ASSERT_NE(rig.d, nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    KeyboardGuard guard(rig.d);
    if (!c.keymap.empty()) {
      ASSERT_EQ(run(c.keymap), 0);
    }
    KeyRecorder target(*rig.desk.list, "Locked case " + std::to_string(++rig.opened));
    ASSERT_TRUE(rig.desk.in_front(target.window()));
    auto lock = [&] {
      XkbLockModifiers(rig.d, XkbUseCoreKbd, c.locked, c.locked);
      XSync(rig.d, False);
    };
    const std::string text = c.during ? repeated("ok do ", 40) : "ok do";
    std::optional<std::string> error;
    if (c.during) {
      error = type_while(rig.desk, text, std::chrono::milliseconds(300), lock);
    } else {
      lock();
      error = rig.desk.keyboard.type_text(text);
    }
    XkbStateRec after{};
    XkbGetState(rig.d, XkbUseCoreKbd, &after);
    EXPECT_EQ(after.locked_mods & c.locked, c.locked) << "the person's lock stays";
    if (c.then == Then::kTyped) {
      EXPECT_EQ(error, std::nullopt);
      const auto& presses = target.received(text.size());
      EXPECT_EQ(target.text(), text);
      EXPECT_EQ(with_other_modifiers(presses, after.locked_mods), 0);
      continue;
    }
    EXPECT_EQ(error, std::string(c.then == Then::kRefused ? platform::kModifierLockedBeforeTyping
                                                          : platform::kModifierHeldWhileTyping));
    XkbLockModifiers(rig.d, XkbUseCoreKbd, c.locked, 0);
    XSync(rig.d, False);
    EXPECT_EQ(rig.desk.keyboard.type_text("#"), std::nullopt);
    const auto& presses = target.received_when(ends_with_mark);
    ASSERT_TRUE(ends_with_mark(target.text())) << target.text();
    const std::string got = target.text().substr(0, target.text().size() - 1);
    if (c.then == Then::kRefused) {
      EXPECT_EQ(got, "") << "nothing of the refused text arrived";
      continue;
    }
    EXPECT_LT(got.size(), text.size()) << "typing stopped";
    // All but the character that met the lock are the start of the text.
    const std::string kept = got.empty() ? got : got.substr(0, got.size() - 1);
    EXPECT_EQ(text.rfind(kept, 0), 0u) << got;
    EXPECT_LE(with_other_modifiers(presses, 0), 1);
  }
}

// A terminal that takes in no key for a moment: the letters of a locked second group's other
// group are typed without a keymap change, and spare keycodes stay bound past the send.
TEST(TypingE2e, ATerminalStoppedForAMomentGetsTheWholeText) {
  if (run("command -v xterm >/dev/null && command -v setxkbmap >/dev/null") != 0) {
    GTEST_SKIP() << "xterm or setxkbmap is missing";
  }
  struct Case {
    const char* name;
    const char* layout;
    int group;
    std::string text;
    int stop_ms;  // how long the terminal is stopped
  };
  const Case kCases[] = {
      {"second group locked", "-layout us,ru", 1,
       "the quick brown fox jumps over the lazy dog", 200},
      {"stopped past the end", "-layout us", 0, "abαβγ é✓ cd", 1600},
  };
  TypingRig rig;
  ASSERT_NE(rig.d, nullptr);
  Display* d = rig.d;
  rig.each_case(kCases, [&](const Case& c, KeyboardGuard&, RecordingTerminal& terminal) {
    ASSERT_EQ(run(std::string("setxkbmap ") + c.layout), 0);
    XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(c.group));
    XSync(d, False);
    const std::vector<KeySym> keymap = core_keymap(d);
    std::thread pauser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      terminal.pause(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(c.stop_ms));
      terminal.pause(false);
    });
    EXPECT_EQ(rig.desk.keyboard.type_text(c.text), std::nullopt);
    pauser.join();
    EXPECT_EQ(terminal.received(c.text), c.text);
    EXPECT_TRUE(within(kKeymapBack, [&] { return core_keymap(d) == keymap; }))
        << "spare keycodes put back";
  });
}

// A terminal stopped from the first key until a moment after every spare keycode has a
// character typed on it: the keycodes are bound again only once it has read those keys; also
// when its window's pid names another process (our own, so any wait on it would be skipped).
TEST(TypingE2e, ATerminalStoppedAtABatchBoundaryGetsTheWholeText) {
  if (run("command -v xterm >/dev/null") != 0) GTEST_SKIP() << "xterm is missing";
  for (const bool lies : {false, true}) {
    SCOPED_TRACE(lies ? "the window's pid names another process" : "the window's own pid");
    OneCase one;
    ASSERT_TRUE(one.terminal);
    if (lies) {
      const unsigned long pid = static_cast<unsigned long>(getpid());
      XChangeProperty(one.rig.d, one.terminal->window(),
                      XInternAtom(one.rig.d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
      XSync(one.rig.d, False);
    }
    // More characters off the keymap than one batch of spare keys carries.
    const std::size_t batch = batch_of_spare_keys(one.rig.d);
    ASSERT_GT(batch, 0u);
    std::string text;
    std::vector<platform::KeyStroke> strokes;
    for (std::size_t i = 0; i < batch + 12; ++i) {
      const char32_t c = U'\u4e00' + static_cast<char32_t>(i);
      append_utf8(text, c);
      strokes.push_back({0, false, c});
    }
    std::atomic<std::size_t> typed{0};
    std::thread pauser([&] {
      within(std::chrono::seconds(20), [&] { return typed > 0; });
      one.terminal->pause(true);
      within(std::chrono::seconds(20), [&] { return typed + 1 >= batch; });
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      one.terminal->pause(false);
    });
    const auto error = one.rig.desk.input->send(
        strokes,
        [&](const platform::KeyStroke&) {
          ++typed;
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
        },
        nullptr);
    pauser.join();
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(one.terminal->received(text), text);
  }
}

// The system clock, but for `on_pause(n)` run at the n-th pause (from 1): typing pauses once
// after each character, so that call comes between the n-th character and the next.
class PauseHook final : public Clock {
 public:
  explicit PauseHook(std::function<void(std::size_t)> on_pause) : on_pause_(std::move(on_pause)) {}
  SteadyTime steady_now() override { return system_clock().steady_now(); }
  BootTime boot_now() override { return system_clock().boot_now(); }
  std::int64_t wall_ms() override { return system_clock().wall_ms(); }
  void sleep_for(Millis duration) override {
    on_pause_(++pauses_);
    system_clock().sleep_for(duration);
  }

 private:
  std::function<void(std::size_t)> on_pause_;
  std::size_t pauses_ = 0;
};

// A keymap loaded while a text is typed: the rest is typed from the new keymap (a key sent as
// the load takes effect may be looked up in either keymap). The load comes once the terminal
// has read what was typed before it: a client looks a key up in the keymap it has when it
// reads the key, so a terminal still behind would take keys sent before the load for the new
// keymap's.
TEST(TypingE2e, AKeymapLoadedDuringASendIsFollowed) {
  if (run("command -v xterm >/dev/null && command -v setxkbmap >/dev/null") != 0) {
    GTEST_SKIP() << "xterm or setxkbmap is missing";
  }
  struct Case {
    const char* name;
    std::string text;
    const char* loaded;
    bool stopped = false;  // the terminal takes in no key from before the load until after it
  };
  const Case kCases[] = {
      {"y and z change places", repeated("yz", 150), "-layout de"},
      {"the same layout again", repeated("αβγδ", 40), "-layout us"},
      // Keys typed before the load are looked up in the keymap of when they are read: each
      // character goes back onto the spare keycode it had.
      {"the same layout again into a stopped terminal", repeated("αβγδ", 40), "-layout us",
       true},
  };
  TypingRig rig;
  ASSERT_NE(rig.d, nullptr);
  rig.each_case(kCases, [&](const Case& c, KeyboardGuard&, RecordingTerminal& terminal) {
    const std::u32string characters = code_points(c.text);
    const std::size_t at = characters.size() / 3;
    std::string before;
    for (std::size_t i = 0; i < at; ++i) append_utf8(before, characters[i]);
    // A stopped terminal goes on once the character after the load is typed: the keysyms are
    // back on their keycodes by then.
    PauseHook clock([&](std::size_t pause) {
      if (pause == at) {
        if (c.stopped) {
          terminal.pause(true);
        } else {
          terminal.received(before);
        }
        run(std::string("setxkbmap ") + c.loaded);
      } else if (pause == at + 1 && c.stopped) {
        terminal.pause(false);
      }
    });
    EXPECT_EQ(type_text(*rig.desk.input, clock, c.text), std::nullopt);
    const std::string got = terminal.received(c.text);
    if (c.stopped) {
      EXPECT_EQ(got, c.text);
    } else {
      EXPECT_TRUE(but_one_character(got, c.text)) << got;
    }
  });
}

// The accessibility controls set by the person are kept to, and stay as they were.
TEST(TypingE2e, TextIsTypedWithinTheAccessibilityControls) {
  if (run("command -v xterm >/dev/null") != 0) GTEST_SKIP() << "xterm is missing";
  struct Case {
    const char* name;
    unsigned enable;
    std::function<void(XkbControlsRec&)> fill;
    std::string text;
  };
  const Case kCases[] = {
      {"slow keys", XkbSlowKeysMask,
       [](XkbControlsRec& c) {
         c.slow_keys_delay = 300;
         c.repeat_delay = 660;
       },
       "Hi, Wö?"},
      {"bounce keys", XkbBounceKeysMask, [](XkbControlsRec& c) { c.debounce_delay = 300; },
       "hello  aa"},
      {"sticky keys off on two keys", XkbStickyKeysMask,
       [](XkbControlsRec& c) { c.ax_options |= XkbAX_TwoKeysMask; }, "Hello World"},
  };
  TypingRig rig;
  ASSERT_NE(rig.d, nullptr);
  rig.each_case(kCases, [&](const Case& c, KeyboardGuard& guard, RecordingTerminal& terminal) {
    guard.set_controls(c.enable, c.fill);
    EXPECT_EQ(rig.desk.keyboard.type_text(c.text), std::nullopt);
    EXPECT_EQ(terminal.received(c.text), c.text);
    EXPECT_EQ(enabled_controls(rig.d) & c.enable, c.enable) << "the person's controls stay";
  });
  // Slow keys that the server would repeat before it accepts them: nothing can be typed.
  KeyboardGuard guard(rig.d);
  guard.set_controls(XkbSlowKeysMask | XkbRepeatKeysMask, [](XkbControlsRec& c) {
    c.slow_keys_delay = 800;
    c.repeat_delay = 500;
  });
  auto error = rig.desk.keyboard.type_text("abc");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("could not be typed"), std::string::npos) << *error;
}

// An input method's daemon with its XIM server, in a process group of its own and a home in
// `home`; ended with its group.
class XimInputMethod {
 public:
  XimInputMethod(Display* d, const std::filesystem::path& home) {
    std::vector<std::string> env_text = {"HOME=" + home.string(),
                                         "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                         "XDG_CACHE_HOME=" + (home / ".cache").string()};
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (v.rfind("HOME=", 0) != 0 && v.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
          v.rfind("XDG_CACHE_HOME=", 0) != 0) {
        env_text.emplace_back(*e);
      }
    }
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = {"ibus-daemon", "--xim", "--panel=disable", "--config=disable",
                                     "--emoji-extension=disable"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "ibus-daemon", &files, &attr, argv.data(), env.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    // Ready once the server named on the root window has an owner.
    const Atom server = XInternAtom(d, "@server=ibus", False);
    ready_ = pid_ > 0 && within(kDeskWait, [&] { return XGetSelectionOwner(d, server) != None; });
  }
  ~XimInputMethod() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    // Waited for but not reaped: while the leader is not reaped, the group's id stays ours.
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    // The XIM server outlives the group's leader (a daemon of its own): ended with it.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = 0;
  bool ready_ = false;
};

// A terminal whose keys go through an input method over XIM looks each key up only when the
// method's server hands it back: texts with more characters off the layout than there are
// spare keycodes arrive as sent, or the send says it stopped, never as other characters.
TEST(TypingE2e, TextThroughAnInputMethodArrivesAsSent) {
  if (run("command -v xterm >/dev/null && command -v ibus-daemon >/dev/null") != 0) {
    GTEST_SKIP() << "xterm or ibus-daemon is missing";
  }
  TypingRig rig;
  ASSERT_NE(rig.d, nullptr);
  XimInputMethod method(rig.d, rig.dir / "ibus-home");
  ASSERT_TRUE(method.ready()) << "the input method's XIM server did not start";
  ::setenv("XMODIFIERS", "@im=ibus", 1);
  auto terminal = rig.terminal_in_front();
  ::unsetenv("XMODIFIERS");
  ASSERT_TRUE(terminal);
  std::string cjk;
  for (char32_t c = 0x4e00; c < 0x4e00 + 80; ++c) append_utf8(cjk, c);
  const std::string kTexts[] = {
      "Съешь же ещё этих мягких французских булок, да выпей чаю",
      cjk,
      "Dès Noël où un zéphyr haï me vêt de glaçons würmiens, je dîne d'exquis rôtis de bœuf "
      "à l'aÿ d'âge mûr, ÀÉÎÕÜ ñ ß ø å",
  };
  std::string sent;
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    const auto error = rig.desk.keyboard.type_text(text);
    if (error) {
      // Refused rather than wrong: what arrived is the start of the text.
      EXPECT_EQ(*error, platform::kInputMethodBehind);
      const std::string got = terminal->received(sent);
      EXPECT_EQ(got.substr(0, sent.size()), sent);
      return;
    }
    sent += text;
    EXPECT_EQ(terminal->received(sent), sent);
  }
}

// The focus moves to another window during a long text: typing stops there, and says so.
TEST(TypingE2e, TypingStopsWhenTheFocusMovesAway) {
  if (run("command -v xterm >/dev/null") != 0) GTEST_SKIP() << "xterm is missing";
  Desk desk;
  fakes::TempDir dir;
  RecordingTerminal target(*desk.list, dir / "target", "Focus target");
  RecordingTerminal other(*desk.list, dir / "other", "Focus other");
  // The window manager gives the terminal started last the focus as it maps it, and names it
  // the active window a moment later: bringing the target to the front in between finds the
  // target still named, asks nothing, and the focus stays with the other. The other terminal
  // is brought to the front first, so the focus has settled before the target is asked for.
  ASSERT_TRUE(desk.in_front(other.window()));
  ASSERT_TRUE(desk.in_front(target.window()));
  const std::string text = repeated("abcdefghij", 200);
  auto error = type_while(desk, text, std::chrono::milliseconds(500),
                          [&] { desk.actions.bring_to_front(other.window()); });
  ASSERT_TRUE(error.has_value());
  const std::string prefix = "Typing stopped after ";
  ASSERT_EQ(error->rfind(prefix, 0), 0u) << *error;
  const std::size_t typed = std::stoul(error->substr(prefix.size()));
  EXPECT_LT(typed, text.size());
  EXPECT_NE(error->find(" of 2000 characters"), std::string::npos) << *error;
  // A key sent as the focus moved may have gone to either window.
  const std::string got = target.received(text.substr(0, typed > 0 ? typed - 1 : 0));
  EXPECT_EQ(text.rfind(got, 0), 0u) << "the target got the start of the text: " << got;
  EXPECT_GE(got.size() + 1, typed);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(read_file(dir / "other").size(), 1u) << "nothing went on in the other window";
}

}  // namespace
}  // namespace velq::desktop
