#include "focus/guard.h"

#include <gtest/gtest.h>

namespace velq::focus {
namespace {

TEST(FocusGuard, ContainsWord) {
  struct Case {
    std::string_view text, word;
    bool found;
  };
  const Case kCases[] = {
      {"Watch Videos now", "videos", true},  {"myvideos", "videos", false},
      {"videos2", "videos", false},          {"anything", "   ", false},
      {"x a a", "a a", true},                {"xa a a", "a a", false},
      {"r/gaming", "/gaming", true},         {"news+x", "news+", true},
      {"Ünïcode Straße", "straße", true},    {"Straßeweg", "straße", false},
      {"tab: reddit", " Reddit ", true},
  };
  for (const auto& c : kCases) EXPECT_EQ(contains_word(c.text, c.word), c.found) << c.text;
}

TEST(FocusGuard, PageTitleOf) {
  struct Case {
    std::string_view title, page;
  };
  const Case kCases[] = {
      {"Inbox - Mozilla Firefox", "Inbox"},
      {"  New Tab \u2014 Google Chrome ", "New Tab"},
      {"google chrome", ""},
      {"Firefox", ""},
      {"Re\u200Bddit - Chromium", "Reddit"},
      {"My Brave", "My Brave"},
      {"Docs \u2013 CHROMIUM", "Docs"},
  };
  for (const auto& c : kCases) EXPECT_EQ(page_title_of(c.title), c.page) << c.title;
}

TEST(FocusGuard, TitleSiteName) {
  struct Case {
    std::string title, name;
  };
  const Case kCases[] = {
      {"Pasta recipes | Food Site - Search", "Search"},
      {"Pasta recipes | Food Site", "Food Site"},
      {"Docs - a", "Docs - a"},
      {std::string(59, 'x') + "éé", std::string(59, 'x') + "é"},
  };
  for (const auto& c : kCases) EXPECT_EQ(title_site_name(c.title), c.name) << c.title;
}

TEST(FocusGuard, VerdictPrecedence) {
  using Kind = GuardVerdict::Kind;
  Plan plan;
  plan.open = {"GitHub", "Docs", "steam"};
  plan.locked = {"/ / news", "github", "Reddit"};
  plan.apps = {"slack", "explorer"};
  struct Case {
    std::string_view path, title;
    GuardVerdict verdict;
  };
  const Case kCases[] = {
      {"/usr/bin/explorer", "Files", {}},
      {"/home/u/.steam/steamapps/common/Game/game.x86_64", "Game - Level 1", {Kind::kHide, "Level 1"}},
      {"C:\\Games\\Riot Games\\lol.exe", "", {Kind::kHide, "lol"}},
      {"/usr/bin/SLACK", "Slack | general", {Kind::kHide, "general"}},
      {"/usr/lib/chromium/chromium", "Chromium", {}},
      {"/usr/lib/chromium/chromium", "Reddit - Chromium", {Kind::kLock, "Reddit"}},
      {"/usr/lib/chromium/chromium", "Front / / news - Chromium", {Kind::kLock, "news"}},
      {"/usr/lib/chromium/chromium", "PR 5 · GitHub - Chromium", {}},
      {"/usr/lib/chromium/chromium", "Docs home - Chromium", {}},
      {"/usr/lib/chromium/chromium", "Cats | Pets - Chromium", {Kind::kAsk, "Pets"}},
      {"/usr/bin/applicationframehost", " Reddit app ", {Kind::kHide, "Reddit app"}},
      {"/usr/bin/applicationframehost", "Calculator", {}},
      {"/usr/bin/gedit", "Reddit notes", {}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(guard_verdict(c.path, c.title, plan), c.verdict) << c.path << " " << c.title;
  }
}

}  // namespace
}  // namespace velq::focus
