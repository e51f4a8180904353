#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>

#include "base/files.h"
#include "fakes/fifo.h"
#include "fakes/file_size_limit.h"
#include "shell/placement.h"
#include "shell_harness.h"

namespace velq::shell {
namespace {

namespace fs = std::filesystem;

TEST(Setup, FirstStartMakesTheDeviceTurnsOnLoginAndShowsTheHub) {
  ShellHarness h;
  h.start();
  const Settings saved = load_settings_file(h.settings_file());
  EXPECT_TRUE(std::regex_match(saved.device, std::regex("[0-9a-f]{32}"))) << saved.device;
  EXPECT_EQ(saved.shortcut, (std::vector<std::string>{"Ctrl", "Win"}));
  EXPECT_EQ(h.shell->settings().get(), saved);
  EXPECT_TRUE(h.app.autostart);
  EXPECT_EQ(h.keys.tables.front(), (std::vector<std::vector<std::string>>{{"Ctrl", "Win"}}));

  const auto hub = h.app.window("hub");
  EXPECT_TRUE(hub.visible);
  EXPECT_EQ(hub.spec.page, "index.html");
  EXPECT_EQ(hub.spec.title, "Velquor Ziduviz");
  EXPECT_EQ((std::array{hub.spec.width, hub.spec.height, hub.spec.min_width, hub.spec.min_height}),
            (std::array{1280.0, 820.0, 860.0, 560.0}));
  EXPECT_EQ(hub.spec.background, "#F9F6F2");
  EXPECT_FALSE(hub.spec.overlay);
  EXPECT_NE(hub.spec.init_script.find("scrollbar-width: none"), std::string::npos);

  struct Overlay {
    const char* label;
    const char* page;
    const char* title;
    double width, height;
    bool visible;
    bool unmanaged;  // lies exactly over its target, wherever that is
  };
  for (const Overlay& o :
       {Overlay{"bar", "bar.html", "Velquor Ziduviz bar", 360, 190, true, false},
        Overlay{"buddy", "buddy.html", "Velq buddy", 340, 132, true, false},
        Overlay{"outline", "outline.html", "Velq outline", 400, 300, false, true}}) {
    const auto w = h.app.window(o.label);
    EXPECT_EQ(w.spec.page, o.page);
    EXPECT_EQ(w.spec.title, o.title);
    EXPECT_EQ(w.spec.width, o.width);
    EXPECT_EQ(w.spec.height, o.height);
    EXPECT_EQ(w.visible, o.visible) << o.label;
    EXPECT_EQ(w.spec.unmanaged, o.unmanaged) << o.label;
    EXPECT_TRUE(w.spec.overlay && !w.spec.focusable && w.spec.all_desktops) << o.label;
    EXPECT_TRUE(w.click_through) << o.label;
  }
  // The bar sits on the left edge, vertically centred.
  EXPECT_EQ(h.app.window("bar").outer.x, 0);
  EXPECT_EQ(h.app.window("bar").outer.y, 360);
  ASSERT_TRUE(h.app.tray);
  EXPECT_EQ(h.app.tray->id, "velq");
  EXPECT_EQ(h.app.tray->tooltip, "Velquor Ziduviz");
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> hold(h.desktop.mutex);
    return h.desktop.followed.size() == 1;
  }));
  EXPECT_EQ(h.desktop.pins.back().size(), 3u);  // bar, buddy, outline
}

TEST(Setup, LaterStartKeepsTheFileAndShowsTheHubOnlyWhenSignedOut) {
  for (const bool signed_in : {true, false}) {
    ShellHarness h;
    const std::string text = R"({"device":"0123456789abcdef0123456789abcdef"})";
    put(h.settings_file(), text);
    h.auth.refresh_token = signed_in;
    h.start();
    EXPECT_EQ(contents(h.settings_file()), text);  // not rewritten
    EXPECT_FALSE(h.app.autostart);
    EXPECT_EQ(h.app.window("hub").visible, !signed_in);
    EXPECT_EQ(h.shell->settings().get().edge, "left");
  }
}

TEST(Setup, AnUnreadableFileIsAFirstStart) {
  for (const char* text : {"{broken", R"({"edge":5,"device":"0123456789abcdef0123456789abcdef"})",
                           "\xEF\xBB\xBF{}", R"({"device":""})", "{} trailing"}) {
    ShellHarness h;
    put(h.settings_file(), text);
    h.auth.refresh_token = true;
    h.start();
    const Settings saved = load_settings_file(h.settings_file());
    EXPECT_EQ(saved.device.size(), 32u) << text;
    EXPECT_EQ(saved.edge, "left");
    EXPECT_TRUE(h.app.autostart);
    EXPECT_TRUE(h.app.window("hub").visible);
  }
}

// The unreadable file stays beside the new one, whatever made it unreadable; a valid record
// with an empty device id and a missing file leave nothing beside it.
TEST(Setup, AnUnreadableFileIsKeptBesideTheNewOne) {
  for (const char* text : {"{broken", R"({"edge":5,"device":"0123456789abcdef0123456789abcdef"})",
                           "\xEF\xBB\xBF{}", "{} trailing"}) {
    ShellHarness h;
    put(h.settings_file(), text);
    put(fs::path(h.settings_file()) += ".bad", "an older unreadable file");
    h.start();
    EXPECT_EQ(contents(fs::path(h.settings_file()) += ".bad"), text);
    EXPECT_EQ(load_settings_file(h.settings_file()).device.size(), 32u) << text;
  }
  for (const char* text : {R"({"device":""})", static_cast<const char*>(nullptr)}) {
    ShellHarness h;
    if (text) put(h.settings_file(), text);
    h.start();
    EXPECT_FALSE(fs::exists(fs::path(h.settings_file()) += ".bad"));
  }
}

// A settings.json that is a link to an unreadable file goes aside as the link (what it points
// at is left as it is); a folder in its place is neither moved nor written into.
TEST(Setup, AnUnreadableLinkGoesAsideAndAFolderStays) {
  {
    ShellHarness h;
    const fs::path elsewhere = h.root / "elsewhere.json";
    put(elsewhere, "{broken");
    fs::create_directories(fs::path(h.settings_file()).parent_path());
    fs::create_symlink(elsewhere, h.settings_file());
    h.start();
    const fs::path bad = fs::path(h.settings_file()) += ".bad";
    EXPECT_TRUE(fs::is_symlink(bad));
    EXPECT_EQ(contents(elsewhere), "{broken");
    EXPECT_FALSE(fs::is_symlink(h.settings_file()));
    EXPECT_EQ(load_settings_file(h.settings_file()).device.size(), 32u);
  }
  {
    ShellHarness h;
    fs::create_directories(fs::path(h.settings_file()) / "inside");
    h.start();
    EXPECT_TRUE(fs::is_directory(fs::path(h.settings_file()) / "inside"));
    EXPECT_FALSE(fs::exists(fs::path(h.settings_file()) += ".bad"));
    EXPECT_TRUE(parse_json(h.call("settings").text)->value.contains("unsaved"));
    // Once the folder is gone, the retry writes the file.
    fs::remove_all(h.settings_file());
    ASSERT_TRUE(eventually([&] {
      h.clock.advance(Millis(60'000));
      return fs::is_regular_file(h.settings_file());
    }));
    EXPECT_TRUE(eventually(
        [&] { return !parse_json(h.call("settings").text)->value.contains("unsaved"); }));
  }
}

// A data folder that takes no file on the first start (in the way of a file, or full: a file
// size limit here, which stops root too): the start goes on with the hub shown, whose settings
// say what could not be saved, and the save is tried again each minute until it is done.
TEST(Setup, AFirstStartThatCannotSaveStartsAndTriesAgain) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full);
    ShellHarness h;
    std::optional<fakes::FileSizeLimit> limit;
    if (full) {
      put(h.settings_file(), "{unreadable");
      limit.emplace(4);
    } else {
      put(h.root / "data", "a file where the data folder must be");
    }
    h.start();
    limit.reset();
    EXPECT_TRUE(h.app.window("hub").visible);
    EXPECT_TRUE(h.app.exists("bar"));
    const auto device = h.shell->settings().get().device;
    EXPECT_EQ(device.size(), 32u);
    auto answer = parse_json(h.call("settings").text)->value;
    ASSERT_TRUE(answer.contains("unsaved")) << answer.dump();
    const std::string sentence = answer["unsaved"];
    EXPECT_TRUE(sentence.starts_with("Velquor Ziduviz could not save your settings in " +
                                     (h.root / "data").string() + ": "))
        << sentence;
    EXPECT_TRUE(sentence.ends_with(std::string(full ? "File too large (os error 27)" : "") +
                                   "; it tries again every minute."))
        << sentence;
    EXPECT_NE(sentence.find("(os error "), std::string::npos) << sentence;
    // An unreadable file is kept before anything is written over it.
    if (full) {
      EXPECT_FALSE(fs::exists(h.settings_file()));
    }
    if (!full) fs::remove(h.root / "data");
    h.app.take_events();
    // Each minute passed until the retry, asleep by then, has written the file.
    ASSERT_TRUE(eventually([&] {
      h.clock.advance(Millis(60'000));
      return fs::exists(h.settings_file());
    }));
    EXPECT_EQ(load_settings_file(h.settings_file()).device, device);
    if (full) {
      EXPECT_EQ(contents(fs::path(h.settings_file()) += ".bad"), "{unreadable");
    }
    ASSERT_TRUE(eventually([&] {
      for (const auto& [target, line] : h.app.take_events()) {
        if (line.starts_with("settings ")) return true;
      }
      return false;
    }));
    EXPECT_FALSE(parse_json(h.call("settings").text)->value.contains("unsaved"));
  }
}

TEST(Setup, Failures) {
  {
    ShellHarness h;
    h.app.icon = false;
    h.make();
    auto done = h.shell->setup_app();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Velquor Ziduviz has no icon.");
    EXPECT_FALSE(h.app.tray);
    EXPECT_TRUE(h.app.exists("bar"));
    EXPECT_FALSE(h.app.exists("buddy"));
  }
  {
    ShellHarness h;
    h.app.failing_window = "buddy";
    h.make();
    auto done = h.shell->setup_app();
    EXPECT_FALSE(done);
    EXPECT_FALSE(h.app.exists("outline"));
  }
}

TEST(Setup, ASavedFocusSessionIsResumedOrEndedByItsDeadline) {
  {
    ShellHarness h;
    h.start();  // no focus.json
    EXPECT_TRUE(h.focus.resumed_texts.empty());
  }
  for (const bool ahead : {true, false}) {
    ShellHarness h;
    put(h.focus_file(), R"({"deadline":1})");
    h.clock.set_wall_ms(5'000);
    h.focus.saved_deadline = ahead ? 6'000 : 5'000;
    h.start();
    EXPECT_EQ(h.focus.resumed_texts, std::vector<std::string>{R"({"deadline":1})"});
    EXPECT_EQ(h.focus.pills, ahead ? 1 : 0);
    EXPECT_EQ(h.focus.ended, ahead ? std::vector<std::string>{} : std::vector<std::string>{"time"});
  }
  {
    ShellHarness h;
    put(h.focus_file(), "not a session");
    h.start();  // resume_saved answers none: nothing else
    EXPECT_EQ(h.focus.pills, 0);
    EXPECT_TRUE(h.focus.ended.empty());
  }
}

// Another program's FIFO in place of a record read at start must not hold the start-up: the
// record reads as missing.
TEST(Setup, AFifoInPlaceOfARecordIsReadAsMissing) {
  for (const bool settings : {true, false}) {
    ShellHarness h;
    const auto file = settings ? h.settings_file() : h.focus_file();
    EXPECT_TRUE(fakes::returns_with_fifo(file, [&] { h.start(); })) << file;
    EXPECT_TRUE(h.focus.resumed_texts.empty());
    EXPECT_EQ(h.shell->settings().get().shortcut, (std::vector<std::string>{"Ctrl", "Win"}));
  }
}

// The bar's monitor goes away and a panel takes the top of the one left: the bar, the tasks and
// the pill are placed again, on work areas by the desktop's rule.
TEST(Setup, OurWindowsFollowTheMonitors) {
  ShellHarness h;
  h.app.monitors = {fakes::whole_monitor({0, 0, 1920, 1080}),
                    fakes::whole_monitor({1920, 0, 1920, 1080})};
  h.app.cursor = Point{2500, 500};
  h.start();
  EXPECT_EQ(h.app.window("bar").outer.x, 1920);
  h.shell->overlays().show_tasks_window(true);

  const Monitor left{{0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 1.0};
  h.desktop.areas = {left};
  ASSERT_TRUE(h.app.work_areas && h.app.monitors_changed);
  EXPECT_EQ(h.app.work_areas(), h.desktop.areas);
  h.app.monitors = {left};
  h.app.cursor = Point{1919, 500};
  ASSERT_TRUE(h.app.create(overlay_spec("pill", "pill.html", "pill", 340, 520, false)));
  h.app.show("pill");
  const int pills = h.focus.pills;
  h.app.monitors_changed();

  const Rect bar = bar_box(left, "left");
  EXPECT_EQ(h.app.window("bar").outer, (Point{bar.x, bar.y}));
  EXPECT_GE(bar.y, 32);
  const Rect tasks = tasks_place(left, "left").box;
  EXPECT_EQ(h.app.window("tasks").outer, (Point{tasks.x, tasks.y}));
  EXPECT_LT(tasks.x + tasks.width, 1921);
  EXPECT_EQ(h.focus.pills, pills + 1);
}

TEST(Setup, SecondLaunchShowsTheHub) {
  ShellHarness h;
  put(h.settings_file(), R"({"device":"0123456789abcdef0123456789abcdef"})");
  h.auth.refresh_token = true;
  h.start();
  EXPECT_FALSE(h.app.window("hub").visible);
  h.shell->second_instance();
  EXPECT_TRUE(h.app.window("hub").visible);
}

TEST(Setup, TheHubHearsWhetherTheTrayIsOnScreenAndOffersItsQuit) {
  ShellHarness h;
  h.start();
  EXPECT_EQ(h.call("tray_shown"), ok("true"));  // until the tray says otherwise
  ASSERT_TRUE(h.app.tray && h.app.tray->on_shown);
  h.app.take_events();
  h.app.tray->on_shown(false);
  EXPECT_EQ(h.call("tray_shown"), ok("false"));
  h.app.tray->on_shown(true);
  EXPECT_EQ(h.call("tray_shown"), ok("true"));
  const std::vector<std::pair<std::string, std::string>> told = {{"hub", "tray false"},
                                                                 {"hub", "tray true"}};
  EXPECT_EQ(h.app.take_events(), told);

  EXPECT_EQ(h.call("tray_menu", R"({"id":"open"})"), ok("null"));
  EXPECT_TRUE(h.app.exits.empty());
  EXPECT_EQ(h.call("tray_menu", R"({"id":"quit"})"), ok("null"));
  EXPECT_EQ(h.app.exits, std::vector<int>{0});
  EXPECT_FALSE(h.call("tray_menu").ok);
}

TEST(DeviceId, ThirtyTwoLowercaseHexDigitsEachTime) {
  const std::string a = Shell::make_device_id();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(a, Shell::make_device_id());
}

}  // namespace
}  // namespace velq::shell
