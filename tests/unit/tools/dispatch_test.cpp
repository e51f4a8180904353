#include "tools/dispatch.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

#include "build_settings.h"

namespace velq::tools {
namespace {

// Records which tool ran; `screenshot` throws while `explode` is set.
class RecordingAgentTools final : public AgentTools {
 public:
  std::string last;
  bool explode = false;
  Json screenshot(ToolContext&, const Json& args) override {
    if (explode) throw std::runtime_error("capture broke");
    return note("screenshot", args);
  }
  Json powershell(ToolContext&, const Json& a) override { return note("powershell", a); }
  Json claude(ToolContext&, const Json& a) override { return note("claude", a); }
  Json claude_start(ToolContext&, const Json& a) override { return note("claudeStart", a); }
  Json claude_poll(ToolContext&, const Json& a) override { return note("claudePoll", a); }
  Json claude_stop(ToolContext&, const Json& a) override { return note("claudeStop", a); }

 private:
  Json note(const std::string& name, const Json& args) {
    last = name;
    return Json{{"tool", name}, {"args", args}};
  }
};

class RecordingDesktopTools final : public DesktopTools {
 public:
  Json act(ToolContext&, const Json&) override { return Json{{"tool", "act"}}; }
  Json windows(ToolContext&, const Json&) override { return Json{{"tool", "windows"}}; }
  Json browsers(ToolContext&, const Json&) override { return Json{{"tool", "browsers"}}; }
  Json browse(ToolContext&, const Json&) override { return Json{{"tool", "browse"}}; }
  Json pointer(ToolContext&, const Json&) override { return Json{{"tool", "pointer"}}; }
  Json outline(ToolContext&, const Json&) override { return Json{{"tool", "outline"}}; }
  Json desktops(ToolContext&, const Json&) override { return Json{{"tool", "desktops"}}; }
};

class RecordingFocusTool final : public FocusTool {
 public:
  Json focus(ToolContext&, const Json&) override { return Json{{"tool", "focus"}}; }
};

struct DispatchTest : ::testing::Test {
  DispatchTest() {
    ctx.agent = agent;
    ctx.desktop = std::make_shared<RecordingDesktopTools>();
    ctx.focus = std::make_shared<RecordingFocusTool>();
  }
  ToolContext ctx;
  std::shared_ptr<RecordingAgentTools> agent = std::make_shared<RecordingAgentTools>();
};

TEST_F(DispatchTest, NeighbourToolsAreReachedByTheirExactNames) {
  for (const char* name : {"screenshot", "powershell", "claude", "claudeStart", "claudePoll",
                           "claudeStop", "act", "windows", "browsers", "browse", "pointer",
                           "outline", "desktops", "focus"}) {
    EXPECT_EQ(pc_dispatch(ctx, name, Json::object())["tool"], name) << name;
  }
}

TEST_F(DispatchTest, OtherNamesGetTheUpdateSentence) {
  const std::string sentence = std::string("This Velquor Ziduviz does not know that. Update it from ") +
                               build::kProductWebsite + ".";
  for (const char* name : {"Run", "run ", " run", "RUN", "", "ru", "screenshots", "claudestart",
                           "workspace", "claudeStart1", "focus\n"}) {
    EXPECT_EQ(pc_dispatch(ctx, name, Json::object()), Json({{"error", sentence}})) << name;
  }
}

TEST_F(DispatchTest, ArgumentsThatAreNoObjectReadAsAnEmptyObject) {
  for (const Json& args : {Json(), Json::array({1, 2}), Json(5), Json("x")}) {
    EXPECT_EQ(pc_dispatch(ctx, "claudePoll", args)["args"], Json::object()) << args.dump();
  }
  Json args{{"base", "x"}};
  EXPECT_EQ(pc_dispatch(ctx, "claudePoll", args)["args"], args);
}

TEST_F(DispatchTest, AToolThatThrowsAnswersAnErrorAndTheNextCallWorks) {
  agent->explode = true;
  Json failed = pc_dispatch(ctx, "screenshot", Json::object());
  ASSERT_EQ(failed.size(), 1u);
  const std::string error = failed["error"];
  EXPECT_NE(error.find("\"capture broke\""), std::string::npos) << error;
  EXPECT_EQ(error.back(), '.');
  agent->explode = false;
  EXPECT_EQ(pc_dispatch(ctx, "screenshot", Json::object())["tool"], "screenshot");
}

TEST(DispatchDefaults, NeighbourToolsNotYetBuiltAnswerASentence) {
  ToolContext ctx;
  for (const char* name : {"screenshot", "powershell", "claudeStart", "act", "focus", "browse"}) {
    Json answer = pc_dispatch(ctx, name, Json::object());
    ASSERT_TRUE(answer["error"].is_string()) << name;
    const std::string text = answer["error"];
    EXPECT_EQ(text.back(), '.') << name;
  }
}

TEST_F(DispatchTest, DetachedCallsAnswerOnTheirOwnThread) {
  std::promise<Json> done;
  pc_dispatch_detached(ctx, "act", Json::object(), [&](Json answer) { done.set_value(answer); });
  EXPECT_EQ(done.get_future().get()["tool"], "act");
}

}  // namespace
}  // namespace velq::tools
