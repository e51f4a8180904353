#include "platform/x11/x11_gnome_background.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velq::platform
