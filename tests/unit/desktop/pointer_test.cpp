#include "desktop/pointer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "unit/desktop/overlay_fakes.h"

namespace velq::desktop {
namespace {

struct Rig {
  BuddyState state;
  BuddyAndOutline windows;
  std::optional<Monitor> monitor = full_hd();
  FakePointerDevice device;
  SteppingClock clock;
  std::vector<std::function<void()>> timers;
  Pointer pointer{
      state,  windows, [this](std::int32_t, std::int32_t) { return monitor; },
      device, clock,   [this](std::function<void()> body) { timers.push_back(std::move(body)); }};

  long frames() const { return std::count(clock.sleeps.begin(), clock.sleeps.end(), 16); }
};

TEST(PointerTest, GlideTable) {
  struct Case {
    const char* name;
    double scale;
    double from_x, from_y;  // path start; both 0: no stored position
    std::int32_t to_x, to_y;
    long frames;
    bool first_turn;
    double lift;
  };
  const Case kCases[] = {
      {"100 px", 1.0, 400, 300, 500, 300, 13, true, 20},
      {"2,000 px", 1.0, 0.5, 300, 2000, 300, 31, true, 80},
      {"5 px turns", 1.0, 495, 300, 500, 300, 13, true, 1},
      {"4 px does not", 1.0, 496, 300, 500, 300, 13, false, 0.8},
      {"no stored position", 1.0, 0, 0, 500, 300, 13, false, 0},
      {"scale 1.5", 1.5, 0.5, 300, 2000, 300, 31, true, 120},
      {"scale 2", 2.0, 0.5, 300, 2000, 300, 31, true, 160},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.monitor->scale = c.scale;
    const double ox = 8 * c.scale, oy = 12 * c.scale;
    if (c.from_x != 0 || c.from_y != 0) rig.state.set_position({c.from_x + ox, c.from_y + oy});
    rig.pointer.glide_pointer(c.to_x, c.to_y, true);

    EXPECT_EQ(rig.frames(), c.frames);
    EXPECT_EQ(rig.clock.sleeps.size(), std::size_t(c.frames));  // no sleep before the first frame
    const auto events = rig.windows.take_log();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), R"(buddy buddy {"turn":-35})");
    EXPECT_EQ(events.size(), c.first_turn ? 2u : 1u);
    if (c.first_turn) {
      EXPECT_EQ(events.front(), R"(buddy buddy {"turn":90.0})");
    }
    EXPECT_TRUE(rig.state.busy.load());
    const auto end = rig.state.position();
    EXPECT_EQ(end.x, c.to_x + ox);
    EXPECT_EQ(end.y, c.to_y + oy);

    // The real pointer went along the bowed path and ends exactly on the target.
    ASSERT_EQ(rig.device.calls.size(), std::size_t(c.frames));
    EXPECT_EQ(rig.device.calls.back(), "move " + std::to_string(c.to_x) + ",300");
    std::int32_t top = 300;
    for (const auto& call : rig.device.calls) {
      top = std::min(top, std::stoi(call.substr(call.find(',') + 1)));
    }
    EXPECT_NEAR(300 - top, c.lift / 2, 1.0);
  }
}

TEST(PointerTest, WithoutBuddyWindowADragOnlyJumps) {
  Rig rig;
  rig.windows.windows.clear();
  const Json answer = rig.pointer.pointer_tool(
      Json{{"x", 100}, {"y", 200}, {"action", "drag"}, {"toX", 700}, {"toY", 800}});
  EXPECT_EQ(answer, Json::parse(R"({"done": true, "x": 100, "y": 200})"));
  EXPECT_EQ(rig.device.calls, (std::vector<std::string>{"move 100,200", "left down",
                                                        "move 700,800", "left up",
                                                        "move 500,400"}));
  EXPECT_EQ(rig.windows.take_log(),
            (std::vector<std::string>{R"(buddy buddy {"text":"Working"})"}));
  EXPECT_FALSE(rig.state.busy.load());
}

TEST(PointerTest, ToolArguments) {
  struct Case {
    const char* args;
    const char* answer;
    std::vector<std::string> device;  // after the glide
  };
  const Case kCases[] = {
      {R"({"x": 10.5, "y": -3.5})", R"({"done": true, "x": 11, "y": -4})", {}},
      {R"({"x": 1e12, "y": 0, "action": "hover"})", R"({"done": true, "x": 2147483647, "y": 0})",
       {}},
      {R"({"x": 5, "y": 6, "action": "click"})", R"({"done": true, "x": 5, "y": 6})",
       {"move 5,6", "left down", "left up", "move 500,400"}},
      {R"({"x": 5, "y": 6, "action": "double"})", R"({"done": true, "x": 5, "y": 6})",
       {"move 5,6", "left down", "left up", "left down", "left up", "move 500,400"}},
      {R"({"x": 5, "y": 6, "action": "right"})", R"({"done": true, "x": 5, "y": 6})",
       {"move 5,6", "right down", "right up", "move 500,400"}},
      {R"({"x": 5, "y": 6, "action": "scroll"})", R"({"done": true, "x": 5, "y": 6})",
       {"move 5,6", "wheel down 3", "move 500,400"}},
      {R"({"x": 5, "y": 6, "action": "scroll", "amount": 2})", R"({"done": true, "x": 5, "y": 6})",
       {"move 5,6", "wheel up 2", "move 500,400"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args);
    Rig rig;
    EXPECT_EQ(rig.pointer.pointer_tool(Json::parse(c.args)), Json::parse(c.answer));
    EXPECT_EQ(rig.device.calls, c.device);
    EXPECT_EQ(rig.state.glide_count.load(), 1u);
    EXPECT_EQ(rig.timers.size(), 1u);
  }

  Rig rig;
  EXPECT_EQ(rig.pointer.pointer_tool(Json::parse(R"({"x": 5, "label": "Reading"})")),
            Json::parse(R"({"error": "Give x and y."})"));
  EXPECT_TRUE(rig.windows.take_log().empty());
  EXPECT_EQ(rig.state.glide_count.load(), 0u);
  EXPECT_TRUE(rig.timers.empty());
}

TEST(PointerTest, APointerThatCannotMoveIsNeverPressedElsewhere) {
  const char* kRefusal =
      "This desktop does not let the pointer be moved, so nothing was clicked, scrolled or "
      "dragged.";
  struct Case {
    const char* action;
    bool refused;
  };
  const Case kCases[] = {{"click", true}, {"right", true}, {"double", true}, {"scroll", true},
                         {"drag", true},  {"move", false}, {"hover", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.action);
    Rig rig;
    rig.device.movable = false;
    const Json answer = rig.pointer.pointer_tool(
        Json{{"x", 5}, {"y", 6}, {"action", c.action}, {"toX", 50}, {"toY", 60}});
    const Json expected =
        c.refused ? Json{{"error", kRefusal}} : Json::parse(R"({"done": true, "x": 5, "y": 6})");
    EXPECT_EQ(answer, expected);
    EXPECT_TRUE(rig.device.calls.empty());  // no button pressed where the pointer happens to be
    EXPECT_EQ(rig.timers.size(), 1u);       // the buddy is freed as after any call
    EXPECT_EQ(rig.state.position().x, 5 + 8.0);
  }
}

// A desktop whose pointer cannot reach every window yet answers its sentence for every action
// and neither glides the buddy nor touches the pointer.
TEST(PointerTest, AnUnreachableDesktopAnswersItsSentence) {
  for (const char* action : {"move", "click", "double", "scroll", "drag"}) {
    SCOPED_TRACE(action);
    Rig rig;
    rig.device.why = "Log out and in once.";
    const Json answer = rig.pointer.pointer_tool(
        Json{{"x", 5}, {"y", 6}, {"action", action}, {"toX", 50}, {"toY", 60}});
    EXPECT_EQ(answer, Json({{"error", "Log out and in once."}}));
    EXPECT_TRUE(rig.device.calls.empty());
    EXPECT_TRUE(rig.windows.take_log().empty());
    EXPECT_EQ(rig.state.glide_count.load(), 0u);
  }
}

TEST(PointerTest, ScrollAmountsToWheelClicks) {
  struct Case {
    const char* amount;  // JSON, or null for none
    std::int32_t data;
    WheelClicks clicks;
  };
  const Case kCases[] = {
      {nullptr, -360, {false, 3}}, {"2", 240, {true, 2}},      {"1.99", 238, {true, 2}},
      {"-1.01", -121, {false, 1}}, {"\"3\"", -360, {false, 3}}, {"0.4", 48, {true, 0}},
      {"1e300", 2147483647, {true, kMostWheelClicks}},
      {"-1e9", -2147483647 - 1, {false, kMostWheelClicks}},
      {"10000", 1200000, {true, kMostWheelClicks}}, {"10000.5", 1200060, {true, kMostWheelClicks}},
      {"9999", 1199880, {true, 9999}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.amount ? c.amount : "none");
    const Json amount = c.amount ? Json::parse(c.amount) : Json();
    const std::int32_t data = scroll_data(c.amount ? &amount : nullptr);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(wheel_clicks(data), c.clicks);
  }
}

TEST(PointerTest, OnlyTheLatestCallsTimerFreesTheBuddy) {
  Rig rig;
  (void)rig.pointer.pointer_tool(Json{{"x", 10}, {"y", 10}});
  rig.clock.sleep_for(Millis(1000));
  (void)rig.pointer.pointer_tool(Json{{"x", 20}, {"y", 10}});
  ASSERT_EQ(rig.timers.size(), 2u);
  rig.timers[0]();
  EXPECT_TRUE(rig.state.busy.load());
  rig.timers[1]();
  EXPECT_FALSE(rig.state.busy.load());
  EXPECT_EQ(rig.clock.sleeps.back(), 2500);
}

}  // namespace
}  // namespace velq::desktop
