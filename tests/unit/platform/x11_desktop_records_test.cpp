#include "platform/x11/x11_desktop_records.h"

#include <gtest/gtest.h>

namespace velq::platform {
namespace {

DesktopId id_of(int n) {
  DesktopId id;
  id.bytes[15] = static_cast<std::uint8_t>(n);
  return id;
}

struct Before {
  std::string name;
  std::vector<std::uint64_t> windows;
};

struct Case {
  const char* what;
  std::vector<Before> before;      // record i has id i + 1
  std::vector<ShownDesktop> now;
  std::vector<int> record_of;      // per desktop now: the record followed, -1 for a new one
  std::vector<std::string> names;  // the names the desktops should show afterwards
};

TEST(DesktopRecordsTest, IdsFollowTheirDesktops) {
  const Case kCases[] = {
      {"a desktop added on d2 (names stay by place, windows move up)",
       {{"d1", {}}, {"d2", {21}}, {"d3", {}}, {"Focus", {90}}},
       {{"d1", {}}, {"d2", {}}, {"d3", {21}}, {"Focus", {}}, {"desktop 5", {90}}},
       {0, -1, 1, 2, 3},
       {"d1", "", "d2", "d3", "Focus"}},
      {"a desktop added before ours, only ours with a window",
       {{"d1", {}}, {"d2", {}}, {"d3", {}}, {"Focus", {90}}},
       {{"d1", {}}, {"d2", {}}, {"d3", {}}, {"Focus", {}}, {"desktop 5", {90}}},
       {0, 1, 2, -1, 3},
       {"d1", "d2", "d3", "", "Focus"}},
      {"a desktop removed before ours",
       {{"d1", {}}, {"d2", {}}, {"d3", {}}, {"Focus", {90}}},
       {{"d1", {}}, {"d2", {}}, {"d3", {90}}},
       {0, 1, 3},
       {"d1", "d2", "Focus"}},
      {"one added last, nothing else known",
       {{"a", {}}, {"b", {}}},
       {{"a", {}}, {"b", {}}, {"Workspace 3", {}}},
       {0, 1, -1},
       {"a", "b", "Workspace 3"}},
      {"every name rewritten by the manager when the count grew",
       {{"one", {1}}, {"two", {}}, {"Browser Search-Velq", {5}}},
       {{"Workspace 1", {1}}, {"Workspace 2", {}}, {"Workspace 3", {5}}, {"Workspace 4", {}}},
       {0, 1, 2, -1},
       {"one", "two", "Browser Search-Velq", "Workspace 4"}},
      {"an empty workspace in the middle dropped by the shell",
       {{"Workspace 1", {1}}, {"Workspace 2", {}}, {"Workspace 3", {3}}, {"Workspace 4", {}}},
       {{"Workspace 1", {1}}, {"Workspace 2", {3}}, {"Workspace 3", {}}},
       {0, 2, 3},
       {"Workspace 1", "Workspace 3", "Workspace 4"}},
      {"ours emptied by the person and dropped by the shell, the spare kept last",
       {{"", {1}}, {"", {2}}, {"", {9}}, {"", {}}},
       {{"", {1, 9}}, {"", {2}}, {"", {}}},
       {0, 1, 3},
       {"", "", ""}},
      {"names that move with their desktops, no windows",
       {{"a", {}}, {"b", {}}, {"c", {}}},
       {{"a", {}}, {"c", {}}},
       {0, 2},
       {"a", "c"}},
      {"first sight: every desktop new",
       {},
       {{"x", {}}, {"y", {}}},
       {-1, -1},
       {"x", "y"}},
  };
  for (const auto& c : kCases) {
    std::vector<DesktopRecord> before;
    for (std::size_t i = 0; i < c.before.size(); ++i) {
      before.push_back({id_of(int(i) + 1), c.before[i].name, "", c.before[i].windows});
    }
    int made = 100;
    const auto followed = follow_desktops(before, c.now, [&] { return id_of(made++); });
    ASSERT_EQ(followed.size(), c.now.size()) << c.what;
    int next_new = 100;
    for (std::size_t j = 0; j < followed.size(); ++j) {
      const DesktopId want = c.record_of[j] < 0 ? id_of(next_new++) : id_of(c.record_of[j] + 1);
      EXPECT_EQ(followed[j].id, want) << c.what << ": desktop " << j;
    }
    EXPECT_EQ(followed_names(followed, c.now), c.names) << c.what;
  }
}

TEST(DesktopRecordsTest, OurNamesGoWithTheirDesktops) {
  const std::vector<DesktopRecord> before = {{id_of(1), "d1", "", {}},
                                             {id_of(2), "Focus: write", "Focus: write", {7}}};
  const std::vector<ShownDesktop> now = {{"d1", {}}, {"Focus: write", {}}, {"desktop 3", {7}}};
  const auto followed = follow_desktops(before, now, [] { return id_of(9); });
  ASSERT_EQ(followed.size(), 3u);
  EXPECT_EQ(followed[2].id, id_of(2));
  EXPECT_EQ(followed[2].own, "Focus: write");
  EXPECT_EQ(followed[1].own, "");
}

TEST(DesktopRecordsTest, ManagersWays) {
  struct WaysCase {
    const char* name;
    bool dynamic;
    bool asked;  // whether the dynamic-workspaces setting is read at all
    DesktopWays ways;
  };
  const WaysCase kCases[] = {
      {"Mutter", true, true, {false, true, true}},
      {"GNOME Shell", true, true, {true, false, true}},
      {"Mutter", false, true, {false, false, true}},
      {"GNOME Shell", false, true, {false, false, true}},
      {"Openbox", true, false, {false, false, false}},
      {"i3", true, false, {false, false, false}},
  };
  for (const auto& c : kCases) {
    bool asked = false;
    const auto ways = desktop_ways(c.name, [&] {
      asked = true;
      return c.dynamic;
    });
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(ways.shell_workspaces, c.ways.shell_workspaces) << c.name << " " << c.dynamic;
    EXPECT_EQ(ways.no_new_desktops, c.ways.no_new_desktops) << c.name << " " << c.dynamic;
    EXPECT_EQ(ways.names_in_settings, c.ways.names_in_settings) << c.name << " " << c.dynamic;
  }
}

TEST(DesktopRecordsTest, NameLists) {
  const std::vector<std::string> names = {"a", "", "Focus: ü", ""};
  const std::string raw = joined_names(names);
  EXPECT_EQ(raw, std::string("a\0\0Focus: \xc3\xbc\0\0", 14));
  EXPECT_EQ(split_names(raw), names);
  EXPECT_TRUE(split_names("").empty());
  EXPECT_EQ(split_names("x"), std::vector<std::string>{"x"});  // no final NUL
  // Any client can write the list: four million empty names are read as the first 1024.
  EXPECT_EQ(split_names(std::string(4 << 20, '\0')).size(), kMaxDesktops);
}

}  // namespace
}  // namespace velq::platform
