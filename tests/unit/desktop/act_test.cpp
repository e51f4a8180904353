#include "desktop/act.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes/fake_window_list.h"
#include "fakes/stepping_clock.h"

namespace velq::desktop {
namespace {

constexpr platform::WindowId kTab = 5;

// Steps by script: a `go` step opens its address, a `find` step the address "site:" + its
// text; a step with "fail" fails with that text, one with "throw" throws, and one with "check"
// queues a page check of kTab whose old title and keyword it gives.
class ScriptedSteps final : public ActSteps {
 public:
  std::vector<Json> ran;

  std::optional<std::string> run_act_step(const Json& step, ExeCache&,
                                          std::vector<PageCheck>& checks) override {
    ran.push_back(step);
    if (step.contains("throw")) throw std::runtime_error("broken step");
    if (step.contains("fail")) return step["fail"].get<std::string>();
    if (step.contains("check")) {
      checks.push_back(
          {step["check"][0].get<std::string>(), kTab, step["check"][1].get<std::string>()});
    }
    return std::nullopt;
  }
  std::optional<std::string> step_address(const Json& step) override {
    if (step.contains("go")) return step["go"].get<std::string>();
    if (step.contains("find")) return "site:" + step["find"].get<std::string>();
    return std::nullopt;
  }
  bool tab_title_is_blank(std::string_view title) override {
    return title.empty() || title == "New Tab";
  }
};

struct Rig {
  Json act(const Json& steps) { return frame.act(Json{{"steps", steps}}); }

  fakes::FakeWindowList windows;
  fakes::SteppingClock clock;
  ScriptedSteps steps;
  ActFrame frame{windows, steps, clock};
};

TEST(ActPrePass, FoldsNewTabAndAddressSteps) {
  struct Case {
    const char* steps;
    const char* folded;
  };
  const Case kCases[] = {
      {R"([{"tab":"new"},{"go":"a"},{"tab":"new"},{"go":"b"}])", R"([{"tabs":["a","b"]}])"},
      {R"([{"go":"a"},{"tab":"new"},{"go":"b"}])", R"([{"tabs":["a","b"]}])"},
      {R"([{"keys":"x"},{"tab":"new"},{"go":"b"}])", R"([{"keys":"x"},{"tabs":["b"]}])"},
      {R"([{"tab":"new"},{"keys":"x"}])", R"([{"tab":"new"},{"keys":"x"}])"},
      {R"([{"tab":"new"},{"go":"a"},{"tab":"new"},{"find":"b"},{"tab":"new"},{"go":"c"}])",
       R"([{"tabs":["a","site:b","c"]}])"},
      {R"([{"tab":"new"}])", R"([{"tab":"new"}])"},
      {R"([{"tabs":["x"]},{"tab":"new"},{"find":"y"}])", R"([{"tabs":["x","site:y"]}])"},
      {R"([{"tab":"New"},{"go":"a"}])", R"([{"tab":"New"},{"go":"a"}])"},
      {R"([7,{"tab":"new"},{"go":"a"}])", R"([7,{"tabs":["a"]}])"},
  };
  for (const auto& c : kCases) {
    ScriptedSteps steps;
    Json folded(fold_tab_steps(parse_json(c.steps)->value, steps));
    EXPECT_EQ(to_json_text(folded), c.folded) << c.steps;
  }
}

TEST(ActFrame, TracesAndTheAnswer) {
  Rig rig;
  fakes::FakeWindow front;
  front.pid = 3;
  front.title = "Editor";
  front.frame = {0, 0, 640, 480};
  rig.windows.add(9, front);
  rig.windows.set_foreground(9);
  Json answer = rig.act(parse_json(R"([{"tab":"new"},{"go":"a"}])")->value);
  EXPECT_EQ(to_json_text(answer),
            R"({"error":null,"front":{"app":"","full":false,"height":480,"id":9,)"
            R"("minimized":false,"pid":3,"title":"Editor","width":640,"x":0,"y":0,)"
            R"("zoomed":false},"ms":0,"ok":true,"steps":[{"ms":0,"ok":true,)"
            R"("step":{"tabs":["a"]}}]})");

  Rig failing;  // the second of three fails: two traces, no page check
  answer = failing.act(parse_json(R"([{"check":["Old","a"]},{"fail":"It did not move."},)"
                                  R"({"keys":"x"}])")
                           ->value);
  EXPECT_EQ(answer["error"], "It did not move.");
  EXPECT_EQ(answer["ok"], false);
  ASSERT_EQ(answer["steps"].size(), 2u);
  EXPECT_EQ(answer["steps"][0]["ok"], true);
  EXPECT_EQ(answer["steps"][1]["ok"], false);
  EXPECT_EQ(failing.steps.ran.size(), 2u);
  EXPECT_EQ(failing.clock.elapsed_ms(), 0) << "no page check polled";

  Rig none;  // steps that are no list run nothing
  answer = none.frame.act(Json{{"steps", "go"}});
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["steps"], Json::array());
}

TEST(ActFrame, PauseOnlyBeforeAStepWithoutWindowAfterFull) {
  Rig rig;
  rig.act(parse_json(R"([{"window":"full"},{"window":"left"},{"window":"full"},{"keys":"a"},)"
                     R"({"window":"full"},{"window":null}])")
              ->value);
  EXPECT_EQ(rig.clock.sleeps(), (std::vector<long long>{350, 350}));
}

TEST(ActFrame, PageChecksOverScriptedTitles) {
  struct Case {
    const char* name;
    std::vector<std::string> titles;  // read in turn; the last one repeats
    std::optional<std::string> error;
    long long min_ms;
  };
  const Case kCases[] = {
      {"a new title settles", {"Old", "Loading", "Docs - a", "Docs - a"}, std::nullopt, 0},
      {"old title with the keyword, after 100 equal readings", {"Old a"}, std::nullopt, 1500},
      {"new tab for 6 s",
       {"New Tab"},
       "The page did not finish loading; the tab shows \"New Tab\".",
       6000},
      {"old title without the keyword",
       {"Old"},
       "The page did not finish loading; the tab shows \"Old\".",
       6000},
  };
  for (const auto& c : kCases) {
    Rig rig;
    fakes::FakeWindow tab;
    std::size_t next = 0;
    tab.title_feed = [&] { return c.titles[std::min(next++, c.titles.size() - 1)]; };
    rig.windows.add(kTab, tab);
    const std::string old = c.titles[0];  // the title before the navigation
    Json answer = rig.act(Json::array({Json{{"check", {old, "a"}}}}));
    EXPECT_EQ(answer["error"].is_null() ? std::nullopt
                                        : std::optional(answer["error"].get<std::string>()),
              c.error)
        << c.name;
    EXPECT_GE(rig.clock.elapsed_ms(), c.min_ms) << c.name;
    EXPECT_LE(rig.clock.elapsed_ms(), 6015) << c.name;
  }
}

TEST(ActFrame, ThrowingStepFreesTheLock) {
  Rig rig;
  EXPECT_THROW(rig.act(parse_json(R"([{"throw":1}])")->value), std::runtime_error);
  ASSERT_TRUE(act_lock().try_lock());
  act_lock().unlock();
  EXPECT_EQ(rig.act(Json::array())["ok"], true);
}

}  // namespace
}  // namespace velq::desktop
