#include "focus/records.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "fakes/file_size_limit.h"
#include "fakes/temp_dir.h"

namespace velq::focus {
namespace {

TEST(FocusRecords, ReadsOrRefusesTheFileForms) {
  struct Case {
    std::string_view text;
    bool reads;
  };
  const Case kCases[] = {
      {"{}", true},
      {"  {}  \n", true},
      {"{} x", false},
      {R"({"plan":{"goal":"a","goal":"a"}})", false},
      {R"({"plan":{"Goal":"a","x":[{"y":1}],"z":null}})", true},
      {R"({"plan":{"minutes":25.0}})", false},
      {R"({"plan":{"minutes":2.5e1}})", false},
      {R"({"plan":{"minutes":-1}})", false},
      {R"({"plan":{"minutes":null}})", false},
      {R"({"plan":{"minutes":0}})", true},
      {R"({"hidden":[{"pid":4294967296}]})", false},
      {R"({"hidden":[{"pid":4294967295,"hwnd":-5}]})", true},
      {R"({"plan":null})", false},
      {R"({"hidden":null})", false},
      {R"({"hidden":[null]})", false},
      {R"({"plan":{"steps":[["a",true]]}})", true},
      {R"({"plan":{"steps":[["a",true,1]]}})", false},
      {R"({"plan":{"open":["a",null]}})", false},
      {R"({"color":null,"wallpaper":"","home":null})", true},
      {R"({"color":-1})", false},
      {R"({"locks":4294967296})", false},
      {R"(["x"])", false},  // the first member of a session is a plan
      {R"([{"goal":"g"},5])", true},
      {"[]", true},
      {"null", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(read_session(c.text).has_value(), c.reads) << c.text;
}

TEST(FocusRecords, KeepsValuesAsRead) {
  auto s = read_session(
      R"({"plan":{"Goal":"no","goal":"Write","steps":[["one",true],{"text":"two"}]},
          "hidden":[{"hwnd":-5,"pid":7,"name":"Game"}],"wallpaper":"","color":null})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->plan.goal, "Write");
  ASSERT_EQ(s->plan.steps.size(), 2u);
  EXPECT_TRUE(s->plan.steps[0].done);
  EXPECT_FALSE(s->plan.steps[1].done);
  EXPECT_EQ(s->hidden[0].hwnd, -5);
  EXPECT_EQ(s->wallpaper, std::optional<std::string>(""));
  EXPECT_FALSE(s->color);
  const std::string text = focus_record_text(*s);
  EXPECT_NE(text.find(R"("hwnd": -5)"), std::string::npos);
  EXPECT_NE(text.find(R"("wallpaper": "")"), std::string::npos);
  EXPECT_NE(text.find(R"("color": null)"), std::string::npos);
  auto again = read_session(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(focus_record_text(*again), text);
}

TEST(FocusRecords, WritesTheFileLayout) {
  Session s;
  s.plan.goal = "Ship \"it\"\t\x01/é";
  s.plan.minutes = 25;
  s.plan.open = {"docs"};
  s.started = 1;
  s.deadline = 2;
  s.stepped = 1;
  s.color = 0x212426;
  s.desk = "ab";
  const std::string expected = R"({
  "plan": {
    "goal": "Ship \"it\"\t\u0001/é",
    "minutes": 25,
    "steps": [],
    "open": [
      "docs"
    ],
    "pages": [],
    "locked": [],
    "apps": []
  },
  "started": 1,
  "deadline": 2,
  "stepped": 1,
  "warned": false,
  "locks": 0,
  "icons": false,
  "wallpaper": null,
  "color": 2171942,
  "hidden": [],
  "home": null,
  "desk": "ab"
})";
  EXPECT_EQ(focus_record_text(s), expected);
}

TEST(FocusRecords, SavesThroughATemporaryFile) {
  fakes::TempDir dir;
  const auto path = dir / "data" / "focus.json";
  Session s;
  s.plan.goal = "one";
  ASSERT_TRUE(write_focus_record(path, s));  // makes the folder
  s.plan.goal = "two";
  ASSERT_TRUE(write_focus_record(path, s));  // replaces the file
  EXPECT_EQ(read_session(*read_file(path))->plan.goal, "two");
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "focus.tmp"));

  // A folder in the way of the rename, and a full disk: the error comes back, the old file
  // stays whole and nothing is left beside it.
  const auto blocked = dir / "blocked" / "focus.json";
  std::filesystem::create_directories(blocked / "inside");
  auto failed = write_focus_record(blocked, s);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("os error"), std::string::npos);
  {
    fakes::FileSizeLimit full(8);
    s.plan.goal = "three";
    auto cut = write_focus_record(path, s);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "File too large (os error 27)");
  }
  EXPECT_EQ(read_session(*read_file(path))->plan.goal, "two");
  for (const auto& folder : {dir / "data", dir / "blocked"}) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      names.push_back(e.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"focus.json"}) << folder;
  }
}

TEST(FocusRecords, SaveNeverWritesThroughALinkAtTheTemporaryFile) {
  fakes::TempDir dir;
  const auto path = dir / "focus.json";
  ASSERT_TRUE(write_file_replacing(dir / "precious.txt", "keep me"));
  std::filesystem::create_symlink(dir / "precious.txt", dir / "focus.tmp");
  Session s;
  s.plan.goal = "one";
  ASSERT_TRUE(write_focus_record(path, s));
  EXPECT_EQ(*read_file(dir / "precious.txt"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(read_session(*read_file(path))->plan.goal, "one");
}

}  // namespace
}  // namespace velq::focus
