// The KDE back ends under kwin_wayland --virtual with XWayland (scripts/wayland/kde.sh): a native
// GTK window is listed, acted on, photographed and typed into; the shortcut comes through
// kglobalaccel when keys are pressed from outside through KWin's fake input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "base/channel.h"
#include "base/clock.h"
#include "base/files.h"
#include "desktop/clipboard_pastes.h"
#include "desktop/text_entry.h"
#include "dictation/dictation.h"
#include "dictation/paste.h"
#include "e2e/desktop/eventually.h"
#include "e2e/desktop/fixture_program.h"
#include "fakes/fake_app_windows.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_focus_ports.h"
#include "fakes/fake_pty_probe.h"
#include "fakes/temp_dir.h"
#include "focus/sessions.h"
#include "platform/desktop_backends.h"
#include "platform/pty_probe.h"
#include "platform/wayland/kde/kde_plasma.h"
#include "platform/wayland/kde/kde_windows.h"
#include "platform/wayland/native_hiding/native_window_hiding.h"
#include "shell/settings.h"

namespace velq::platform {
namespace {

using testing::eventually;
using testing::Fixture;

std::filesystem::path run_folder() {
  const char* run = std::getenv("WL_RUN");
  return run ? std::filesystem::path(run) : std::filesystem::temp_directory_path();
}

std::string file_text(const std::filesystem::path& path) {
  auto text = read_file(path);
  return text ? *text : std::string();
}

// A native GTK window whose text lands in `record`.
struct NativeWindow {
  explicit NativeWindow(const std::string& title)
      : record(run_folder() / (title + ".txt")),
        program({"GDK_BACKEND=wayland", VELQ_NATIVE_WINDOW, title, record.string()},
                "/usr/bin/env") {}
  std::filesystem::path record;
  Fixture program;
};

class KdeSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run under scripts/wayland/kde.sh";
    backends_ =
        new DesktopBackends(make_desktop_backends(DesktopSession::kKdeWayland, run_folder()));
  }
  static void TearDownTestSuite() {
    delete backends_;
    backends_ = nullptr;
  }
  WindowList& windows() { return *backends_->window_list; }
  Input& input() { return *backends_->input; }

  // The listed window of the process, once KWin lists it.
  WindowId listed(std::uint32_t pid) {
    WindowId found = 0;
    eventually([&] {
      for (const auto& facts : windows().snapshot().windows) {
        if (facts.pid == pid) found = facts.id;
      }
      return found != 0;
    });
    return found;
  }

  WindowId focused_native(NativeWindow& window) {
    const WindowId id = listed(window.program.pid());
    if (id == 0) return 0;
    windows().activate(id);
    return eventually([&] { return windows().foreground() == id; }) ? id : 0;
  }

  static DesktopBackends* backends_;
};

DesktopBackends* KdeSessionTest::backends_ = nullptr;

TEST_F(KdeSessionTest, TheNativeWindowIsListedWithItsFactsAndActedOn) {
  NativeWindow window("Native listing");
  const WindowId id = focused_native(window);
  ASSERT_NE(id, 0u);
  EXPECT_GE(id, kFirstNativeWindow);
  EXPECT_EQ(windows().title(id), "Native listing");
  EXPECT_EQ(windows().pid(id), window.program.pid());
  EXPECT_TRUE(windows().state(id).exists);

  windows().move_resize(id, 200, 150, 640, 420);
  EXPECT_TRUE(eventually([&] {
    return windows().frame_rect(id) == Rect{200, 150, 640, 420};
  })) << "frame "
      << windows().frame_rect(id).x << "," << windows().frame_rect(id).y << " "
      << windows().frame_rect(id).width << "x" << windows().frame_rect(id).height;

  windows().maximize(id);
  EXPECT_TRUE(eventually([&] { return windows().state(id).maximized; }));
  windows().restore(id);
  EXPECT_TRUE(eventually([&] { return !windows().state(id).maximized; }));

  windows().minimize(id);
  EXPECT_TRUE(eventually([&] { return windows().state(id).minimized; }));
  EXPECT_NE(windows().foreground(), id);
  windows().activate(id);
  EXPECT_TRUE(
      eventually([&] { return windows().foreground() == id && !windows().state(id).minimized; }));

  // The pointer, moved over the window through fake input, finds it.
  const Rect frame = windows().frame_rect(id);
  ASSERT_TRUE(input().move_pointer(frame.x + frame.width / 2, frame.y + frame.height / 2));
  EXPECT_TRUE(eventually([&] { return windows().window_under_pointer() == id; }));
  auto at = input().pointer_position();
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->x, frame.x + frame.width / 2);

  window.program.end();
  EXPECT_TRUE(eventually([&] { return !windows().state(id).exists; }));
}

TEST_F(KdeSessionTest, AHiddenNativeWindowLeavesTheScreenAndComesBack) {
  NativeWindow window("Native hiding");
  const WindowId id = focused_native(window);
  ASSERT_NE(id, 0u);
  WindowHiding& hiding = *backends_->window_hiding;
  EXPECT_TRUE(hiding.is_window(id));
  EXPECT_EQ(hiding.owner_pid(id), window.program.pid());
  EXPECT_FALSE(hiding.is_dialog(id));
  hiding.hide(id);
  EXPECT_TRUE(eventually([&] {
    auto s = windows().state(id);
    return s.minimized && s.tool;
  }));
  hiding.show_marked();
  EXPECT_TRUE(eventually([&] {
    auto s = windows().state(id);
    return !s.minimized && !s.tool;
  }));
  window.program.end();
  EXPECT_TRUE(eventually([&] { return !hiding.is_window(id); }));
}

// A run that hid a native window and ended without showing it (as a crash leaves it): the next
// run's show_marked() finds it by the record and brings it back into the taskbar.
TEST_F(KdeSessionTest, ANativeWindowHiddenByARunThatCrashedIsShownByTheNext) {
  NativeWindow window("Native crash hiding");
  const WindowId id = focused_native(window);
  ASSERT_NE(id, 0u);
  fakes::TempDir state;
  const auto record = state / kHiddenWindowsRecord;
  auto bus = KwinBus::connect();
  ASSERT_TRUE(bus) << bus.error();
  {
    auto crashed = make_kde_window_hiding(*bus, make_x11_window_hiding(), record);
    crashed->hide(id);
    ASSERT_TRUE(eventually([&] {
      auto s = windows().state(id);
      return s.minimized && s.tool;
    }));
  }
  ASSERT_TRUE(std::filesystem::exists(record));
  auto next = make_kde_window_hiding(*KwinBus::connect(), make_x11_window_hiding(), record);
  next->show_marked();
  EXPECT_TRUE(eventually([&] {
    auto s = windows().state(id);
    return s.exists && !s.minimized && !s.tool;
  }));
  EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(KdeSessionTest, AScreenshotShowsTheNativeWindow) {
  NativeWindow window("Native screenshot");
  const WindowId id = focused_native(window);
  ASSERT_NE(id, 0u);
  windows().move_resize(id, 300, 200, 600, 400);
  ASSERT_TRUE(eventually([&] { return windows().frame_rect(id) == Rect{300, 200, 600, 400}; }));
  const Rect inside = windows().client_rect(id);
  auto capture = backends_->screen_capture();
  // The text view is white; the bare KWin session around it is black.
  bool white_inside = false, dark_outside = false;
  EXPECT_TRUE(eventually([&] {
    auto done = capture->capture({}, [&](const ScreenPixels& pixels) {
      auto pixel = [&](int x, int y) {
        return pixels.bgrx + static_cast<std::size_t>(y - pixels.top) * pixels.stride +
               static_cast<std::size_t>(x - pixels.left) * 4;
      };
      const std::uint8_t* in = pixel(inside.x + inside.width / 2, inside.y + inside.height / 2);
      const std::uint8_t* out = pixel(100, pixels.height - 100);
      white_inside = in[0] > 200 && in[1] > 200 && in[2] > 200;
      dark_outside = out[0] < 60 && out[1] < 60 && out[2] < 60;
    });
    return done.has_value() && white_inside && dark_outside;
  })) << "inside white "
      << white_inside << ", outside dark " << dark_outside;
}

TEST_F(KdeSessionTest, TypedTextAndChordsReachTheNativeWindow) {
  NativeWindow window("Native typing");
  ASSERT_NE(focused_native(window), 0u);
  std::vector<KeyStroke> strokes;
  for (const char32_t c : std::u32string(U"Hello, KDE! ~@")) strokes.push_back({0, false, c});
  EXPECT_EQ(input().send(strokes, {}), std::nullopt);
  EXPECT_TRUE(eventually([&] { return file_text(window.record) == "Hello, KDE! ~@"; }))
      << file_text(window.record);

  // Ctrl+A selects it all and the next letter replaces it.
  const KeyStroke chord[] = {{17, true, 0},  {'A', true, 0}, {'A', false, 0},
                             {17, false, 0}, {'Q', true, 0}, {'Q', false, 0}};
  EXPECT_EQ(input().send(chord, {}), std::nullopt);
  EXPECT_TRUE(eventually([&] { return file_text(window.record) == "q"; }))
      << file_text(window.record);
}

// The session's layout (US here) has no key for these: each text is refused whole, none of its
// other characters typed, so the later text is all the window gets.
TEST_F(KdeSessionTest, ATextWithACharacterTheLayoutLacksIsRefusedWhole) {
  NativeWindow window("Native refusal");
  ASSERT_NE(focused_native(window), 0u);
  const struct {
    std::u32string text;
    std::string missing;
  } cases[] = {
      {U"abc \u0436", "\u0436"}, {U"\u00e9t\u00e9", "\u00e9"}, {U"x\U0001F600\ny", "\U0001F600"}};
  for (const auto& c : cases) {
    std::vector<KeyStroke> strokes;
    for (const char32_t ch : c.text) strokes.push_back({0, false, ch});
    const auto error = input().send(strokes, {});
    ASSERT_TRUE(error.has_value()) << c.missing;
    EXPECT_NE(error->find("\"" + c.missing + "\""), std::string::npos) << *error;
  }
  std::vector<KeyStroke> strokes;
  for (const char32_t ch : std::u32string(U"done")) strokes.push_back({0, false, ch});
  EXPECT_EQ(input().send(strokes, {}), std::nullopt);
  EXPECT_TRUE(eventually([&] { return file_text(window.record) == "done"; }))
      << file_text(window.record);
}

TEST_F(KdeSessionTest, AClipboardPasteByKeycodeReachesTheNativeWindow) {
  NativeWindow window("Native paste");
  ASSERT_NE(focused_native(window), 0u);
  const std::string text = "é мир 😀 pasted";
  ASSERT_TRUE(backends_->clipboard->set_text(text));
  const KeyStroke paste[] = {{17, true, 0}, {'V', true, 0}, {'V', false, 0}, {17, false, 0}};
  EXPECT_EQ(input().send(paste, {}), std::nullopt);
  EXPECT_TRUE(eventually([&] { return file_text(window.record) == text; }))
      << file_text(window.record);
}

TEST_F(KdeSessionTest, DesktopsAreMadeSwitchedAndRemovedWithTheirWindows) {
  NativeWindow window("Native desktops");
  const WindowId id = focused_native(window);
  ASSERT_NE(id, 0u);
  VirtualDesktops& desktops = *backends_->virtual_desktops;
  auto first = desktops.current();
  ASSERT_TRUE(first.has_value()) << first.error();
  auto before = desktops.count();
  ASSERT_TRUE(before.has_value());

  auto made = desktops.create();
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(desktops.count().value_or(0), *before + 1);
  ASSERT_TRUE(desktops.rename(*made, "Focus").has_value());
  auto listed = desktops.list();
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(std::any_of(listed->begin(), listed->end(), [&](const VirtualDesktop& d) {
    return d.id == *made && d.own == "Focus";
  }));

  ASSERT_TRUE(desktops.move_window(id, *made).has_value());
  EXPECT_EQ(desktops.window_desktop(id).value_or(std::nullopt), std::optional<DesktopId>(*made));
  EXPECT_TRUE(eventually([&] { return windows().state(id).other_desktop; }));
  ASSERT_TRUE(desktops.switch_to(*made).has_value());
  EXPECT_EQ(desktops.current().value_or(DesktopId{}), *made);
  EXPECT_TRUE(eventually([&] { return !windows().state(id).other_desktop; }));

  // Removing the current desktop takes it and its window to the fallback.
  auto removed = desktops.remove(*made, *first);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(desktops.current().value_or(DesktopId{}), *first);
  EXPECT_EQ(desktops.count().value_or(0), *before);
  EXPECT_EQ(desktops.window_desktop(id).value_or(std::nullopt), std::optional<DesktopId>(*first));

  ASSERT_TRUE(desktops.pin(id).has_value());
  EXPECT_EQ(desktops.window_desktop(id).value_or(*first), std::nullopt);
}

// The focus subsystem over the session's back ends, with fakes for our own windows.
struct FocusRig {
  explicit FocusRig(DesktopBackends& b)
      : sessions(focus::FocusPorts{app, control, *b.window_list, *b.window_hiding,
                                   *b.virtual_desktops, *b.background, programs, clock,
                                   data.path(), ptys}) {
    for (const char* label : {"focus", "pill", "cover"}) app.add(label);
    app.monitors = {fakes::whole_monitor({0, 0, 1920, 1080})};
    focus::FOCUS_SESSION.set(std::nullopt);
  }
  Json start() {
    return sessions.focus_tool(
        parse_json(R"({"action":"start","plan":{"goal":"Write","minutes":30}})")->value);
  }
  fakes::FakeAppWindows app;
  fakes::FakeDesktop control;
  fakes::FakePrograms programs;
  fakes::FakeClock clock;
  fakes::FakePtyProbe ptys;
  fakes::TempDir data;
  focus::Sessions sessions;
};

// A focus session on KWin's desktops: a desktop of its own while it runs; the end gives back
// the desktops and the one the person was on, with the person's window still there.
TEST_F(KdeSessionTest, AFocusSessionGetsADesktopOfItsOwnAndGivesTheDesktopsBack) {
  NativeWindow window("Native focus");
  const WindowId id = focused_native(window);
  ASSERT_NE(id, 0u);
  VirtualDesktops& desktops = *backends_->virtual_desktops;
  const auto home = desktops.current();
  ASSERT_TRUE(home.has_value());
  const std::size_t count = desktops.count().value_or(0);

  FocusRig rig(*backends_);
  const Json answer = rig.start();
  ASSERT_TRUE(answer.contains("ziduviz")) << to_json_text(answer);
  EXPECT_EQ(answer["ziduviz"]["own"], true) << to_json_text(answer);
  EXPECT_NE(desktops.current().value_or(*home), *home);
  EXPECT_EQ(desktops.count().value_or(0), count + 1);

  ASSERT_TRUE(rig.sessions.restore_after_focus());
  EXPECT_EQ(desktops.current().value_or(DesktopId{}), *home);
  EXPECT_TRUE(eventually([&] { return desktops.count().value_or(0) == count; }));
  EXPECT_EQ(desktops.window_desktop(id).value_or(std::nullopt), std::optional<DesktopId>(*home));
  focus::FOCUS_SESSION.set(std::nullopt);
}

// Plasma's shell: the calm colour is on the screen while a focus session runs on its own
// desktop, and the person's wallpaper comes back after, exactly as it was set.
TEST_F(KdeSessionTest, AFocusSessionShowsTheCalmWallpaperAndGivesThePersonsBack) {
  if (!std::getenv("KDE_TEST_PLASMA")) GTEST_SKIP() << "Plasma's shell does not run here";
  auto bus = KwinBus::connect();
  ASSERT_TRUE(bus.has_value()) << bus.error();
  auto shell = make_plasma_scripting(*bus);
  auto shown = [&] {
    auto printed = shell->evaluate(plasma_read_script());
    return printed ? parse_plasma_wallpapers(*printed) : std::nullopt;
  };
  const auto before = shown();
  ASSERT_TRUE(before.has_value());
  // The session's own wallpaper comes back whatever the checks find: the other cases share the
  // session and the screenshot one looks for its dark desktop.
  struct GiveBack {
    PlasmaScripting& shell;
    std::vector<PlasmaWallpaper> wallpapers;
    ~GiveBack() { (void)shell.evaluate(plasma_write_script(wallpapers)); }
  } give_back{*shell, *before};
  const std::vector<PlasmaWallpaper> persons(
      before->size(), PlasmaWallpaper{"org.kde.color", std::nullopt, "#c83c14"});
  ASSERT_TRUE(shell->evaluate(plasma_write_script(persons)).has_value());
  ASSERT_EQ(shown(), persons);

  auto capture = backends_->screen_capture();
  // The desktop's colour at a place no window or panel covers, as red, green, blue.
  auto near = [&](std::uint32_t rgb) {
    bool seen = false;
    auto done = capture->capture({}, [&](const ScreenPixels& pixels) {
      const std::uint8_t* p = pixels.bgrx +
                              static_cast<std::size_t>(60 - pixels.top) * pixels.stride +
                              static_cast<std::size_t>(1800 - pixels.left) * 4;
      auto close = [](int a, int b) { return a - b <= 8 && b - a <= 8; };
      seen = close(p[2], (rgb >> 16) & 0xFF) && close(p[1], (rgb >> 8) & 0xFF) &&
             close(p[0], rgb & 0xFF);
    });
    return done.has_value() && seen;
  };
  EXPECT_TRUE(eventually([&] { return near(0xc83c14); }));

  FocusRig rig(*backends_);
  const Json answer = rig.start();
  ASSERT_EQ(answer["ziduviz"]["own"], true) << to_json_text(answer);
  const std::uint32_t calm = ((focus::CALM_COLOR & 0xFF) << 16) | (focus::CALM_COLOR & 0xFF00) |
                             ((focus::CALM_COLOR >> 16) & 0xFF);
  EXPECT_TRUE(eventually([&] { return near(calm); }));

  ASSERT_TRUE(rig.sessions.restore_after_focus());
  EXPECT_TRUE(eventually([&] { return near(0xc83c14); }));
  EXPECT_EQ(shown(), persons);
  focus::FOCUS_SESSION.set(std::nullopt);
}

// Keys pressed from outside: the test's own fake-input client, granted by the desktop entry that
// the session script wrote before KWin started.
class OutsideKeys {
 public:
  // Runs the client with `args`; its exit status.
  int run(std::vector<std::string> args) {
    std::string program = VELQ_KDE_FAKE_KEYS;
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

std::vector<RawKey> keys_until(KeyboardSource& source, std::size_t count) {
  std::vector<RawKey> got;
  const auto deadline = std::chrono::steady_clock::now() + testing::kDeskWait;
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (auto key = source.next(Millis(100))) got.push_back(*key);
  }
  return got;
}

std::vector<std::pair<std::uint32_t, bool>> codes(const std::vector<RawKey>& keys) {
  std::vector<std::pair<std::uint32_t, bool>> out;
  for (const auto& k : keys) out.emplace_back(k.code, k.down);
  return out;
}

TEST_F(KdeSessionTest, TheShortcutAndEscComeThroughKglobalaccel) {
  OutsideKeys outside;
  auto source = backends_->keyboard_source();
  ASSERT_TRUE(source->open().has_value());
  source->watch_chords({{17, 18, 'P'}});
  using Keys = std::vector<std::pair<std::uint32_t, bool>>;

  // Held: the chord's keys go down once (repeats dropped), and up when it is let go.
  ASSERT_EQ(outside.run({"+29", "+56", "+25"}), 0);
  EXPECT_EQ(codes(keys_until(*source, 3)), (Keys{{17, true}, {18, true}, {'P', true}}));
  EXPECT_TRUE(source->key_down(17));
  ASSERT_EQ(outside.run({"-25", "-56", "-29"}), 0);
  EXPECT_EQ(codes(keys_until(*source, 3)), (Keys{{'P', false}, {18, false}, {17, false}}));
  EXPECT_FALSE(source->key_down(17));

  // Esc only while held; once released, the next event is the chord's again.
  source->hold_keys(true, false);
  ASSERT_EQ(outside.run({"+1", "-1"}), 0);
  EXPECT_EQ(codes(keys_until(*source, 2)), (Keys{{27, true}, {27, false}}));
  source->hold_keys(false, false);
  ASSERT_EQ(outside.run({"+1", "-1", "+29", "+56", "+25", "-25", "-56", "-29"}), 0);
  EXPECT_EQ(codes(keys_until(*source, 1)), (Keys{{17, true}}));
}

// A modifier held on another keyboard of the seat (the outside client's, held after it exits, as
// Shift's "A" shows): letters typed meanwhile come out as typed, not as Shift's capitals or
// Control's shortcuts.
TEST_F(KdeSessionTest, AModifierHeldOnAnotherKeyboardLeavesTypedLettersAsTyped) {
  const struct {
    std::string name;
    std::vector<std::string> outside;  // "x", then the modifier held
    std::string before;
    std::string modifier_up;
  } cases[] = {{"Shift", {"+45", "-45", "+42", "+30", "-30"}, "xA", "-42"},
               {"Control", {"+45", "-45", "+29"}, "x", "-29"}};
  for (const auto& c : cases) {
    NativeWindow window("Native held " + c.name);
    ASSERT_NE(focused_native(window), 0u) << c.name;
    OutsideKeys outside;
    ASSERT_EQ(outside.run(c.outside), 0) << c.name;
    ASSERT_TRUE(eventually([&] { return file_text(window.record) == c.before; }))
        << c.name << ": " << file_text(window.record);
    std::vector<KeyStroke> strokes;
    for (const char32_t ch : std::u32string(U"bc")) strokes.push_back({0, false, ch});
    const auto typed = input().send(strokes, {});
    ASSERT_EQ(outside.run({c.modifier_up}), 0) << c.name;
    EXPECT_EQ(typed, std::nullopt) << c.name;
    EXPECT_TRUE(eventually([&] { return file_text(window.record) == c.before + "bc"; }))
        << c.name << ": " << file_text(window.record);
  }
}

// The application's hook over the KDE keyboard source, for the rest of the test program (its
// thread never ends).
struct LiveHook {
  explicit LiveHook(DesktopBackends& backends)
      : hook(dictation::make_keyboard_hook(*backends.input, backends.keyboard_source)) {
    auto [sender, receiver] = Channel<dictation::KeyEvent>::make();
    events = std::move(receiver);
    // The default setting, as the session's keyboard source makes it act.
    hook->set_shortcuts(shell::shortcut_list(
        shell::settings_in_effect(shell::default_settings(), backends.modifier_chords)));
    std::thread([this, sender = std::move(sender)] { hook->run(sender); }).detach();
  }
  std::unique_ptr<dictation::KeyboardHook> hook;
  Channel<dictation::KeyEvent>::Receiver events;
};

TEST_F(KdeSessionTest, AHeldShortcutsDictationIsPastedIntoTheNativeWindow) {
  NativeWindow window("Native dictation");
  ASSERT_NE(focused_native(window), 0u);
  static LiveHook* live = new LiveHook(*backends_);
  OutsideKeys outside;
  using Kind = dictation::KeyEvent::Kind;
  auto next_kind = [&] {
    auto event = live->events.recv_for(testing::kDeskWait);
    return event ? std::optional<Kind>(event->kind) : std::nullopt;
  };
  // The hook registers its chord on its own thread: press Ctrl+Meta+Space until the press comes
  // through.
  std::optional<Kind> pressed;
  for (int tries = 0; tries < 20 && !pressed; ++tries) {
    ASSERT_EQ(outside.run({"+29", "+125", "+57"}), 0);
    if (auto event = live->events.recv_for(std::chrono::milliseconds(1500)))
      pressed = event->kind;
    else
      ASSERT_EQ(outside.run({"-57", "-125", "-29"}), 0);
  }
  ASSERT_EQ(pressed, Kind::kPressed);
  ASSERT_EQ(outside.run({"-57", "-125", "-29"}), 0);
  ASSERT_EQ(next_kind(), Kind::kReleased);

  // The transcript goes in through the clipboard and the paste chord; the person's text is
  // given back after.
  Clipboard& clipboard = *backends_->clipboard;
  ASSERT_TRUE(clipboard.set_text("the person's own text"));
  desktop::ClipboardPastes pastes(clipboard, system_clock());
  auto ptys = make_posix_pty_probe();
  desktop::TextRoutes routes(windows(), *ptys);
  dictation::ClipboardPaster paster(windows(), input(), pastes, routes, system_clock());
  const std::string transcript = "Dictated under KWin: é мир 😀";
  ASSERT_TRUE(paster.paste_into_target(std::nullopt, transcript).has_value());
  EXPECT_TRUE(eventually([&] { return file_text(window.record) == transcript; }))
      << file_text(window.record);
  EXPECT_TRUE(eventually([&] { return clipboard.text() == "the person's own text"; }));
}

}  // namespace
}  // namespace velq::platform
