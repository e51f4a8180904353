// The keyboard hook on the test desktop, with the Xvfb keyboard device playing the user.
// gtest first: Xlib's None macro would break its type lists.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/clock.h"
#include "dictation/dictation.h"
#include "platform/x11/x11_desktop.h"

namespace velq::dictation {
namespace {

using Kind = KeyEvent::Kind;

std::string describe(const KeyEvent& e) {
  switch (e.kind) {
    case Kind::kPressed: return "Pressed";
    case Kind::kReleased: return "Released";
    case Kind::kEscape: return "Escape";
    case Kind::kOtherKey: return "OtherKey";
    case Kind::kRecorded: break;
  }
  std::string text = "Recorded[";
  for (std::size_t i = 0; i < e.keys.size(); ++i) text += (i ? "," : "") + e.keys[i];
  return text + "]";
}

// The application's hook, over the application's injector, runs for the whole test program.
struct LiveHook {
  LiveHook() : input(platform::make_x11_input()), hook(make_keyboard_hook(*input)) {
    hook->set_shortcuts({{"Ctrl", "Win"}});
    auto [sender, receiver] = Channel<KeyEvent>::make();
    events = std::move(receiver);
    std::thread([this, sender = std::move(sender)] { hook->run(sender); }).detach();
  }
  std::unique_ptr<platform::Input> input;
  std::unique_ptr<KeyboardHook> hook;
  Channel<KeyEvent>::Receiver events;
};
LiveHook& live() {
  static auto* hook = new LiveHook;  // never freed: its thread runs to the end
  return *hook;
}

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(display_, &count);
    for (int i = 0; i < count; ++i) {
      if (std::strcmp(devices[i].name, "Xvfb keyboard") == 0) {
        keyboard_ = XOpenDevice(display_, devices[i].id);
      }
    }
    XFreeDeviceList(devices);
    ASSERT_NE(keyboard_, nullptr);
    live();
    std::this_thread::sleep_for(Millis(300));
    while (live().events.try_recv()) {
    }
    open_fixture();
  }
  void TearDown() override {
    dictation_active = false;
    if (fixture_) XDestroyWindow(display_, fixture_);
    if (keyboard_) XCloseDevice(display_, keyboard_);
    XCloseDisplay(display_);
  }

  // A focused window that counts the key presses it gets.
  void open_fixture() {
    fixture_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display_, fixture_, KeyPressMask | StructureNotifyMask);
    XMapRaised(display_, fixture_);
    XEvent e;
    do XNextEvent(display_, &e);
    while (e.type != MapNotify);
    XSetInputFocus(display_, fixture_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  // The keys pressed in the fixture, by their level-0 names, space-separated.
  std::string fixture_keys() {
    XSync(display_, False);
    std::this_thread::sleep_for(Millis(100));
    std::string names;
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type != KeyPress) continue;
      const char* name = XKeysymToString(XLookupKeysym(&e.xkey, 0));
      names += (names.empty() ? "" : " ") + std::string(name ? name : "?");
    }
    return names;
  }
  int fixture_presses() {
    const std::string names = fixture_keys();
    return names.empty() ? 0 : 1 + static_cast<int>(std::count(names.begin(), names.end(), ' '));
  }

  // The user types: "+ctrl", "-super", ... on the Xvfb keyboard device.
  void user(std::initializer_list<std::pair<KeySym, bool>> keys) {
    for (const auto& [keysym, down] : keys) {
      XTestFakeDeviceKeyEvent(display_, keyboard_, XKeysymToKeycode(display_, keysym), down,
                              nullptr, 0, CurrentTime);
      XSync(display_, False);
      std::this_thread::sleep_for(Millis(15));
    }
  }
  // Another program injects keys (as xdotool does).
  void injected(std::initializer_list<std::pair<KeySym, bool>> keys) {
    for (const auto& [keysym, down] : keys) {
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down, CurrentTime);
      XSync(display_, False);
    }
  }
  std::string events() {
    std::this_thread::sleep_for(Millis(150));
    std::string text;
    while (auto e = live().events.try_recv()) text += (text.empty() ? "" : " ") + describe(*e);
    return text;
  }

  Display* display_ = nullptr;
  XDevice* keyboard_ = nullptr;
  Window fixture_ = 0;
};

constexpr bool kDown = true, kUp = false;

// Runs a command line and answers its output.
std::string output_of(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 256> chunk;
    while (std::fgets(chunk.data(), chunk.size(), pipe)) text += chunk.data();
    ::pclose(pipe);
  }
  return text;
}

// Loads xkb options for the test desktop and puts the keymap as it was back when it goes, also
// when the test fails.
class XkbOptions {
 public:
  explicit XkbOptions(const std::string& options) {
    const std::string query = output_of("setxkbmap -query");
    std::string kept;
    for (const std::string field : {"rules", "model", "layout", "variant", "options"}) {
      const auto at = query.find(field + ":");
      if (at == std::string::npos) continue;
      const auto start = query.find_first_not_of(' ', at + field.size() + 1);
      const std::string value = query.substr(start, query.find('\n', start) - start);
      // "-option ''" first: the options are set, not added to.
      kept += field == "options" ? " -option '' -option '" + value + "'"
                                 : " -" + field + " '" + value + "'";
    }
    restore_ = "setxkbmap" + kept + (kept.find("-option") == std::string::npos ? " -option ''" : "");
    EXPECT_EQ(std::system(("setxkbmap -option '" + options + "'").c_str()), 0);
  }
  ~XkbOptions() { EXPECT_EQ(std::system(restore_.c_str()), 0) << restore_; }

 private:
  std::string restore_;
};

TEST_F(KeysTest, UserShortcutAndOtherProgramsInjectedKeys) {
  user({{XK_Control_L, kDown}, {XK_Super_L, kDown}, {XK_a, kDown}, {XK_a, kUp},
        {XK_Super_L, kUp}, {XK_Control_L, kUp}});
  EXPECT_EQ(events(), "Pressed OtherKey Released");
  // Nothing is kept back; the fourth is the unbound key tapped as the shortcut matched.
  EXPECT_EQ(fixture_presses(), 4);
  injected({{XK_Control_L, kDown}, {XK_Super_L, kDown}, {XK_Super_L, kUp}, {XK_Control_L, kUp}});
  EXPECT_EQ(events(), "Pressed Released");
}

TEST_F(KeysTest, OurOwnInjectedKeysNeverStartADictation) {
  const platform::KeyStroke strokes[] = {{17, true, 0}, {91, true, 0}, {86, true, 0},
                                         {86, false, 0}, {91, false, 0}, {17, false, 0}};
  live().input->send(strokes, [](const platform::KeyStroke&) {});
  EXPECT_EQ(events(), "");
  EXPECT_EQ(fixture_presses(), 3);
}

TEST_F(KeysTest, EscDuringADictationIsKeptBackWhateverModifiersAreHeld) {
  dictation_active = true;
  std::this_thread::sleep_for(Millis(100));
  user({{XK_Escape, kDown}, {XK_Escape, kUp}});
  EXPECT_EQ(events(), "Escape");
  EXPECT_EQ(fixture_keys(), "");
  user({{XK_Control_L, kDown}, {XK_Escape, kDown}, {XK_Escape, kUp}, {XK_Control_L, kUp}});
  EXPECT_EQ(events(), "Escape");
  EXPECT_EQ(fixture_keys(), "Control_L");
  // The shortcut still held, as in every held dictation.
  user({{XK_Control_L, kDown}, {XK_Super_L, kDown}, {XK_Escape, kDown}, {XK_Escape, kUp},
        {XK_Super_L, kUp}, {XK_Control_L, kUp}});
  EXPECT_EQ(events(), "Pressed Escape Released");
  EXPECT_EQ(fixture_keys().find("Escape"), std::string::npos);
  user({{XK_Shift_L, kDown}, {XK_Escape, kDown}, {XK_Escape, kUp}, {XK_Shift_L, kUp}});
  EXPECT_EQ(events(), "Escape");
  EXPECT_EQ(fixture_keys(), "Shift_L");
  dictation_active = false;
  std::this_thread::sleep_for(Millis(100));
  user({{XK_Control_L, kDown}, {XK_Escape, kDown}, {XK_Escape, kUp}, {XK_Control_L, kUp}});
  EXPECT_EQ(events(), "");
  EXPECT_EQ(fixture_keys(), "Control_L Escape");
}

TEST_F(KeysTest, OurOwnEscDuringADictationReachesTheWindow) {
  dictation_active = true;
  std::this_thread::sleep_for(Millis(100));
  const platform::KeyStroke esc[] = {{27, true, 0}, {27, false, 0}};
  for (int round = 0; round < 2; ++round) {
    live().input->send(esc, [](const platform::KeyStroke&) {});
    EXPECT_EQ(events(), "") << round;
    EXPECT_EQ(fixture_keys(), "Escape") << round;
  }
  // The person's Esc is still kept back and cancels.
  user({{XK_Escape, kDown}, {XK_Escape, kUp}});
  EXPECT_EQ(events(), "Escape");
  EXPECT_EQ(fixture_keys(), "");
}

TEST_F(KeysTest, EscOnASecondKeyLoadedDuringADictationIsKeptBack) {
  const KeyCode caps = XKeysymToKeycode(display_, XK_Caps_Lock);
  const KeyCode escape = XKeysymToKeycode(display_, XK_Escape);
  ASSERT_NE(caps, 0);
  dictation_active = true;
  std::this_thread::sleep_for(Millis(100));
  {
    XkbOptions options("caps:escape");
    std::this_thread::sleep_for(Millis(500));  // the hook reads the new keymap
    for (KeyCode key : {caps, escape}) {
      XTestFakeDeviceKeyEvent(display_, keyboard_, key, True, nullptr, 0, CurrentTime);
      XTestFakeDeviceKeyEvent(display_, keyboard_, key, False, nullptr, 0, CurrentTime);
      XSync(display_, False);
      EXPECT_EQ(events(), "Escape") << int(key);
      EXPECT_EQ(fixture_presses(), 0) << int(key);
    }
  }
  // Back to the plain layout: the Caps Lock key is no Esc and goes through.
  std::this_thread::sleep_for(Millis(500));
  for (int tap = 0; tap < 2; ++tap) {  // twice, so the lock ends as it was
    XTestFakeDeviceKeyEvent(display_, keyboard_, caps, True, nullptr, 0, CurrentTime);
    XTestFakeDeviceKeyEvent(display_, keyboard_, caps, False, nullptr, 0, CurrentTime);
    XSync(display_, False);
  }
  EXPECT_EQ(events(), "");
  EXPECT_EQ(fixture_presses(), 2);
}

TEST_F(KeysTest, KeysTypedWhileRecordingReachNoWindow) {
  ASSERT_TRUE(live().hook->record_next());
  std::this_thread::sleep_for(Millis(100));
  user({{XK_Control_L, kDown}, {XK_Shift_L, kDown}, {XK_a, kDown}, {XK_a, kUp},
        {XK_Shift_L, kUp}, {XK_Control_L, kUp}});
  EXPECT_EQ(events(), "Recorded[A,Ctrl,Shift]");
  EXPECT_EQ(fixture_presses(), 0);
  std::this_thread::sleep_for(Millis(100));  // the hold ends with the recording
  user({{XK_a, kDown}, {XK_a, kUp}});
  EXPECT_EQ(fixture_presses(), 1);
}

}  // namespace
}  // namespace velq::dictation
