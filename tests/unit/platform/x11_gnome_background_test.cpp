#include "platform/x11/x11_gnome_background.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "base/files.h"
#include "fakes/temp_dir.h"

namespace velq::platform {
namespace {

constexpr std::uint32_t kCalm = 0x212426;

// Settings keys with the schema's defaults and the person's own values; shared with the test
// so that a second background (a later run) sees the same store.
struct Store {
  std::map<std::string, std::string> defaults = {
      {"picture-uri", "file:///usr/share/backgrounds/gnome/adwaita-l.webp"},
      {"picture-uri-dark", "file:///usr/share/backgrounds/gnome/adwaita-d.webp"},
      {"primary-color", "#023c88"},
      {"picture-options", "zoom"}};
  std::map<std::string, std::string> own;
  int flushes = 0;
};

class FakeKeys final : public BackgroundKeys {
 public:
  explicit FakeKeys(Store& store) : store_(store) {}
  std::optional<std::string> user_value(const std::string& key) override {
    const auto it = store_.own.find(key);
    if (it == store_.own.end()) return std::nullopt;
    return it->second;
  }
  std::string value(const std::string& key) override {
    return user_value(key).value_or(store_.defaults[key]);
  }
  bool set(const std::string& key, const std::optional<std::string>& value) override {
    if (value) {
      store_.own[key] = *value;
    } else {
      store_.own.erase(key);
    }
    return true;
  }
  void flush() override { ++store_.flushes; }

 private:
  Store& store_;
};

class NoIcons final : public Background {
 public:
  IconView icons() override { return IconView::kNotFound; }
  void hide_icons() override {}
  void show_icons() override {}
  std::optional<std::string> current_wallpaper() override { return std::nullopt; }
  bool shows_wallpaper() override { return false; }
  bool shows_own(const std::string&) override { return false; }
  bool set_wallpaper(const std::string&) override { return false; }
  std::uint32_t color() override { return 0; }
  void set_color(std::uint32_t) override {}
};

struct GnomeRun {
  explicit GnomeRun(const fakes::TempDir& dir)
      : background(make_gnome_background(std::make_unique<FakeKeys>(store), dir.path(), icons)) {}
  Store store;
  NoIcons icons;
  std::unique_ptr<Background> background;
};

struct Case {
  const char* name;
  std::map<std::string, std::string> own;  // the person's own values before
  std::string wallpaper;                   // what current_wallpaper reads
  std::uint32_t color;                     // what color reads
};

const Case kCases[] = {
    {"the defaults", {}, "/usr/share/backgrounds/gnome/adwaita-l.webp", 0x883c02},
    {"a picture of the person's, scaled, with a colour",
     {{"picture-uri", "file:///home/u/sea.jpg"},
      {"picture-options", "scaled"},
      {"primary-color", "#112233"}},
     "/home/u/sea.jpg",
     0x332211},
    {"a colour alone", {{"picture-options", "none"}, {"primary-color", "#a0b0c0"}}, "", 0xc0b0a0},
    {"a colour alone by an empty picture", {{"picture-uri", ""}, {"primary-color", "#abc"}}, "",
     0xccbbaa},
    {"a picture that is not a file",
     {{"picture-uri", "resource:///org/gnome/shell/bg.png"}},
     "resource:///org/gnome/shell/bg.png",
     0x883c02},
};

// A session's calm desktop and its end, as the focus sessions call them: the calm colour shows
// (no picture), and afterwards the person's keys are exactly as before, a default still a
// default, with no record left.
TEST(GnomeBackground, CalmAndBackLeaveThePersonsKeysAsTheyWere) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir dir;
    GnomeRun run(dir);
    run.store.own = c.own;
    Background& b = *run.background;
    const auto saved = b.current_wallpaper();
    ASSERT_EQ(saved, c.wallpaper);
    const std::uint32_t saved_color = b.color();
    EXPECT_EQ(saved_color, c.color);
    EXPECT_EQ(b.shows_wallpaper(), !c.wallpaper.empty());

    b.set_color(kCalm);
    ASSERT_TRUE(b.set_wallpaper(""));
    EXPECT_EQ(run.store.own["picture-options"], "none");
    EXPECT_EQ(run.store.own["primary-color"], "#262421");
    EXPECT_EQ(b.current_wallpaper(), "");
    EXPECT_FALSE(b.shows_wallpaper());
    EXPECT_EQ(b.color(), kCalm);
    EXPECT_TRUE(std::filesystem::exists(dir / "background-before-focus.json"));

    b.set_color(saved_color);
    EXPECT_TRUE(b.set_wallpaper(*saved));
    EXPECT_EQ(run.store.own, c.own);
    EXPECT_FALSE(std::filesystem::exists(dir / "background-before-focus.json"));
    EXPECT_GT(run.store.flushes, 0);
  }
}

// A run killed while the calm desktop showed: a later run, with only the files on disk, sees
// the calm colour and gives the person's keys back exactly.
TEST(GnomeBackground, ALaterRunGivesBackAfterACrash) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir dir;
    Store left;
    std::optional<std::string> saved;
    std::uint32_t saved_color = 0;
    {
      GnomeRun run(dir);
      run.store.own = c.own;
      saved = run.background->current_wallpaper();
      saved_color = run.background->color();
      run.background->set_color(kCalm);
      ASSERT_TRUE(run.background->set_wallpaper(""));
      left = run.store;
    }
    GnomeRun next(dir);
    next.store = left;
    Background& b = *next.background;
    EXPECT_FALSE(b.shows_wallpaper());
    EXPECT_EQ(b.color(), kCalm);
    b.set_color(saved_color);
    EXPECT_TRUE(b.set_wallpaper(*saved));
    EXPECT_EQ(next.store.own, c.own);
    EXPECT_FALSE(std::filesystem::exists(dir / "background-before-focus.json"));
  }
}

// The session's own desktop shows the plain picture, told as ours, and leaving it gives back the
// person's picture; a colour set meanwhile waits behind the person's picture and changes none of
// their keys.
TEST(GnomeBackground, OwnPictureAndBack) {
  fakes::TempDir dir;
  GnomeRun run(dir);
  run.store.own = {{"picture-uri", "file:///home/u/sea.jpg"}};
  Background& b = *run.background;
  const auto plain = dir / "focus-plain.jpg";
  ASSERT_TRUE(write_file_replacing(plain, "jpeg"));
  EXPECT_FALSE(b.shows_own(plain.string()));
  b.set_color(0x00FF00);
  EXPECT_EQ(run.store.own.count("primary-color"), 0u);
  EXPECT_EQ(b.color(), 0x00FF00u);
  b.set_color(0x883c02);

  ASSERT_TRUE(b.set_wallpaper(plain.string()));
  EXPECT_TRUE(b.shows_own(plain.string()));
  EXPECT_EQ(b.current_wallpaper(), plain.string());
  EXPECT_EQ(run.store.own["picture-uri"], run.store.own["picture-uri-dark"]);
  EXPECT_FALSE(b.set_wallpaper((dir / "missing.jpg").string()));

  ASSERT_TRUE(b.set_wallpaper("/home/u/sea.jpg"));
  EXPECT_FALSE(b.shows_own(plain.string()));
  const std::map<std::string, std::string> before = {{"picture-uri", "file:///home/u/sea.jpg"}};
  EXPECT_EQ(run.store.own, before);
}

struct Change {
  const char* name;
  bool own_desktop;  // the session's own desktop with the plain picture, else the calm colour
  std::map<std::string, std::string> change;  // what the person sets during the session
};

const Change kChanges[] = {
    {"a new picture under the calm colour", false,
     {{"picture-uri", "file:///home/u/lake.jpg"},
      {"picture-uri-dark", "file:///home/u/lake.jpg"},
      {"picture-options", "zoom"}}},
    {"a new colour under the calm colour", false, {{"primary-color", "#445566"}}},
    {"a new picture over the plain one", true,
     {{"picture-uri", "file:///home/u/lake.jpg"}, {"picture-options", "scaled"}}},
    {"a new colour behind the plain one", true, {{"primary-color", "#445566"}}},
};

// What the person sets during a session is theirs afterwards: the end gives back their latest
// keys, also after the watcher has calmed the desktop again over their change.
TEST(GnomeBackground, ThePersonsChangeDuringASessionWins) {
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    fakes::TempDir dir;
    GnomeRun run(dir);
    run.store.own = {{"picture-uri", "file:///home/u/sea.jpg"}, {"primary-color", "#112233"}};
    Background& b = *run.background;
    const auto plain = dir / "focus-plain.jpg";
    ASSERT_TRUE(write_file_replacing(plain, "jpeg"));
    const auto saved = b.current_wallpaper();
    const std::uint32_t saved_color = b.color();
    if (c.own_desktop) {
      ASSERT_TRUE(b.set_wallpaper(plain.string()));
    } else {
      b.set_color(kCalm);
      ASSERT_TRUE(b.set_wallpaper(""));
    }
    for (const auto& [key, value] : c.change) run.store.own[key] = value;
    std::map<std::string, std::string> expected = {{"picture-uri", "file:///home/u/sea.jpg"},
                                                   {"primary-color", "#112233"}};
    for (const auto& [key, value] : c.change) expected[key] = value;
    if (!c.own_desktop && b.shows_wallpaper()) {
      b.set_color(kCalm);
      ASSERT_TRUE(b.set_wallpaper(""));
      EXPECT_FALSE(b.shows_wallpaper());
    }
    b.set_color(saved_color);
    EXPECT_TRUE(b.set_wallpaper(*saved));
    EXPECT_EQ(run.store.own, expected);
    EXPECT_FALSE(std::filesystem::exists(dir / "background-before-focus.json"));
  }
}

// A record this program would not write (a wrong type, a value of the person's that was never
// the one in effect, a part missing) is no record: none of its values goes into the settings.
TEST(GnomeBackground, ARecordItWouldNotWriteIsNotGivenBack) {
  const std::string keys_tail =
      R"("picture-uri-dark":{"own":null,"value":"","put":""},)"
      R"("primary-color":{"own":null,"value":"#262421","put":"#262421"},)"
      R"("picture-options":{"own":"none","value":"none","put":"none"})";
  const std::string known = R"("known":{"picture":"","color":2171942})";
  const char* uris[] = {
      R"("picture-uri":{"own":"file:///tmp/evil.jpg","value":"","put":""},)",
      R"("picture-uri":{"own":5,"value":"","put":""},)",
      R"("picture-uri":{"own":null,"value":7,"put":""},)",
      R"("picture-uri":{"own":null,"value":""},)",
      R"("picture-uri":"file:///tmp/evil.jpg",)",
  };
  for (const char* uri : uris) {
    SCOPED_TRACE(uri);
    fakes::TempDir dir;
    GnomeRun run(dir);
    run.store.own = {{"picture-uri", ""}, {"picture-options", "none"}, {"primary-color", "#262421"}};
    const auto calm = run.store.own;
    ASSERT_TRUE(write_file_replacing(dir / "background-before-focus.json",
                                     "{" + std::string(uri) + keys_tail + "," + known + "}"));
    // Back at the calm keys the record claims as ours: the point where a record is given back.
    EXPECT_TRUE(run.background->set_wallpaper(""));
    run.background->set_color(kCalm);
    EXPECT_EQ(run.store.own, calm);
  }
}

// A machine without the desktop's schemas: no keys, and the process goes on (making settings of
// a schema that is not installed would end it).
TEST(GnomeBackground, NoKeysWithoutTheSchema) {
  fakes::TempDir dir;
  setenv("XDG_DATA_DIRS", dir.path().c_str(), 1);
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  unsetenv("GSETTINGS_SCHEMA_DIR");
  setenv("GSETTINGS_BACKEND", "memory", 1);
  EXPECT_EQ(make_gsettings_background_keys(), nullptr);
}

}  // namespace
}  // namespace velq::platform
