// The GNOME Wayland session's back ends on gnome-shell --headless with our extension loaded: a
// native GTK window is listed, acted on, typed and pasted into, and seen in a screenshot; the
// push-to-talk chord and Escape are heard while it has the focus; only our programs are served.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <gio/gio.h>

#include <map>

#include "base/json.h"
#include "e2e/desktop/eventually.h"
#include "base/clock.h"
#include "desktop/clipboard_pastes.h"
#include "desktop/text_entry.h"
#include "desktop/window_listing.h"
#include "dictation/paste.h"
#include "e2e/desktop/focus_run.h"
#include "e2e/wayland/gnome/gnome_session.h"
#include "platform/desktop_backends.h"
#include "platform/pty_probe.h"
#include "platform/wayland/gnome/gnome_backends.h"
#include "platform/wayland/gnome/gnome_shell.h"
#include "platform/wayland/native_hiding/native_window_hiding.h"

namespace velq::platform {
namespace {

using testing::eventually;
using testing::NativeTextWindow;
using testing::RemoteKeys;

class GnomeWaylandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::filesystem::temp_directory_path() /
            ("velq-gnome-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(data_);
    backends_ = make_desktop_backends(DesktopSession::kGnomeWayland, data_);
  }
  void TearDown() override { std::filesystem::remove_all(data_); }

  // The native window titled `title` once the shell lists it, and focused.
  WindowId open_native(NativeTextWindow& window, const std::string& title) {
    EXPECT_TRUE(window.printed("ready"));
    WindowId id = 0;
    EXPECT_TRUE(eventually([&] {
      for (const auto& f : backends_.window_list->snapshot().windows) {
        if (f.title == title) id = f.id;
      }
      return id != 0;
    }));
    if (id == 0) return 0;
    backends_.window_list->activate(id);
    EXPECT_TRUE(eventually([&] { return backends_.window_list->foreground() == id; }));
    return id;
  }

  std::filesystem::path data_;
  DesktopBackends backends_;
};

TEST_F(GnomeWaylandTest, TheNativeWindowIsListedWithItsFacts) {
  NativeTextWindow window("Native list");
  const WindowId id = open_native(window, "Native list");
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(gnome::is_native(id));
  const auto snapshot = backends_.window_list->snapshot();
  const auto it = std::find_if(snapshot.windows.begin(), snapshot.windows.end(),
                               [&](const WindowFacts& f) { return f.id == id; });
  ASSERT_NE(it, snapshot.windows.end());
  EXPECT_EQ(it->pid, window.pid());
  EXPECT_TRUE(it->state.exists);
  EXPECT_FALSE(it->state.tool);
  EXPECT_GT(it->frame.width, 100);
  EXPECT_GT(it->frame.height, 100);
  EXPECT_EQ(snapshot.foreground, id);
  EXPECT_EQ(backends_.window_list->title(id), "Native list");
  EXPECT_EQ(backends_.input->focused_window(), id);
}

TEST_F(GnomeWaylandTest, ActionsChangeTheNativeWindow) {
  NativeTextWindow window("Native act");
  const WindowId id = open_native(window, "Native act");
  ASSERT_NE(id, 0u);
  auto& list = *backends_.window_list;
  struct Step {
    const char* what;
    std::function<void()> act;
    std::function<bool(const WindowState&, Rect)> holds;
  };
  const Step steps[] = {
      {"maximize", [&] { list.maximize(id); },
       [](const WindowState& s, Rect) { return s.maximized; }},
      {"restore", [&] { list.restore(id); },
       [](const WindowState& s, Rect) { return !s.maximized && !s.minimized; }},
      {"move_resize", [&] { list.move_resize(id, 100, 120, 640, 480); },
       [](const WindowState&, Rect f) {
         return f.x == 100 && f.y == 120 && f.width == 640 && f.height == 480;
       }},
      {"move", [&] { EXPECT_EQ(list.move(id, 300, 200), 0); },
       [](const WindowState&, Rect f) { return f.x == 300 && f.y == 200 && f.width == 640; }},
      {"minimize", [&] { list.minimize(id); },
       [](const WindowState& s, Rect) { return s.minimized; }},
      {"activate", [&] { list.activate(id); },
       [](const WindowState& s, Rect) { return !s.minimized; }},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_TRUE(eventually([&] { return step.holds(list.state(id), list.frame_rect(id)); }))
        << step.what;
  }
  EXPECT_TRUE(eventually([&] { return list.foreground() == id; }));
  EXPECT_TRUE(list.close(id));
  EXPECT_TRUE(eventually([&] { return !list.state(id).exists; }));
}

TEST_F(GnomeWaylandTest, TextIsTypedAndPastedIntoTheNativeWindow) {
  NativeTextWindow window("Native typing");
  ASSERT_NE(open_native(window, "Native typing"), 0u);
  std::vector<KeyStroke> typed;
  for (const char c : std::string("hello")) typed.push_back({0, false, static_cast<char32_t>(c)});
  EXPECT_EQ(backends_.input->send(typed, {}), std::nullopt);
  EXPECT_TRUE(window.printed("\"hello\""));

  // Characters no key of the layout holds go by the clipboard and the paste chord's keycodes.
  ASSERT_TRUE(backends_.clipboard->set_text(" é мир 😀"));
  const std::vector<KeyStroke> paste{{17, true, 0}, {'V', true, 0}, {'V', false, 0},
                                     {17, false, 0}};
  EXPECT_EQ(backends_.input->send(paste, {}), std::nullopt);
  EXPECT_TRUE(window.printed("\"hello é мир 😀\"")) << window.lines().back();
}

TEST_F(GnomeWaylandTest, TheScreenshotShowsTheNativeWindow) {
  NativeTextWindow window("Native shot");
  const WindowId id = open_native(window, "Native shot");
  ASSERT_NE(id, 0u);
  backends_.window_list->move_resize(id, 200, 200, 600, 400);
  ASSERT_TRUE(eventually([&] { return backends_.window_list->frame_rect(id).x == 200; }));
  auto capture = backends_.screen_capture();
  int width = 0, height = 0;
  std::uint32_t centre = 0;
  const auto shot = capture->capture({}, [&](const ScreenPixels& p) {
    width = p.width;
    height = p.height;
    const auto* px = p.bgrx + static_cast<std::size_t>(400) * p.stride + 500 * 4;
    centre = px[0] | (px[1] << 8) | (px[2] << 16);
  });
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  EXPECT_EQ(centre, 0xffffffu) << std::hex << centre;  // the text view's white, not black
}

// Keys pressed on the seat until the source reports `code` going down (the seat drops the
// first events of a new RemoteDesktop session).
bool press_until_heard(KeyboardSource& source, RemoteKeys& keys,
                       const std::vector<std::uint32_t>& evdev, std::uint32_t code,
                       std::vector<RawKey>& heard) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    keys.chord(evdev);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto k = source.next(std::chrono::milliseconds(200))) {
        heard.push_back(*k);
        if (k->code == code && k->down) return true;
      }
    }
  }
  return false;
}

TEST_F(GnomeWaylandTest, ThePushToTalkChordAndEscapeAreHeardOverTheNativeWindow) {
  NativeTextWindow window("Native keys");
  ASSERT_NE(open_native(window, "Native keys"), 0u);
  auto source = backends_.keyboard_source();
  ASSERT_TRUE(source->open().has_value());
  source->watch_chords({{17, 18, 'K'}});
  RemoteKeys keys;
  ASSERT_TRUE(keys.ok());
  std::vector<RawKey> heard;
  ASSERT_TRUE(press_until_heard(*source, keys, {29, 56, 37}, 'K', heard));
  // Then every key of the chord goes up once it is let go, and nothing more.
  ASSERT_TRUE(eventually([&] {
    if (auto k = source->next(std::chrono::milliseconds(50))) heard.push_back(*k);
    return std::count_if(heard.begin(), heard.end(), [](const RawKey& k) { return !k.down; }) >= 3;
  }));
  std::vector<std::pair<std::uint32_t, bool>> seen;
  for (const auto& k : heard) seen.emplace_back(k.code, k.down);
  const std::vector<std::pair<std::uint32_t, bool>> want{
      {17, true}, {18, true}, {'K', true}, {'K', false}, {18, false}, {17, false}};
  EXPECT_EQ(seen, want);
  EXPECT_FALSE(source->key_down(17));
  EXPECT_TRUE(window.lines().size() == 1) << "the chord reached the window";

  // Escape is heard only while a dictation runs.
  source->hold_keys(true, false);
  heard.clear();
  ASSERT_TRUE(press_until_heard(*source, keys, {1}, 27, heard));
  source->hold_keys(false, false);
}

// Shortcut recording: the next chord pressed anywhere comes as its keys' downs, then ups, and
// does not reach the window in front.
TEST_F(GnomeWaylandTest, TheNextChordIsRecorded) {
  NativeTextWindow window("Native record");
  ASSERT_NE(open_native(window, "Native record"), 0u);
  auto source = backends_.keyboard_source();
  ASSERT_TRUE(source->open().has_value());
  source->hold_keys(false, true);
  RemoteKeys keys;
  ASSERT_TRUE(keys.ok());
  std::vector<RawKey> heard;
  ASSERT_TRUE(press_until_heard(*source, keys, {29, 42, 36}, 'J', heard));  // Ctrl+Shift+J
  ASSERT_TRUE(eventually([&] {
    if (auto k = source->next(std::chrono::milliseconds(50))) heard.push_back(*k);
    return heard.size() >= 6;
  }));
  // The modifiers in either order (the seat may drop the first presses), then the key.
  std::vector<std::pair<std::uint32_t, bool>> seen;
  for (const auto& k : heard) seen.emplace_back(k.code, k.down);
  std::sort(seen.begin(), seen.begin() + 2);
  const std::vector<std::pair<std::uint32_t, bool>> want{
      {160, true}, {162, true}, {'J', true}, {'J', false}};
  ASSERT_GE(seen.size(), 6u);
  EXPECT_EQ(std::vector(seen.begin(), seen.begin() + 4), want);
  std::sort(seen.begin() + 4, seen.end());
  EXPECT_EQ(seen[4], std::pair(160u, false));
  EXPECT_EQ(seen[5], std::pair(162u, false));
  source->hold_keys(false, false);
  // Typing reaches the window again once the recording is over.
  std::vector<KeyStroke> typed{{0, false, U'k'}};
  EXPECT_EQ(backends_.input->send(typed, {}), std::nullopt);
  EXPECT_TRUE(window.printed("\"k\""));
  EXPECT_EQ(window.lines().size(), 2u) << "the recorded chord reached the window";
}

TEST_F(GnomeWaylandTest, TheNativeWindowMovesToANewWorkspace) {
  NativeTextWindow window("Native desk");
  const WindowId id = open_native(window, "Native desk");
  ASSERT_NE(id, 0u);
  auto& desktops = *backends_.virtual_desktops;
  const auto home = desktops.current();
  ASSERT_TRUE(home.has_value()) << home.error();
  const auto made = desktops.create();
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_TRUE(desktops.move_window(id, *made).has_value());
  EXPECT_TRUE(eventually([&] {
    const auto on = desktops.window_desktop(id);
    return on && *on && **on == *made;
  }));
  EXPECT_TRUE(eventually([&] { return backends_.window_list->state(id).other_desktop; }));
  ASSERT_TRUE(desktops.move_window(id, *home).has_value());
  EXPECT_TRUE(eventually([&] { return !backends_.window_list->state(id).other_desktop; }));
}

TEST(GnomeShellServiceTest, AnotherProgramIsRefused) {
  // gdbus is not among the callers the test session's extension lets in.
  FILE* out = popen("gdbus call --session --dest com.velquor.dictation.Shell "
                    "--object-path /com/velquor/dictation/Shell "
                    "--method com.velquor.dictation.Shell.Windows 2>&1",
                    "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, out)) text += buffer;
  pclose(out);
  EXPECT_NE(text.find("com.velquor.dictation.Shell.Refused"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"id\""), std::string::npos) << text;
  // While we are served.
  EXPECT_TRUE(gnome::make_shell_service()->text("Windows").has_value());
}

}  // namespace
}  // namespace velq::platform

namespace velq::platform {
namespace {

// The person's own value of a background key ("" where it has only its default).
std::string own_background(const char* key) {
  GSettings* settings = g_settings_new("org.gnome.desktop.background");
  GVariant* own = g_settings_get_user_value(settings, key);
  gchar* text = own ? g_variant_print(own, FALSE) : nullptr;
  std::string out = text ? text : "";
  g_free(text);
  if (own) g_variant_unref(own);
  g_object_unref(settings);
  return out;
}

// A focus session on the shell: its own workspace and the calm colour through the person's
// background settings, both given back at the end; another app's native window minimised while
// hidden and shown again.
TEST_F(GnomeWaylandTest, AFocusSessionCalmsTheDesktopAndGivesItBack) {
  {
    GSettings* settings = g_settings_new("org.gnome.desktop.background");
    g_settings_set_string(settings, "primary-color", "#405060");
    g_settings_sync();
    g_object_unref(settings);
  }
  const auto keys = {"picture-uri", "picture-uri-dark", "primary-color", "picture-options"};
  std::map<std::string, std::string> before;
  for (const char* key : keys) before[key] = own_background(key);
  const auto home = backends_.virtual_desktops->current();
  ASSERT_TRUE(home.has_value()) << home.error();
  {
    testing::FocusRun run(data_, true, std::move(backends_.background),
                          std::move(backends_.window_hiding),
                          std::move(backends_.virtual_desktops));
    const Json answer = run.start();
    ASSERT_TRUE(answer.contains("ziduviz")) << to_json_text(answer);
    EXPECT_EQ(answer["ziduviz"]["own"], true) << to_json_text(answer);
    EXPECT_NE(*run.desktops->current(), *home);
    // The session's plain picture while its own workspace is current.
    const auto calm = [&] {
      std::map<std::string, std::string> now;
      for (const char* key : keys) now[key] = own_background(key);
      return now != before;
    };
    desktop::ExeCache cache;
    std::uint64_t pass = 0;
    EXPECT_TRUE(eventually([&] {
      run.sessions.focus_tick(cache, ++pass);
      return calm();
    }));
    ASSERT_TRUE(run.sessions.restore_after_focus());
    EXPECT_EQ(*run.desktops->current(), *home);
    for (const char* key : keys) EXPECT_EQ(own_background(key), before[key]) << key;
  }
}

TEST_F(GnomeWaylandTest, AHiddenNativeWindowIsMinimisedAndShownAgain) {
  NativeTextWindow window("Native hidden");
  const WindowId id = open_native(window, "Native hidden");
  ASSERT_NE(id, 0u);
  auto& hiding = *backends_.window_hiding;
  EXPECT_TRUE(hiding.is_window(id));
  EXPECT_EQ(hiding.owner_pid(id), window.pid());
  hiding.hide(id);
  EXPECT_TRUE(eventually([&] { return backends_.window_list->state(id).minimized; }));
  hiding.show_marked();
  EXPECT_TRUE(eventually([&] { return !backends_.window_list->state(id).minimized; }));
}

// A run that hid a native window and ended without showing it (as a crash leaves it): the next
// run, on a connection of its own, finds it by the shell's window id in the record.
TEST_F(GnomeWaylandTest, ANativeWindowHiddenByARunThatCrashedIsShownByTheNext) {
  NativeTextWindow window("Native crash hidden");
  const WindowId id = open_native(window, "Native crash hidden");
  ASSERT_NE(id, 0u);
  const auto record = data_ / kHiddenWindowsRecord;
  {
    auto crashed =
        gnome::make_gnome_window_hiding(make_x11_window_hiding(), gnome::make_shell_service(), record);
    crashed->hide(id);
    ASSERT_TRUE(eventually([&] { return backends_.window_list->state(id).minimized; }));
  }
  ASSERT_TRUE(std::filesystem::exists(record));
  auto next =
      gnome::make_gnome_window_hiding(make_x11_window_hiding(), gnome::make_shell_service(), record);
  next->show_marked();
  EXPECT_TRUE(eventually([&] {
    auto s = backends_.window_list->state(id);
    return s.exists && !s.minimized && !s.tool;
  }));
  EXPECT_FALSE(std::filesystem::exists(record));
}

}  // namespace
}  // namespace velq::platform

namespace velq::platform {
namespace {

// A finished transcript goes into the native window under the pointer by the clipboard and the
// paste chord, and the person's clipboard text comes back after.
TEST_F(GnomeWaylandTest, ADictationIsPastedIntoTheNativeWindowUnderThePointer) {
  NativeTextWindow window("Native dictation");
  const WindowId id = open_native(window, "Native dictation");
  ASSERT_NE(id, 0u);
  const auto pointer = backends_.input->pointer_position();
  ASSERT_TRUE(pointer);
  backends_.window_list->move_resize(id, pointer->x - 300, pointer->y - 200, 600, 400);
  ASSERT_TRUE(eventually([&] { return backends_.window_list->window_under_pointer() == id; }));
  ASSERT_TRUE(backends_.clipboard->set_text("the person's own text"));

  auto ptys = make_posix_pty_probe();
  desktop::ClipboardPastes pastes(*backends_.clipboard, system_clock());
  desktop::TextRoutes routes(*backends_.window_list, *ptys);
  dictation::ClipboardPaster paster(*backends_.window_list, *backends_.input, pastes, routes,
                                    system_clock());
  const auto pasted = paster.paste_into_target(std::nullopt, "Dictated: naïve café, мир.");
  ASSERT_TRUE(pasted.has_value()) << pasted.error();
  EXPECT_TRUE(window.printed("\"Dictated: naïve café, мир.\"")) << window.lines().back();
  EXPECT_TRUE(eventually([&] {
    return backends_.clipboard->text() == std::optional<std::string>("the person's own text");
  }));
}

}  // namespace
}  // namespace velq::platform

namespace velq::platform {
namespace {

// The compositor's pointer: moved over a native window behind another, it is there and that
// window is under it.
TEST_F(GnomeWaylandTest, ThePointerMovesOverNativeWindows) {
  NativeTextWindow back("Native back");
  const WindowId behind = open_native(back, "Native back");
  NativeTextWindow front("Native front");
  const WindowId ahead = open_native(front, "Native front");
  ASSERT_NE(behind, 0u);
  ASSERT_NE(ahead, 0u);
  auto& list = *backends_.window_list;
  list.move_resize(behind, 100, 100, 500, 400);
  list.move_resize(ahead, 900, 100, 500, 400);
  ASSERT_TRUE(eventually([&] {
    return list.frame_rect(behind).x == 100 && list.frame_rect(ahead).x == 900;
  }));
  ASSERT_EQ(list.foreground(), ahead);

  auto& input = *backends_.input;
  ASSERT_TRUE(input.move_pointer(350, 300));
  EXPECT_TRUE(eventually([&] {
    const auto p = input.pointer_position();
    return p && p->x == 350 && p->y == 300;
  }));
  EXPECT_EQ(list.window_under_pointer(), behind);
  EXPECT_EQ(list.foreground(), ahead);  // moving focuses nothing

  // A point beyond the screen's edge is held on it.
  ASSERT_TRUE(input.move_pointer(-50, 5000));
  EXPECT_TRUE(eventually([&] {
    const auto p = input.pointer_position();
    return p && p->x == 0 && p->y == 1079;
  }));
}

}  // namespace
}  // namespace velq::platform
