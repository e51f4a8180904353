// A dictation under sway as the app runs one: the session's back ends, the application's
// keyboard hook seeing the held shortcut (keys from outside through wtype), and the transcript
// pasted into a native GTK window, the person's clipboard given back after.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "desktop/clipboard_pastes.h"
#include "desktop/text_entry.h"
#include "dictation/dictation.h"
#include "dictation/paste.h"
#include "e2e/desktop/eventually.h"
#include "e2e/wayland/sway/sway_process.h"
#include "platform/desktop_backends.h"
#include "platform/pty_probe.h"

namespace velq::platform {
namespace {

using testing::Client;
using testing::eventually;

// Runs a program to its end; whether it succeeded.
bool run(const std::vector<std::string>& args) {
  Client w(args);
  auto done = w.finish();
  return done && done->first == 0;
}

TEST(SwayDictationTest, AHeldShortcutsDictationIsPastedIntoTheNativeWindow) {
  const auto data =
      std::filesystem::temp_directory_path() / ("velq-sway-dictation-" + std::to_string(getpid()));
  std::filesystem::create_directories(data);
  // For the rest of the test program: the hook's thread never ends.
  static DesktopBackends* backends =
      new DesktopBackends(make_desktop_backends(DesktopSession::kWlrootsWayland, data));
  Client window({VELQ_TEXT_WINDOW, "Dictated into"}, {"GDK_BACKEND=wayland"});
  ASSERT_EQ(window.line(), "ready");
  ASSERT_TRUE(eventually([&] {
    return backends->window_list->title(backends->window_list->foreground()) == "Dictated into";
  }));

  static dictation::KeyboardHook* hook =
      dictation::make_keyboard_hook(*backends->input, backends->keyboard_source).release();
  auto [sender, events] = Channel<dictation::KeyEvent>::make();
  hook->set_shortcuts({{"Ctrl", "Alt", "P"}});
  std::thread([sender = std::move(sender)]() mutable { hook->run(std::move(sender)); }).detach();

  using Kind = dictation::KeyEvent::Kind;
  const std::vector<std::string> press = {"wtype", "-M", "ctrl", "-M", "alt", "-P", "p"};
  const std::vector<std::string> release = {"wtype", "-p", "p", "-m", "alt", "-m", "ctrl"};
  // The hook binds its chord on its own thread: press until the press comes through.
  std::optional<Kind> pressed;
  for (int tries = 0; tries < 20 && !pressed; ++tries) {
    ASSERT_TRUE(run(press));
    if (auto event = events.recv_for(std::chrono::milliseconds(1500))) pressed = event->kind;
    if (!pressed) {
      ASSERT_TRUE(run(release));
    }
  }
  ASSERT_EQ(pressed, Kind::kPressed);
  ASSERT_TRUE(run(release));
  auto released = events.recv_for(std::chrono::seconds(10));
  ASSERT_TRUE(released);
  EXPECT_EQ(released->kind, Kind::kReleased);

  Clipboard& clipboard = *backends->clipboard;
  ASSERT_TRUE(clipboard.set_text("the person's own text"));
  desktop::ClipboardPastes pastes(clipboard, system_clock());
  auto ptys = make_posix_pty_probe();
  desktop::TextRoutes routes(*backends->window_list, *ptys);
  dictation::ClipboardPaster paster(*backends->window_list, *backends->input, pastes, routes,
                                    system_clock());
  const std::string transcript = "Dictated under sway: é мир 😀";
  ASSERT_TRUE(paster.paste_into_target(std::nullopt, transcript).has_value());
  bool shown = false;
  while (auto line = window.line()) {
    if (*line == "\"" + transcript + "\"") {
      shown = true;
      break;
    }
  }
  EXPECT_TRUE(shown);
  EXPECT_TRUE(eventually([&] { return clipboard.text() == "the person's own text"; }));
  std::filesystem::remove_all(data);
}

// A shortcut recorded as the application records one: our windows are XWayland's, and the
// chord typed while one of them has the focus reaches the hook through XWayland's own keys. A key
// typed there before the recording began is no part of it.
TEST(SwayDictationTest, AShortcutIsRecordedFromTheKeysTypedIntoOurFocusedWindow) {
  const auto data =
      std::filesystem::temp_directory_path() / ("velq-sway-recording-" + std::to_string(getpid()));
  std::filesystem::create_directories(data);
  // For the rest of the test program: the hook's thread never ends.
  static DesktopBackends* backends =
      new DesktopBackends(make_desktop_backends(DesktopSession::kWlrootsWayland, data));
  Client window({VELQ_TEXT_WINDOW, "Recording in"}, {"GDK_BACKEND=x11"});
  ASSERT_EQ(window.line(), "ready");
  ASSERT_TRUE(eventually([&] {
    return backends->window_list->title(backends->window_list->foreground()) == "Recording in";
  }));
  static dictation::KeyboardHook* hook =
      dictation::make_keyboard_hook(*backends->input, backends->keyboard_source).release();
  auto [sender, events] = Channel<dictation::KeyEvent>::make();
  std::thread([sender = std::move(sender)]() mutable { hook->run(std::move(sender)); }).detach();

  ASSERT_TRUE(run({"wtype", "x"}));
  bool typed = false;
  while (auto line = window.line()) {
    if (*line == "\"x\"") {
      typed = true;
      break;
    }
  }
  ASSERT_TRUE(typed);

  // The hook takes up the recording on its own thread: the chord again until it is recorded.
  // The modifiers as keys, as a keyboard presses them (wtype's -M sends only their state).
  const std::vector<std::string> press = {"wtype", "-P", "Control_L", "-P", "Shift_L", "-P", "k"};
  const std::vector<std::string> release = {"wtype", "-p", "k", "-p", "Shift_L", "-p", "Control_L"};
  std::optional<dictation::KeyEvent> recorded;
  for (int tries = 0; tries < 20 && !recorded; ++tries) {
    ASSERT_TRUE(hook->record_next());
    ASSERT_TRUE(run(press));
    ASSERT_TRUE(run(release));
    recorded = events.recv_for(std::chrono::milliseconds(1500));
  }
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->kind, dictation::KeyEvent::Kind::kRecorded);
  EXPECT_EQ(recorded->keys, (std::vector<std::string>{"Ctrl", "K", "Shift"}));
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace velq::platform
