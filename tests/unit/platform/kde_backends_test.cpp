// The KDE back ends' translations: chords to Qt's key codes and keys to input codes, KWin's
// script answers and window records, ScreenShot2's images, the grants entry, desktop ids and our
// kglobalaccel actions.
#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/fake_focus_ports.h"
#include "fakes/temp_dir.h"
#include "platform/wayland/kde/kde_capture.h"
#include "platform/wayland/kde/kde_desktops.h"
#include "platform/wayland/kde/kde_grants.h"
#include "platform/wayland/kde/kde_keys.h"
#include "platform/wayland/kde/kde_kwin.h"
#include "platform/wayland/kde/kde_plasma.h"
#include "platform/wayland/kde/kde_shortcuts.h"
#include "platform/wayland/kde/kde_windows.h"

namespace velq::platform {
namespace {

constexpr std::int32_t kCtrl = 0x04000000, kAlt = 0x08000000, kShift = 0x02000000;

TEST(KdeKeysTest, ChordsBecomeOneQtCombination) {
  struct Case {
    std::vector<std::uint32_t> chord;
    std::optional<std::int32_t> qt;
  };
  const Case cases[] = {
      {{17, 18, 'P'}, kCtrl | kAlt | 'P'},
      {{162, 'X'}, kCtrl | 'X'},         // a left-hand modifier is the modifier
      {{16, 112}, kShift | 0x01000030},  // Shift+F1
      {{17, 91}, kCtrl | 0x01000022},    // modifiers alone end on the last as the key
      {{91}, 0x01000022},
      {{32}, 0x20},
      {{'A', 'B'}, std::nullopt},  // two keys that are not modifiers
      {{17, 300}, std::nullopt},   // a key without a Qt code here
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kde_qt_chord(c.chord), c.qt) << ::testing::PrintToString(c.chord);
  }
}

TEST(KdeKeysTest, ChordsOfModifiersAloneAreTold) {
  const std::pair<std::vector<std::uint32_t>, bool> cases[] = {
      {{17, 91}, true}, {{91}, true},       {{160, 165}, true}, {{17, 'P'}, false},
      {{32}, false},    {{16, 112}, false}, {{}, false}};
  for (const auto& [chord, alone] : cases) {
    EXPECT_EQ(kde_modifiers_only(chord), alone) << ::testing::PrintToString(chord);
  }
}

TEST(KdeKeysTest, VirtualKeysHaveTheirInputCodes) {
  const std::pair<std::uint32_t, std::optional<std::uint32_t>> cases[] = {
      {'A', 30},  {'V', 47}, {'Z', 44}, {'0', 11}, {'1', 2},   {17, 29},  {163, 97},
      {165, 100}, {27, 1},   {13, 28},  {123, 88}, {135, 194}, {46, 111}, {200, std::nullopt}};
  for (const auto& [key, input] : cases) EXPECT_EQ(kde_input_key(key), input) << key;
}

TEST(KwinScriptTest, AnswersAreTheirJsonOrTheScriptsError) {
  auto value = kwin_script_answer("[1, {\"a\": true}]");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ((*value)[1]["a"], true);
  auto failed = kwin_script_answer("{\"velq_error\": \"ReferenceError: x is not defined\"}");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("ReferenceError: x is not defined"), std::string::npos);
  EXPECT_FALSE(kwin_script_answer("undefined").has_value());
  EXPECT_FALSE(kwin_script_answer("").has_value());
}

TEST(KwinScriptTest, TheReplyAddressIsQuotedWhateverItHolds) {
  const std::string text = kwin_script_text("reply(1);", ":1.5\"); evil(\"", "/p", "t\"\n");
  EXPECT_NE(text.find("\":1.5\\\"); evil(\\\"\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"t\\\"\\n\""), std::string::npos) << text;
  EXPECT_EQ(text.find("evil(\"\""), std::string::npos);
}

TEST(KwinWindowsTest, RecordsBecomeFactsWithIdsThatLast) {
  const Json record = {{"u", "{aaaa-1}"},
                       {"x", 0},
                       {"t", "Editor"},
                       {"p", 4321},
                       {"f", {10, 20, 300, 200}},
                       {"c", {10, 50, 300, 170}},
                       {"s", {0, 0, 1920, 1080}},
                       {"mx", true},
                       {"mi", false},
                       {"tool", false},
                       {"dec", true}};
  auto facts = kwin_window_facts(record);
  ASSERT_TRUE(facts.has_value());
  EXPECT_GE(facts->id, kFirstNativeWindow);
  EXPECT_EQ(kwin_window_id("{aaaa-1}", 0), facts->id);
  EXPECT_EQ(kwin_window_uuid(facts->id), std::optional<std::string>("{aaaa-1}"));
  EXPECT_NE(kwin_window_id("{aaaa-2}", 0), facts->id);
  EXPECT_EQ(facts->title, "Editor");
  EXPECT_EQ(facts->pid, 4321u);
  EXPECT_EQ(facts->frame, (Rect{10, 20, 300, 200}));
  EXPECT_EQ(facts->client, (Rect{10, 50, 300, 170}));
  EXPECT_TRUE(facts->state.exists && facts->state.maximized && facts->state.decorated);
  EXPECT_FALSE(facts->state.minimized || facts->state.tool);

  // An XWayland window keeps its X11 id, which no native id takes.
  Json x11 = record;
  x11["u"] = "{bbbb}";
  x11["x"] = 0x1400007;
  EXPECT_EQ(kwin_window_facts(x11)->id, 0x1400007u);
  EXPECT_EQ(kwin_window_uuid(0x1400007), std::nullopt);

  // Odd values read as nothing rather than as wrong facts.
  Json odd = record;
  odd["u"] = "{cccc}";
  odd["p"] = -1;
  odd["f"] = {1, 2, "3", 4};
  odd["t"] = std::string(5000, 'x');
  odd["mx"] = "yes";
  auto read = kwin_window_facts(odd);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->pid, 0u);
  EXPECT_EQ(read->frame, Rect{});
  EXPECT_EQ(read->title.size(), 4096u);
  EXPECT_FALSE(read->state.maximized);
  EXPECT_FALSE(kwin_window_facts(Json{{"t", "no id"}}).has_value());
  EXPECT_FALSE(kwin_window_facts(Json::array()).has_value());
}

TEST(KwinImageTest, OnlyImagesWhoseBytesFitTheirSizeAreTaken) {
  const std::vector<std::uint8_t> two_pixels = {1, 2, 3, 255, 4, 5, 6, 255};
  auto bgra = kwin_image({2, 1, 8, 5}, two_pixels);  // ARGB32: B, G, R, A in memory
  ASSERT_TRUE(bgra.has_value());
  EXPECT_EQ(bgra->bytes, two_pixels);
  auto rgba = kwin_image({2, 1, 8, 18}, two_pixels);  // RGBA8888
  ASSERT_TRUE(rgba.has_value());
  EXPECT_EQ(rgba->bytes, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
  EXPECT_FALSE(kwin_image({2, 1, 4, 5}, two_pixels).has_value());   // stride under the width
  EXPECT_FALSE(kwin_image({2, 2, 8, 5}, two_pixels).has_value());   // fewer bytes than rows
  EXPECT_FALSE(kwin_image({2, 1, 8, 13}, two_pixels).has_value());  // RGB888: not 32 bits
  EXPECT_FALSE(kwin_image({0, 1, 8, 5}, two_pixels).has_value());
  EXPECT_FALSE(kwin_image({2, 1, std::uint64_t{1} << 40, 5}, two_pixels).has_value());
}

TEST(KwinGrantsTest, TheEntryNamesTheProgramAndTheInterfaces) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/velq/bin/velq-ziduviz", "Exec=/opt/velq/bin/velq-ziduviz\n"},
      {"/home/a b/velq", "Exec=\"/home/a b/velq\"\n"},
      {"/tmp/$x\"`y", "Exec=\"/tmp/\\\\$x\\\\\"\\\\`y\"\n"},
      {"/tmp/back\\slash", "Exec=\"/tmp/back\\\\\\\\slash\"\n"},
  };
  for (const auto& [path, exec] : cases) {
    auto entry = kwin_grants_entry(path);
    ASSERT_TRUE(entry.has_value()) << path;
    EXPECT_NE(entry->find(exec), std::string::npos) << *entry;
    EXPECT_NE(entry->find("X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n"), std::string::npos);
    EXPECT_NE(entry->find("X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n"),
              std::string::npos);
  }
  EXPECT_FALSE(kwin_grants_entry("/tmp/a\nX-KDE-Wayland-Interfaces=x").has_value());
  EXPECT_FALSE(kwin_grants_entry("relative/velq").has_value());
  EXPECT_FALSE(kwin_grants_entry("").has_value());
}

TEST(KwinDesktopsTest, KwinsIdsGiveTheirOwnBytesOrALastingHash) {
  const DesktopId id = kwin_desktop_id("66aedff2-cb7a-498a-a1b4-5e89eeb96f49");
  EXPECT_EQ(desktop_id_text(id), "66aedff2cb7a498aa1b45e89eeb96f49");
  EXPECT_EQ(kwin_desktop_id("{66AEDFF2-CB7A-498A-A1B4-5E89EEB96F49}"), id);
  EXPECT_EQ(kwin_desktop_id("Desktop_1"), kwin_desktop_id("Desktop_1"));
  EXPECT_NE(kwin_desktop_id("Desktop_1"), kwin_desktop_id("Desktop_2"));
  // Too many digits is not a UUID either.
  EXPECT_NE(kwin_desktop_id("66aedff2-cb7a-498a-a1b4-5e89eeb96f4900"), id);
}

TEST(KdeShortcutsTest, ActionsNameTheirShortcutAndThePersonsChordWins) {
  EXPECT_EQ(shortcut_action(0), "shortcut-1");
  EXPECT_EQ(shortcut_index("shortcut-1"), std::optional<std::size_t>(0));
  EXPECT_EQ(shortcut_index("shortcut-12"), std::optional<std::size_t>(11));
  for (const char* other : {"shortcut-0", "shortcut-", "shortcut-01", "escape", "shortcut-1x"}) {
    EXPECT_EQ(shortcut_index(other), std::nullopt) << other;
  }
  const std::int32_t ours = kCtrl | 'P', theirs = kAlt | 'D';
  EXPECT_TRUE(person_chose({theirs}, {ours}));
  EXPECT_TRUE(person_chose({theirs, 0}, {ours}));
  EXPECT_FALSE(person_chose({ours}, {ours}));
  EXPECT_FALSE(person_chose({ours, 0}, {ours}));
  EXPECT_TRUE(person_chose({}, {ours}));  // cleared in System Settings
  EXPECT_TRUE(person_chose({0}, {ours}));
  EXPECT_FALSE(person_chose({theirs}, {}));  // no default of ours registered yet
}

// Without Plasma's shell, which paints the wallpaper (not XWayland's root): none is claimed,
// shown or changed (the X11 one is never touched), the icon views are still X11's, and the lack
// is said once.
TEST(KdeBackgroundTest, NoWallpaperIsClaimedAndTheLackIsSaidOnce) {
  auto owned = std::make_unique<fakes::FakeBackground>();
  fakes::FakeBackground& x11 = *owned;
  std::vector<std::string> said;
  fakes::TempDir data;
  auto background = make_kde_background(std::move(owned), nullptr, data.path(),
                                        [&](std::string_view line) { said.emplace_back(line); });
  for (int look = 0; look < 3; ++look) EXPECT_EQ(background->current_wallpaper(), std::nullopt);
  EXPECT_FALSE(background->shows_wallpaper());
  EXPECT_FALSE(background->shows_own(x11.wallpaper));
  EXPECT_FALSE(background->set_wallpaper(""));
  EXPECT_FALSE(background->set_wallpaper("/tmp/calm.png"));
  background->set_color(0x00ffffff);
  EXPECT_EQ(background->color(), 0u);
  EXPECT_EQ(x11.wallpaper, "/home/u/sea.jpg");
  EXPECT_EQ(x11.colour, 0x00663300u);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("calm wallpaper"), std::string::npos) << said[0];

  EXPECT_EQ(background->icons(), IconView::kVisible);
  background->hide_icons();
  EXPECT_EQ(x11.view, IconView::kHidden);
  background->show_icons();
  EXPECT_EQ(x11.calls, (std::vector<std::string>{"hide_icons", "show_icons"}));
}

// A stand-in for Plasma's shell: it answers the read script with its desktops and takes the
// write script's list, which must be one ASCII JSON literal on the script's first line.
class FakePlasma final : public PlasmaScripting {
 public:
  struct State {
    std::vector<PlasmaWallpaper> desktops;
    std::vector<std::string> scripts;  // the write scripts, in order
    bool running = true;
  };
  explicit FakePlasma(State& state) : state_(state) {}
  Result<std::string> evaluate(const std::string& script) override {
    if (!state_.running) return unexpected(std::string("The name is not activatable"));
    if (script == plasma_read_script()) {
      Json list = Json::array();
      for (const auto& w : state_.desktops) list.push_back(plasma_wallpaper_json(w));
      return to_json_text(list) + "\n";
    }
    constexpr std::string_view kHead = "var wanted = ";
    const auto end = script.find(";\n");
    EXPECT_TRUE(script.starts_with(kHead) && end != std::string::npos) << script;
    const std::string literal = script.substr(kHead.size(), end - kHead.size());
    for (const unsigned char c : literal) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << literal;
    auto wanted = parse_plasma_wallpapers(literal);
    EXPECT_TRUE(wanted.has_value()) << literal;
    if (!wanted) return unexpected(std::string("SyntaxError"));
    for (std::size_t i = 0; i < wanted->size() && i < state_.desktops.size(); ++i) {
      state_.desktops[i] = (*wanted)[i];
    }
    state_.scripts.push_back(script);
    return std::string();
  }

 private:
  State& state_;
};

class KdePlasmaBackgroundTest : public ::testing::Test {
 protected:
  std::unique_ptr<Background> run() {
    return make_kde_background(std::make_unique<fakes::FakeBackground>(),
                               std::make_unique<FakePlasma>(shell_), data_.path(),
                               [this](std::string_view line) { said_.emplace_back(line); });
  }
  std::filesystem::path plain() const { return data_.path() / "focus-plain.jpg"; }
  std::filesystem::path record() const {
    return data_.path() / "plasma-wallpaper-before-focus.json";
  }

  fakes::TempDir data_;
  FakePlasma::State shell_;
  std::vector<std::string> said_;
};

// The person's values, hostile ones too, go back exactly, by a later run after a crash as well;
// the values are only ever JSON literals in the script.
TEST_F(KdePlasmaBackgroundTest, ThePersonsWallpapersComeBackExactlyAfterACrash) {
  ASSERT_TRUE(write_file_replacing(plain(), "jpeg").has_value());
  const std::string hostile = "/home/u/a\"b');desktops()[0].wallpaperPlugin=(\"x\u2028\n\\.jpg";
  const std::vector<PlasmaWallpaper> persons = {
      {"org.kde.image", "file://" + hostile, "\"); evil(); //"},
      {"org.kde.color", std::nullopt, "16,32,48"},
      {"org.kde.slideshow", std::nullopt, std::nullopt}};
  shell_.desktops = persons;
  {
    auto first = run();
    EXPECT_EQ(first->current_wallpaper(), std::optional<std::string>(hostile));
    EXPECT_TRUE(first->shows_wallpaper());
    ASSERT_TRUE(first->set_wallpaper(plain().string()));
    for (const auto& w : shell_.desktops) {
      EXPECT_EQ(w, (PlasmaWallpaper{"org.kde.image", "file://" + plain().string(), {}}));
    }
    EXPECT_TRUE(first->shows_own(plain().string()));
    EXPECT_TRUE(std::filesystem::exists(record()));
  }  // the run ends here without giving anything back
  auto next = run();
  EXPECT_TRUE(next->shows_own(plain().string()));
  next->set_color(0x00112233);
  ASSERT_TRUE(next->set_wallpaper(hostile));
  EXPECT_EQ(shell_.desktops, persons);
  EXPECT_FALSE(std::filesystem::exists(record()));
  EXPECT_FALSE(next->shows_own(plain().string()));
  EXPECT_EQ(shell_.scripts.size(), 2u);
  EXPECT_TRUE(said_.empty());
}

// A plain colour the person had: the calm colour goes up as the colour plugin's, and theirs
// comes back when asked for; a picture that is not there is refused and changes nothing.
TEST_F(KdePlasmaBackgroundTest, APlainColourIsChangedAndGivenBack) {
  const std::vector<PlasmaWallpaper> persons = {{"org.kde.color", std::nullopt, "#102030"}};
  shell_.desktops = persons;
  auto background = run();
  EXPECT_EQ(background->current_wallpaper(), std::optional<std::string>(""));
  EXPECT_FALSE(background->shows_wallpaper());
  EXPECT_EQ(background->color(), 0x00302010u);
  EXPECT_FALSE(background->set_wallpaper((data_.path() / "gone.jpg").string()));
  EXPECT_EQ(shell_.desktops, persons);

  background->set_color(0x00262421);
  EXPECT_EQ(shell_.desktops[0], (PlasmaWallpaper{"org.kde.color", std::nullopt, "#212426"}));
  EXPECT_EQ(background->color(), 0x00262421u);
  background->set_color(0x00302010);
  ASSERT_TRUE(background->set_wallpaper(""));
  EXPECT_EQ(shell_.desktops, persons);
  EXPECT_FALSE(std::filesystem::exists(record()));
}

// Whatever plugin the person's desktop shows (the shell's default picture has no Image), the
// calm one goes up and theirs comes back exactly by the text it was told as.
TEST_F(KdePlasmaBackgroundTest, EveryKindOfWallpaperGoesAndComesBack) {
  ASSERT_TRUE(write_file_replacing(plain(), "jpeg").has_value());
  const struct {
    PlasmaWallpaper persons;
    std::string told;
  } cases[] = {
      {{"org.kde.image", "file:///home/u/sea.jpg", "1,2,3"}, "/home/u/sea.jpg"},
      {{"org.kde.image", std::nullopt, std::nullopt}, "plasma-wallpaper:org.kde.image"},
      {{"org.kde.slideshow", std::nullopt, std::nullopt}, "plasma-wallpaper:org.kde.slideshow"},
      {{"org.kde.color", std::nullopt, "#0a0b0c"}, ""},
  };
  for (const auto& c : cases) {
    const std::vector<PlasmaWallpaper> persons = {c.persons, c.persons};
    shell_.desktops = persons;
    auto background = run();
    const auto told = background->current_wallpaper();
    ASSERT_EQ(told, std::optional<std::string>(c.told)) << c.persons.plugin;
    const std::uint32_t colour = background->color();
    ASSERT_TRUE(background->set_wallpaper(plain().string())) << c.told;
    EXPECT_TRUE(background->shows_own(plain().string())) << c.told;
    background->set_color(colour);
    ASSERT_TRUE(background->set_wallpaper(*told)) << c.told;
    EXPECT_EQ(shell_.desktops, persons) << c.told;
    EXPECT_FALSE(std::filesystem::exists(record())) << c.told;
  }
}

// A wallpaper the person set while the app was down is theirs: the old record is not put back
// over it, and the next change records it afresh.
TEST_F(KdePlasmaBackgroundTest, AWallpaperSetSinceTheRecordIsThePersons) {
  ASSERT_TRUE(write_file_replacing(plain(), "jpeg").has_value());
  shell_.desktops = {{"org.kde.image", "file:///home/u/old.jpg", std::nullopt}};
  ASSERT_TRUE(run()->set_wallpaper(plain().string()));
  const std::vector<PlasmaWallpaper> now = {{"org.kde.image", "file:///home/u/new.png", "1,2,3"}};
  shell_.desktops = now;
  auto background = run();
  EXPECT_FALSE(background->shows_own(plain().string()));
  ASSERT_TRUE(background->set_wallpaper(plain().string()));
  ASSERT_TRUE(background->set_wallpaper("/home/u/new.png"));
  EXPECT_EQ(shell_.desktops, now);
}

// Where the shell does not run, nothing is claimed or changed, and that is said once.
TEST_F(KdePlasmaBackgroundTest, WithoutTheShellTheSessionGoesOnAndItIsSaidOnce) {
  shell_.running = false;
  auto background = run();
  for (int look = 0; look < 3; ++look) EXPECT_EQ(background->current_wallpaper(), std::nullopt);
  EXPECT_FALSE(background->set_wallpaper(""));
  EXPECT_FALSE(background->shows_own(plain().string()));
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_NE(said_[0].find("calm wallpaper"), std::string::npos) << said_[0];
}

}  // namespace
}  // namespace velq::platform
