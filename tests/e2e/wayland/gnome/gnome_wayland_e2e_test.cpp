// The GNOME Wayland session's back ends on gnome-shell --headless with our extension loaded: a
// native GTK window is listed, acted on, typed and pasted into, and seen in a screenshot; the
// push-to-talk chord and Escape are heard while it has the focus; only our programs are served.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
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
#include "desktop/input_pointer.h"
#include "desktop/pointer.h"
#include "e2e/desktop/fixture_program.h"
#include "e2e/desktop/focus_run.h"
#include "fakes/fake_app_windows.h"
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
  // gdbus is not among the callers the test session's extension lets in: reading the windows
  // and working the pointer are refused alike.
  for (const char* call : {"Windows", "PointerButton 1 false", "PointerScroll false"}) {
    SCOPED_TRACE(call);
    FILE* out = popen((std::string("gdbus call --session --dest com.velquor.dictation.Shell "
                                   "--object-path /com/velquor/dictation/Shell "
                                   "--method com.velquor.dictation.Shell.") +
                       call + " 2>&1")
                          .c_str(),
                      "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, out)) text += buffer;
    pclose(out);
    EXPECT_NE(text.find("com.velquor.dictation.Shell.Refused"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"id\""), std::string::npos) << text;
  }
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

namespace velq::platform {
namespace {

// The `pointer` tool's clicks, wheel and drag, as an agent's call makes them, on the session's
// pointer (no buddy window: the pointer jumps).
class PointerToolTest : public GnomeWaylandTest {
 protected:
  void SetUp() override {
    GnomeWaylandTest::SetUp();
    device_ = std::make_unique<desktop::InputPointer>(*backends_.input);
    tool_ = std::make_unique<desktop::Pointer>(
        state_, own_, [](std::int32_t, std::int32_t) { return std::optional<Monitor>(); },
        *device_, system_clock(), [](std::function<void()>) {});
  }
  Json pointer(const Json& args) { return tool_->pointer_tool(args); }

 private:
  desktop::BuddyState state_;
  fakes::FakeAppWindows own_;
  std::unique_ptr<desktop::InputPointer> device_;
  std::unique_ptr<desktop::Pointer> tool_;
};

// The window at (200, 200) 600 x 400, once the shell has placed it there.
bool placed(WindowList& list, WindowId id) {
  list.move_resize(id, 200, 200, 600, 400);
  return eventually([&] {
    const Rect f = list.frame_rect(id);
    return f.x == 200 && f.y == 200 && f.width == 600;
  });
}

TEST_F(PointerToolTest, ClicksTheWheelAndADragReachTheNativeWindow) {
  NativeTextWindow window("Native pointer", VELQ_POINTER_WINDOW);
  const WindowId id = open_native(window, "Native pointer");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(placed(*backends_.window_list, id));

  struct Case {
    const char* action;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"click", {"press 1 ", "release 1 "}},
      {"right", {"press 3 ", "release 3 "}},
      {"double", {"press 1 ", "release 1 ", "press 1 ", "double 1", "release 1 "}},
      {"scroll", {"scroll down"}},
  };
  for (const auto& c : kCases) {
    const std::size_t before = window.lines().size();
    EXPECT_EQ(pointer(Json{{"x", 500}, {"y", 420}, {"action", c.action}}),
              Json({{"done", true}, {"x", 500}, {"y", 420}}))
        << c.action;
    const auto after = [&] {
      return std::vector<std::string>(window.lines().begin() + before, window.lines().end());
    };
    EXPECT_TRUE(eventually([&] {
      const auto lines = after();
      std::size_t next = 0;
      for (const auto& line : lines) {
        if (next < c.lines.size() && line.rfind(c.lines[next], 0) == 0) ++next;
      }
      return next == c.lines.size();
    })) << c.action;
    // The press is where the pointer was sent (inside the frame, below its title bar).
    const auto lines = after();
    int x = 0, y = 0;
    if (!lines.empty() && std::sscanf(lines[0].c_str(), "press %*u %d %d", &x, &y) == 2) {
      const Rect f = backends_.window_list->frame_rect(id);
      EXPECT_NEAR(x, 500 - f.x, 60) << lines[0];
      EXPECT_NEAR(y, 420 - f.y, 80) << lines[0];
    }
  }
  const std::size_t before = window.lines().size();
  EXPECT_EQ(pointer(Json{{"x", 500}, {"y", 420}, {"action", "scroll"}, {"amount", 2}})["done"],
            true);
  EXPECT_TRUE(eventually([&] {
    return std::count(window.lines().begin() + before, window.lines().end(), "scroll up") == 2;
  }));

  // A drag: pressed at its start, let go at its end.
  const std::size_t start = window.lines().size();
  EXPECT_EQ(pointer(Json{{"x", 350}, {"y", 400}, {"action", "drag"}, {"toX", 650}, {"toY", 480}})
                ["done"],
            true);
  ASSERT_TRUE(eventually([&] {
    return std::any_of(window.lines().begin() + start, window.lines().end(),
                       [](const std::string& l) { return l.rfind("release 1 ", 0) == 0; });
  }));
  int px = 0, py = 0, rx = 0, ry = 0;
  for (auto l = window.lines().begin() + start; l != window.lines().end(); ++l) {
    std::sscanf(l->c_str(), "press 1 %d %d", &px, &py);
    std::sscanf(l->c_str(), "release 1 %d %d", &rx, &ry);
  }
  EXPECT_EQ(rx - px, 300);
  EXPECT_EQ(ry - py, 80);
}

// What our own calls may send the pointer: a button other than 1, 2 or 3 is refused and an
// argument of another type never reaches the extension's code.
TEST_F(PointerToolTest, ThePointerTakesOnlyItsOwnButtons) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  struct Case {
    const char* method;
    GVariant* args;
    const char* error;  // the D-Bus error, or null where the answer is false
  };
  const Case kCases[] = {
      {"PointerButton", g_variant_new("(ub)", 0u, TRUE), nullptr},
      {"PointerButton", g_variant_new("(ub)", 4u, TRUE), nullptr},
      {"PointerButton", g_variant_new("(ub)", 0xffffffffu, TRUE), nullptr},
      {"PointerButton", g_variant_new("(ib)", -1, TRUE), "InvalidArgs"},
      {"PointerButton", g_variant_new("(u)", 1u), "InvalidArgs"},
      {"PointerScroll", g_variant_new("(s)", "up"), "InvalidArgs"},
  };
  for (const auto& c : kCases) {
    gchar* printed = g_variant_print(c.args, FALSE);
    SCOPED_TRACE(std::string(c.method) + printed);
    g_free(printed);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "com.velquor.dictation.Shell", "/com/velquor/dictation/Shell",
        "com.velquor.dictation.Shell", c.method, c.args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    if (c.error) {
      ASSERT_EQ(reply, nullptr);
      gchar* remote = g_dbus_error_get_remote_error(error);
      EXPECT_NE(std::string(remote ? remote : "").find(c.error), std::string::npos)
          << error->message;
      g_free(remote);
      g_error_free(error);
    } else {
      ASSERT_NE(reply, nullptr) << error->message;
      gboolean done = TRUE;
      g_variant_get(reply, "(b)", &done);
      EXPECT_FALSE(done);
      g_variant_unref(reply);
    }
  }
  g_object_unref(bus);
}

// A drag cut short (our process gone with the button down) does not leave the person's pointer
// held: the extension lets go of what that caller pressed once it leaves the bus.
TEST_F(PointerToolTest, AButtonHeldByACallerThatLeavesIsLetGo) {
  NativeTextWindow window("Native held", VELQ_POINTER_WINDOW);
  const WindowId id = open_native(window, "Native held");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(placed(*backends_.window_list, id));
  ASSERT_TRUE(backends_.input->move_pointer(500, 420));
  ASSERT_TRUE(eventually([&] { return backends_.window_list->window_under_pointer() == id; }));

  // A connection of its own, as another run of our program would have.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(address, nullptr);
  GDBusConnection* caller = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  ASSERT_NE(caller, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      caller, "com.velquor.dictation.Shell", "/com/velquor/dictation/Shell",
      "com.velquor.dictation.Shell", "PointerButton", g_variant_new("(ub)", 1u, TRUE),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  const auto has = [&](const char* start) {
    return eventually([&] {
      return std::any_of(window.lines().begin(), window.lines().end(),
                         [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    });
  };
  ASSERT_TRUE(has("press 1 "));
  g_dbus_connection_close_sync(caller, nullptr, nullptr);
  g_object_unref(caller);
  EXPECT_TRUE(has("release 1 "));
}

// XWayland's windows get the clicks of the same virtual pointer.
TEST_F(PointerToolTest, AClickStillReachesAnXWaylandWindow) {
  const auto log = data_ / "fixture.log";
  testing::Fixture fixture({"--title", "XWayland pointer", "--log", log.string()},
                           VELQ_FIXTURE_WINDOW);
  const WindowId id = fixture.window();
  ASSERT_NE(id, 0u);
  auto& list = *backends_.window_list;
  ASSERT_TRUE(eventually([&] { return list.state(id).exists; }));
  list.activate(id);
  ASSERT_TRUE(placed(list, id));
  EXPECT_EQ(pointer(Json{{"x", 500}, {"y", 420}, {"action", "click"}})["done"], true);
  EXPECT_TRUE(eventually([&] {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("button-press 1\nbutton-release 1\n") != std::string::npos;
  }));
}

}  // namespace
}  // namespace velq::platform
