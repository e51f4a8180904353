#include "shell/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "fakes/temp_dir.h"

namespace velq::shell {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
 protected:
  void put(std::string_view text) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << text;
  }
  fakes::TempDir temp_;
  const fs::path& root_ = temp_.path();
  const fs::path file_ = root_ / "data" / "settings.json";
};

TEST(SettingsText, DefaultsGolden) {
  EXPECT_EQ(settings_file_text(default_settings()),
            "{\n"
            "  \"shortcut\": [\n    \"Ctrl\",\n    \"Win\"\n  ],\n"
            "  \"shortcuts\": [],\n"
            "  \"microphone\": null,\n"
            "  \"edge\": \"left\",\n"
            "  \"device\": \"\",\n"
            "  \"folder\": \"\",\n"
            "  \"folders\": []\n"
            "}");
  EXPECT_EQ(to_json_text(settings_json(default_settings())),
            R"({"shortcut":["Ctrl","Win"],"shortcuts":[],"microphone":null,"edge":"left","device":"","folder":"","folders":[]})");
}

TEST(SettingsText, EscapesQuotesAndControlsAndKeepsNonAscii) {
  Settings s;
  s.shortcut = {"Alt"};
  s.shortcuts = {{}, {"Ctrl", "F9"}};
  s.microphone = "Mikrofon \xE2\x80\x9E" "USB\"\\";
  s.folder = "C:/Users/Ana/\xC3\xA9t\xC3\xA9\t\x01\x7F";
  s.folders = {s.folder};
  EXPECT_EQ(settings_file_text(s),
            "{\n"
            "  \"shortcut\": [\n    \"Alt\"\n  ],\n"
            "  \"shortcuts\": [\n    [],\n    [\n      \"Ctrl\",\n      \"F9\"\n    ]\n  ],\n"
            "  \"microphone\": \"Mikrofon \xE2\x80\x9EUSB\\\"\\\\\",\n"
            "  \"edge\": \"left\",\n"
            "  \"device\": \"\",\n"
            "  \"folder\": \"C:/Users/Ana/\xC3\xA9t\xC3\xA9\\t\\u0001\x7F\",\n"
            "  \"folders\": [\n    \"C:/Users/Ana/\xC3\xA9t\xC3\xA9\\t\\u0001\x7F\"\n  ]\n"
            "}");
  auto doc = parse_json(settings_file_text(s));
  ASSERT_TRUE(doc);
  EXPECT_EQ(*read_settings(doc->value), s);
}

TEST(ReadSettings, TableOfValues) {
  struct Case { std::string_view text; std::string_view error; std::string_view edge; };
  const Case kCases[] = {
      {R"({"edge":"bottom"})", "", "bottom"},
      {R"({"edge":"right","Edge":5,"other":[1]})", "", "right"},
      {R"([["Alt"],[],null,"right"])", "", "right"},
      {R"({"edge":5})", "invalid type: integer `5`, expected a string", ""},
      {R"({"edge":"a","edge":"b"})", "duplicate field `edge`", ""},
      {R"("text")", R"(invalid type: string "text", expected struct Settings)", ""},
      {R"({"shortcut":"Ctrl"})", R"(invalid type: string "Ctrl", expected a sequence)", ""},
      {R"({"shortcut":["Ctrl",1]})", "invalid type: integer `1`, expected a string", ""},
      {R"({"microphone":false})", "invalid type: boolean `false`, expected a string", ""},
      {R"([[],[],null,"l","d","f",[],8])", "invalid length 8, expected fewer elements in array", ""},
  };
  for (const auto& c : kCases) {
    auto doc = parse_json(c.text);
    ASSERT_TRUE(doc) << c.text;
    auto s = read_settings(doc->value, doc->duplicates.get());
    if (c.error.empty()) {
      ASSERT_TRUE(s) << c.text << ": " << s.error();
      EXPECT_EQ(s->edge, c.edge) << c.text;
    } else {
      ASSERT_FALSE(s) << c.text;
      EXPECT_EQ(s.error(), c.error) << c.text;
    }
  }
  auto only_edge = parse_json(R"({"edge":"bottom"})");
  auto s = read_settings(only_edge->value);
  EXPECT_EQ(s->shortcut, (std::vector<std::string>{"Ctrl", "Win"}));
  EXPECT_EQ(s->microphone, std::nullopt);
}

TEST_F(SettingsFileTest, LoadFallsBackToDefaultsOnAnyFault) {
  EXPECT_EQ(load_settings_file(file_), default_settings());  // missing
  const std::string_view kBad[] = {"\xEF\xBB\xBF{}", "{} x", "{\"edge\":5}", "{\"edge\":\"\xFF\"}",
                                   "{\"device\":\"a\",\"device\":\"b\"}", "[", ""};
  for (auto text : kBad) {
    put(text);
    EXPECT_EQ(load_settings_file(file_), default_settings()) << text;
  }
  put(R"({"device":"0123456789abcdef0123456789abcdef"})");
  EXPECT_EQ(load_settings_file(file_).device, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(load_settings_file(file_).edge, "left");
}

TEST_F(SettingsFileTest, WriteFailureKeepsMemoryAndAnswersTheOsText) {
  // A regular file where the data folder must be.
  std::ofstream(root_ / "data") << "x";
  SettingsStore store(file_);
  bool saved = false;
  auto r = store.update([](Settings& s) { s.edge = "right"; },
                        [&](const Settings&) { saved = true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  EXPECT_EQ(store.get().edge, "left");
  EXPECT_FALSE(saved);
}

TEST_F(SettingsFileTest, ConcurrentSavesNeverMixTheFile) {
  SettingsStore store(file_);
  constexpr int kRounds = 200;
  std::thread a([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(store.update([&](Settings& s) { s.edge = "edge-" + std::to_string(i); }));
    }
  });
  std::thread b([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(store.update([&](Settings& s) {
        s.folder = "/projects/" + std::string(static_cast<std::size_t>(i % 50) * 40, 'x');
        s.folders.insert(s.folders.begin(), s.folder);
        if (s.folders.size() > 6) s.folders.resize(6);
      }));
    }
  });
  a.join();
  b.join();
  const Settings mem = store.get();
  auto text = read_file(file_);
  ASSERT_TRUE(text);
  auto doc = parse_json(*text);
  ASSERT_TRUE(doc) << *text;
  EXPECT_EQ(*read_settings(doc->value), mem);  // the file is the last save, whole
  EXPECT_EQ(mem.edge, "edge-" + std::to_string(kRounds - 1));
}

TEST_F(SettingsFileTest, SavedEventsComeInTheOrderOfTheSaves) {
  SettingsStore store(file_);
  std::mutex lock;
  std::vector<std::string> events;
  std::promise<void> first_saved;
  std::thread a([&] {
    EXPECT_TRUE(store.update([](Settings& s) { s.edge = "right"; },
                             [&](const Settings& done) {
                               first_saved.set_value();
                               // A slow sender: a later save must not overtake this event.
                               std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               std::lock_guard<std::mutex> hold(lock);
                               events.push_back(done.edge);
                             }));
  });
  first_saved.get_future().wait();
  EXPECT_TRUE(store.update([](Settings& s) { s.edge = "bottom"; },
                           [&](const Settings& done) {
                             std::lock_guard<std::mutex> hold(lock);
                             events.push_back(done.edge);
                           }));
  a.join();
  EXPECT_EQ(events, (std::vector<std::string>{"right", "bottom"}));
  EXPECT_EQ(store.get().edge, events.back());
}

TEST(ShortcutList, ShortcutThenTheOthersAsTheyAre) {
  Settings s;
  s.shortcuts = {{}, {"F9"}};
  EXPECT_EQ(shortcut_list(s),
            (std::vector<std::vector<std::string>>{{"Ctrl", "Win"}, {}, {"F9"}}));
}

// Sessions whose keyboard source reports modifier keys alone (X11) or not (KWin's kglobalaccel),
// with the default kept or a chord of the person's own.
TEST(SettingsInEffect, TheDefaultBecomesAChordWithSpaceOnlyWhereModifiersAloneAreNotReported) {
  using Keys = std::vector<std::string>;
  const struct {
    const char* session;
    bool modifier_chords;
    Keys chosen;
    Keys in_effect;
  } cases[] = {
      {"X11", true, {"Ctrl", "Win"}, {"Ctrl", "Win"}},
      {"X11", true, {"Alt", "F9"}, {"Alt", "F9"}},
      {"KDE Wayland", false, {"Ctrl", "Win"}, {"Ctrl", "Win", "Space"}},
      {"KDE Wayland", false, {"Alt", "F9"}, {"Alt", "F9"}},
      // Modifiers alone that the person chose stay theirs.
      {"KDE Wayland", false, {"Ctrl", "Shift"}, {"Ctrl", "Shift"}},
      {"KDE Wayland", false, {"Win", "Ctrl"}, {"Win", "Ctrl"}},
      {"KDE Wayland", false, {}, {}},
  };
  for (const auto& c : cases) {
    Settings s;
    s.shortcut = c.chosen;
    s.shortcuts = {{"Ctrl", "Win"}};
    s.edge = "right";
    Settings expected = s;
    expected.shortcut = c.in_effect;
    EXPECT_EQ(settings_in_effect(s, c.modifier_chords), expected) << c.session;
  }
}

}  // namespace
}  // namespace velq::shell
