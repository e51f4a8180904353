#include "desktop/outline.h"

#include <gtest/gtest.h>

#include "unit/desktop/overlay_fakes.h"

namespace velq::desktop {
namespace {

class FakeTargets final : public OutlineTargets {
 public:
  std::optional<Front> front = Front{7, 100, false};
  std::map<NativeWindow, Frame> frames{{7, Frame{{100, 100, 800, 600}, 0, 1.0}}};
  std::optional<Front> front_window() override { return front; }
  std::optional<Frame> window_frame(NativeWindow w) override {
    auto it = frames.find(w);
    if (it == frames.end()) return std::nullopt;
    return it->second;
  }
  std::uint32_t own_pid() override { return 42; }
  std::string unavailable() override { return why; }
  std::string why;  // the desktop's sentence while its windows cannot all be seen
};

struct Rig {
  BuddyAndOutline windows;
  FakeTargets targets;
  SteppingClock clock;
  Outline outline{windows, targets, clock, Json{{"error", "no outline"}}};

  Json call(const char* args) {
    const Json answer = outline.outline_tool(Json::parse(args));
    windows.take_log();
    return answer;
  }
  std::vector<std::string> tick(int ms = 120) {
    clock.now += Millis(ms);
    outline.tick();
    return windows.take_log();
  }
};

std::vector<std::string> shown_at(int x, int y, int w, int h) {
  return {"outline at " + std::to_string(x) + "," + std::to_string(y),
          "outline size " + std::to_string(w) + "x" + std::to_string(h), "outline show",
          "outline click-through"};
}

TEST(OutlineTest, ToolAnswers) {
  Rig rig;
  struct Case {
    const char* args;
    const char* answer;
  };
  const Case kCases[] = {
      {R"({"width": 20, "height": 500})", R"({"done": true, "hidden": true})"},
      {R"({"hide": true, "x": 1, "y": 1, "width": 100, "height": 100})",
       R"({"done": true, "hidden": true})"},
      {R"({"x": 1, "width": 100, "height": 100})",
       R"({"error": "Give x, y, width and height of the app to outline."})"},
      {R"({"x": 10.5, "y": 20, "width": 300, "height": 200, "label": 5})",
       R"({"done": true, "height": 200, "label": "Browser Search-Velq",
           "shows": "only while that window is in front, inside it", "width": 300, "x": 11,
           "y": 20})"},
      {R"({"follow": true, "label": "Reading"})",
       R"({"done": true, "follow": true, "label": "Reading"})"},
      {R"({"x": 10, "y": 20, "width": 300, "height": 200})",
       R"({"done": true, "follow": true, "label": "Browser Search-Velq"})"},
  };
  for (const auto& c : kCases) EXPECT_EQ(rig.call(c.args), Json::parse(c.answer)) << c.args;
  EXPECT_TRUE(rig.outline.state().any_window);

  rig.windows.windows.clear();
  EXPECT_EQ(rig.outline.outline_tool(Json{{"hide", true}}), Json::parse(R"({"error": "no outline"})"));
  EXPECT_TRUE(rig.windows.take_log().empty());
}

// A desktop whose windows cannot all be seen yet answers its sentence: the outline would follow
// only the part it sees.
TEST(OutlineTest, AnUnseenDesktopAnswersItsSentence) {
  for (const char* args : {R"({"follow": true})", R"({"x": 100, "y": 100, "width": 800,
                           "height": 600})", R"({"hide": true})"}) {
    Rig rig;
    rig.targets.why = "Log out and in once.";
    EXPECT_EQ(rig.outline.outline_tool(Json::parse(args)), Json({{"error", "Log out and in once."}}))
        << args;
    EXPECT_TRUE(rig.windows.take_log().empty());
    EXPECT_EQ(rig.outline.state().mode, OutlineMode::kOff);
  }
}

TEST(OutlineTest, LabelGoesToThePageAsAStringLiteral) {
  struct Case {
    std::string label;
    std::string script;
  };
  const Case kCases[] = {
      {"", R"(window.say && window.say(""))"},
      {"say \"hi\"\\ now", R"(window.say && window.say("say \"hi\"\\ now"))"},
      {"a\nb", R"(window.say && window.say("a\nb"))"},
      {"a\u2028b\u2029", R"(window.say && window.say("a\u2028b\u2029"))"},
      {"</script>", R"(window.say && window.say("</script>"))"},
  };
  for (const auto& c : kCases) EXPECT_EQ(outline_say_script(c.label), c.script) << c.label;

  Rig rig;
  rig.outline.outline_tool(Json{{"follow", true}, {"label", "Mail"}});
  EXPECT_EQ(rig.windows.take_log(),
            (std::vector<std::string>{R"(outline eval window.say && window.say("Mail"))"}));
}

TEST(OutlineTest, BoxLocksWithin16PixelsAndFollowsTheWindow) {
  Rig rig;
  EXPECT_TRUE(rig.tick().empty());  // nothing asked yet
  rig.call(R"({"x": 116, "y": 84, "width": 784, "height": 616})");  // every edge 16 px off
  EXPECT_EQ(rig.tick(), shown_at(100, 100, 800, 600));
  EXPECT_EQ(rig.outline.state().mode, OutlineMode::kLocked);
  EXPECT_TRUE(rig.tick().empty());  // the same box: no window call

  rig.targets.frames[7].box.x = 150;  // moved
  EXPECT_EQ(rig.tick(), shown_at(150, 100, 800, 600));

  rig.targets.front = OutlineTargets::Front{8, 101, false};  // another window in front
  rig.targets.frames[8] = OutlineTargets::Frame{{150, 100, 800, 600}, 0, 1.0};
  EXPECT_EQ(rig.tick(), (std::vector<std::string>{"outline hide"}));
  EXPECT_TRUE(rig.tick().empty());
  rig.targets.front = OutlineTargets::Front{7, 100, false};
  EXPECT_EQ(rig.tick(), shown_at(150, 100, 800, 600));

  rig.call(R"({"hide": true})");
  EXPECT_EQ(rig.tick(), (std::vector<std::string>{"outline hide"}));
  EXPECT_TRUE(rig.tick().empty());
}

TEST(OutlineTest, SeventeenPixelsNeverLocksAndTheRequestEnds) {
  Rig rig;
  rig.call(R"({"x": 100, "y": 100, "width": 817, "height": 600})");
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(rig.tick().empty());
  EXPECT_EQ(rig.outline.state().mode, OutlineMode::kWaiting);
  rig.tick(12000);
  EXPECT_EQ(rig.outline.state().mode, OutlineMode::kOff);
}

TEST(OutlineTest, FollowTracksAnyOtherWindowFor20Seconds) {
  Rig rig;
  rig.call(R"({"follow": true})");
  EXPECT_EQ(rig.tick(), shown_at(100, 100, 800, 600));
  rig.targets.front = OutlineTargets::Front{9, 42, false};  // our own window
  rig.targets.frames[9] = OutlineTargets::Frame{{0, 0, 500, 500}, 0, 1.0};
  EXPECT_EQ(rig.tick(), (std::vector<std::string>{"outline hide"}));
  rig.targets.front = OutlineTargets::Front{7, 100, false};
  rig.call(R"({"x": 0, "y": 0, "width": 50, "height": 50})");  // ignored while following
  EXPECT_TRUE(rig.outline.state().any_window);
  EXPECT_EQ(rig.tick(), shown_at(100, 100, 800, 600));
  rig.tick(20000);
  EXPECT_EQ(rig.outline.state().mode, OutlineMode::kOff);
  // After the follow, a box is taken again.
  EXPECT_EQ(rig.call(R"({"x": 0, "y": 0, "width": 50, "height": 50})")["width"], 50);
}

TEST(OutlineTest, BrowserInsetAndFloor) {
  struct Case {
    const char* name;
    double scale;
    std::int32_t top_extent, height;
    std::vector<std::string> calls;
  };
  const Case kCases[] = {
      {"scale 1", 1.0, 0, 600, shown_at(100, 186, 800, 514)},
      {"scale 1.5", 1.5, 0, 600, shown_at(100, 229, 800, 471)},
      {"with a title bar", 1.0, 22, 600, shown_at(100, 208, 800, 492)},
      {"shorter than the inset", 1.0, 0, 100, shown_at(100, 186, 800, 24)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.targets.front->browser = true;
    rig.targets.frames[7] = OutlineTargets::Frame{{100, 100, 800, c.height}, c.top_extent, c.scale};
    rig.call(R"({"follow": true})");
    EXPECT_EQ(rig.tick(), c.calls);
  }
}

TEST(OutlineTest, NoFrontWindowOrFrameHidesWithoutChangingTheMode) {
  Rig rig;
  rig.call(R"({"follow": true})");
  rig.tick();
  rig.targets.front.reset();
  EXPECT_EQ(rig.tick(), (std::vector<std::string>{"outline hide"}));
  rig.targets.front = OutlineTargets::Front{5, 100, false};  // no readable frame
  EXPECT_TRUE(rig.tick().empty());
  EXPECT_EQ(rig.outline.state().mode, OutlineMode::kWaiting);
  rig.windows.windows.clear();  // no overlay window: the state is left alone
  rig.tick(30000);
  EXPECT_EQ(rig.outline.state().mode, OutlineMode::kWaiting);
}

}  // namespace
}  // namespace velq::desktop
