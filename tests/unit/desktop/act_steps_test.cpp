#include "desktop/act_steps.h"

#include <gtest/gtest.h>

#include "act_desk.h"
#include "desktop/act.h"

namespace velq::desktop {
namespace {

using testing::ActDesk;
using testing::kBrowser;
using testing::kEditor;

using Log = std::vector<std::string>;

class ActStepsTest : public ::testing::Test {
 protected:
  std::optional<std::string> run(std::string_view step) {
    return steps_->run_act_step(Json::parse(step), desk_.cache, desk_.checks);
  }
  ActDesk desk_;
  std::unique_ptr<ActSteps> steps_ = make_act_steps(desk_.deps);
};

TEST_F(ActStepsTest, KindSelection) {
  desk_.add_editor();
  desk_.windows.set_foreground(kEditor);
  const std::pair<std::string_view, std::optional<std::string>> kCases[] = {
      {R"({"focus": 200, "launch": "x"})", std::nullopt},
      {R"({"launch": 5})", R"({"launch":5} is not a step this can run.)"},
      {R"({"focus": 1.5})", R"({"focus":1.5} is not a step this can run.)"},
      {R"({"focus": 18446744073709551615})",
       R"({"focus":18446744073709551615} is not a step this can run.)"},
      {R"({"zeta": 1, "alpha": [2]})", R"({"alpha":[2],"zeta":1} is not a step this can run.)"},
      {R"([1, 2])", R"([1,2] is not a step this can run.)"},
      {R"({"tabs": ["a.com"]})", R"({"tabs":["a.com"]} is not a step this can run.)"},
      {R"({"tab": "New"})", "New is not a tab action."},
      {R"({"tab": "new"})", "The window in front is not a browser."},
      {R"({"window": "Max"})", "Max is not a window action."},
      {R"({"keys": "ctrl+nothing"})", "ctrl+nothing is not a key combination."},
      {R"({"wait": "zzz|NOTES"})", std::nullopt},
      {R"({"wait": "Inbox", "keys": "a"})", std::nullopt},
      {R"({"go": "a.org"})", "No browser is open."},
      {R"({"split": [200]})", "Name at least two open windows to put side by side."},
      {R"({"focus": 999})", "That window would not come to the front."},
  };
  for (const auto& [step, answer] : kCases) EXPECT_EQ(run(step), answer) << step;
}

TEST_F(ActStepsTest, OwnWindowInFrontStopsTheFrontWindowKinds) {
  desk_.add(1, desk_.windows.own, "/usr/bin/velquor-ziduviz", "Velquor Ziduviz");
  desk_.add_editor();
  desk_.windows.set_foreground(1);
  for (std::string_view step : {R"({"keys": "a"})", R"({"launch": 5})", R"({})",
                                R"({"wait": ""})", R"({"window": "max"})"}) {
    EXPECT_EQ(run(step), "No app is in front.") << step;
  }
  EXPECT_EQ(run(R"({"focus": "gedit"})"), std::nullopt);
}

TEST_F(ActStepsTest, FocusByNameRanksStemTitleThenContains) {
  desk_.add(1, 1, "/usr/bin/vscode", "code");
  desk_.add(2, 2, "/usr/bin/code", "main.cpp");
  desk_.add(3, 3, "/usr/bin/gedit", "Code Review");
  EXPECT_EQ(run(R"({"focus": "Code"})"), std::nullopt);
  EXPECT_EQ(desk_.windows.foreground(), 2u);
  desk_.windows.remove(2);
  EXPECT_EQ(run(R"({"focus": "code"})"), std::nullopt);
  EXPECT_EQ(desk_.windows.foreground(), 1u);
  EXPECT_EQ(run(R"({"focus": "review"})"), std::nullopt);
  EXPECT_EQ(desk_.windows.foreground(), 3u);
  EXPECT_EQ(run(R"({"focus": ""})"), std::nullopt);
  EXPECT_EQ(desk_.windows.foreground(), 3u);  // the first listed, on top
  EXPECT_EQ(run(R"({"focus": "Slack"})"), "No Slack window is open.");
  desk_.windows.at(1).refuses_activation = true;
  EXPECT_EQ(run(R"({"focus": "VSCode"})"), "VSCode would not come to the front.");
}

TEST_F(ActStepsTest, SplitCells) {
  desk_.windows.work = {0, 0, 1920, 1040};
  for (WindowId id = 1; id <= 7; ++id) desk_.add(id, 1, "/usr/bin/app", "App " + std::to_string(id));
  struct Case {
    std::string_view step;
    Log moves;
  };
  const Case kCases[] = {
      {R"({"split": [1, 2, 3]})",
       {"move_resize 1 0 0 640 1040", "move_resize 2 640 0 640 1040",
        "move_resize 3 1280 0 640 1040"}},
      {R"({"split": [1, 2, 3, 4]})",
       {"move_resize 1 0 0 960 520", "move_resize 2 960 0 960 520", "move_resize 3 0 520 960 520",
        "move_resize 4 960 520 960 520"}},
      {R"({"split": [1, 2, 3, 4, 5, 6, 7]})",
       {"move_resize 1 0 0 320 1040", "move_resize 2 320 0 320 1040",
        "move_resize 3 640 0 320 1040", "move_resize 4 960 0 320 1040",
        "move_resize 5 1280 0 320 1040", "move_resize 6 1600 0 320 1040"}},
      {R"({"split": [99, 1, "2", 1.0, 98, 2]})",
       {"move_resize 1 0 0 960 1040", "move_resize 2 960 0 960 1040"}},
  };
  for (const auto& c : kCases) {
    desk_.windows.requests.clear();
    EXPECT_EQ(run(c.step), std::nullopt) << c.step;
    Log moves;
    for (const auto& r : desk_.windows.requests) {
      if (r.starts_with("move_resize")) moves.push_back(r);
    }
    EXPECT_EQ(moves, c.moves) << c.step;
  }
  desk_.windows.requests.clear();
  EXPECT_EQ(run(R"({"split": [1, 97, 98]})"),
            "Name at least two open windows to put side by side.");
  EXPECT_TRUE(desk_.windows.requests.empty());
  desk_.windows.at(2).ignores_requests = true;
  desk_.windows.at(2).frame = {700, 0, 200, 300};
  EXPECT_EQ(run(R"({"split": [1, 2]})"), "Not every window moved into place.");
  desk_.windows.at(2).frame = {983, 23, 117, 277};  // 23 px off passes
  EXPECT_EQ(run(R"({"split": [1, 2]})"), std::nullopt);
}

TEST_F(ActStepsTest, SplitLeavesABrowsersFullScreen) {
  desk_.add_browser();
  desk_.add_editor();
  desk_.windows.at(kBrowser).state.full_screen = true;
  EXPECT_EQ(run(R"({"split": [100, 200]})"), std::nullopt);
  EXPECT_EQ(desk_.keys.log, Log{"f11"});
  EXPECT_FALSE(desk_.windows.state(kBrowser).full_screen);
}

TEST_F(ActStepsTest, KeysTabsTypeAndWaits) {
  desk_.add_browser();
  desk_.windows.set_foreground(kBrowser);
  EXPECT_EQ(run(R"({"tab": "close"})"), std::nullopt);
  EXPECT_EQ(run(R"({"tab": "prev"})"), std::nullopt);
  EXPECT_EQ(run(R"({"keys": "Ctrl+Shift+T"})"), std::nullopt);
  EXPECT_EQ(desk_.keys.log, (Log{"ctrl+w", "ctrl+shift+tab", "ctrl+shift+t"}));
  const auto sleeps = desk_.clock.sleeps();
  EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), 120), sleeps.end());
  EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), 80), sleeps.end());

  desk_.keys.log.clear();
  EXPECT_EQ(run(R"({"type": "hi"})"), std::nullopt);
  EXPECT_EQ(desk_.keys.log, Log{"type:hi"});

  struct Wait {
    std::string_view step;
    bool shown;
    long long at_least_ms;
  };
  const Wait kWaits[] = {
      {R"({"wait": "Inbox|Fake"})", true, 0},
      {R"({"wait": "Inbox||Sent"})", true, 0},
      {R"({"wait": "Inbox", "ms": 20000})", false, 15000},
      {R"({"wait": "Inbox", "ms": -5})", false, 4000},
      {R"({"wait": "Inbox", "ms": 1.5})", false, 4000},
      {R"({"wait": "Inbox", "ms": 100})", false, 100},
  };
  for (const auto& w : kWaits) {
    const auto start = desk_.clock.elapsed_ms();
    auto answer = run(w.step);
    const auto took = desk_.clock.elapsed_ms() - start;
    if (w.shown) {
      EXPECT_EQ(answer, std::nullopt) << w.step;
    } else {
      EXPECT_EQ(answer, "The window in front never showed Inbox.") << w.step;
      EXPECT_GE(took, w.at_least_ms) << w.step;
      EXPECT_LT(took, w.at_least_ms + 50) << w.step;
    }
  }
}

TEST_F(ActStepsTest, FindAndTabsNavigate) {
  desk_.add_browser();
  desk_.windows.set_foreground(kBrowser);
  EXPECT_EQ(run(R"({"find": "my GitHub page"})"), std::nullopt);
  EXPECT_EQ(desk_.windows.title(kBrowser), "github.com - Fake");
  ASSERT_EQ(desk_.checks.size(), 1u);
  EXPECT_EQ(desk_.checks[0].keyword, "github");

  desk_.keys.log.clear();
  desk_.checks.clear();
  EXPECT_EQ(run(R"({"tabs": ["a.com", 3]})"), std::nullopt);  // the start changed no title
  EXPECT_EQ(desk_.starter.starts, Log{std::string(testing::kBrowserExe) + " [--] [https://a.com]"});
  EXPECT_EQ(desk_.keys.log.front(), "ctrl+t");
  ASSERT_EQ(desk_.checks.size(), 1u);
  EXPECT_EQ(desk_.checks[0].title, "New Tab - Fake");

  desk_.checks.clear();
  desk_.starter.on_start = [this](const std::string&, const std::vector<std::string>&) {
    desk_.windows.at(kBrowser).title = "Opened - Fake";
  };
  EXPECT_EQ(run(R"({"tabs": []})"), std::nullopt);
  ASSERT_EQ(desk_.checks.size(), 1u);
  EXPECT_EQ(desk_.checks[0].keyword, "");
}

TEST_F(ActStepsTest, AnAddressThatChangedNoTitleFailsTheCallAfterTheSteps) {
  desk_.add_browser();
  desk_.windows.set_foreground(kBrowser);
  desk_.keys.titles_change = false;
  ActFrame frame(desk_.windows, *steps_, desk_.clock);
  const auto answer = frame.act(Json::parse(R"({"steps": [{"go": "zzz.org"}]})"));
  EXPECT_EQ(answer["error"], "The page did not finish loading; the tab shows \"Start - Fake\".");
  EXPECT_EQ(answer["steps"][0]["ok"], true);
  EXPECT_GE(desk_.clock.elapsed_ms(), 8000 + 6000);  // both address-bar keys, then the check
}

TEST_F(ActStepsTest, StepAddress) {
  EXPECT_EQ(steps_->step_address(Json::parse(R"({"go": "  a.org  "})")), "  a.org  ");
  EXPECT_EQ(steps_->step_address(Json::parse(R"({"go": 5, "find": "HN"})")),
            "https://news.ycombinator.com/");
  EXPECT_EQ(steps_->step_address(Json::parse(R"({"tab": "new"})")), std::nullopt);
  EXPECT_EQ(steps_->step_address(Json::parse(R"("go")")), std::nullopt);
}

}  // namespace
}  // namespace velq::desktop
