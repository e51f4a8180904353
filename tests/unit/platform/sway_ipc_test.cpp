// Reading sway's IPC answers: the windows of a tree (native and XWayland, where each stands,
// in focus order) and commands' refusals, and the quoting that keeps a name one argument.
#include "platform/wayland/wlroots/sway_ipc.h"

#include <gtest/gtest.h>

namespace velq::platform {
namespace {

Json parse(const char* text) { return parse_json(text).value().value; }

// Two outputs; workspace 1 shown on the first with a tiled native window and a floating
// XWayland one (focused, floating first); workspace 2 hidden; one marked window in the
// scratchpad.
constexpr const char* kTree = R"({
 "id": 1, "type": "root", "focus": [3, 2], "nodes": [
  {"id": 2, "type": "output", "name": "__i3", "rect": {"x":0,"y":0,"width":1920,"height":1080},
   "nodes": [{"id": 20, "type": "workspace", "name": "__i3_scratch", "nodes": [], "floating_nodes": [
     {"id": 21, "type": "floating_con", "pid": 77, "app_id": "hidden", "name": "Away",
      "marks": ["velq-hidden:21:t:2", 5, "theirs"],
      "rect": {"x":0,"y":0,"width":10,"height":10}}]}]},
  {"id": 3, "type": "output", "name": "HEADLESS-1", "current_workspace": "1",
   "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080}, "focus": [5, 4], "nodes": [
   {"id": 4, "type": "workspace", "name": "2", "rect": {"x":0,"y":0,"width":1920,"height":1080},
    "nodes": [{"id": 40, "type": "con", "pid": 9, "app_id": "other", "name": "Elsewhere"}]},
   {"id": 5, "type": "workspace", "name": "1", "rect": {"x": 0, "y": 30, "width": 1920, "height": 1050},
    "focus": [51, 50],
    "nodes": [{"id": 50, "type": "con", "pid": 10, "app_id": "velq_text_window", "name": "Native",
      "border": "normal", "fullscreen_mode": 1,
      "rect": {"x": 0, "y": 55, "width": 1920, "height": 1025},
      "deco_rect": {"x": 0, "y": 0, "width": 1920, "height": 25},
      "window_rect": {"x": 2, "y": 0, "width": 1916, "height": 1023}}],
    "floating_nodes": [{"id": 51, "type": "floating_con", "pid": 11, "window": 4194307,
      "app_id": null, "name": "X", "focused": true, "border": "pixel",
      "window_properties": {"class": "XTerm", "instance": "xterm", "window_role": "main"},
      "rect": {"x": 100, "y": 100, "width": 300, "height": 200},
      "deco_rect": {"x": 0, "y": 0, "width": 0, "height": 0},
      "window_rect": {"x": 1, "y": 1, "width": 298, "height": 198}}]},
   {"id": 6, "type": "con", "name": "no pid: not a window", "app_id": "x"},
   "not a node"]}]})";

TEST(SwayTreeTest, ReadsEveryWindowWithWhereItStandsInFocusOrder) {
  const auto windows = parse_sway_tree(parse(kTree));
  ASSERT_EQ(windows.size(), 4u);
  // The focused output first, in it the focused workspace, in that its focused floating window.
  EXPECT_EQ(windows[0].con_id, 51);
  EXPECT_EQ(windows[1].con_id, 50);
  EXPECT_EQ(windows[2].con_id, 40);
  EXPECT_EQ(windows[3].con_id, 21);

  const SwayWindow& x = windows[0];
  EXPECT_EQ(x.x11_window, 4194307u);
  EXPECT_EQ(x.x11_class, "XTerm");
  EXPECT_EQ(x.x11_instance, "xterm");
  EXPECT_EQ(x.x11_role, "main");
  EXPECT_TRUE(x.focused && x.floating && x.visible && !x.decorated && !x.scratchpad);
  EXPECT_EQ(x.frame, (Rect{100, 100, 300, 200}));
  EXPECT_EQ(x.client, (Rect{101, 101, 298, 198}));
  EXPECT_EQ(x.work, (Rect{0, 30, 1920, 1050}));

  const SwayWindow& native = windows[1];
  EXPECT_EQ(native.x11_window, 0u);
  EXPECT_EQ(native.app_id, "velq_text_window");
  EXPECT_EQ(native.pid, 10u);
  EXPECT_TRUE(native.decorated && native.full_screen && native.visible && !native.floating);
  EXPECT_EQ(native.frame, (Rect{0, 30, 1920, 1050})) << "the title bar is part of the frame";
  EXPECT_EQ(native.client, (Rect{2, 55, 1916, 1023}));
  EXPECT_EQ(native.output, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(native.workspace, "1");

  EXPECT_FALSE(windows[2].visible) << "workspace 2 is not shown";
  EXPECT_EQ(windows[2].workspace, "2");
  EXPECT_TRUE(windows[3].scratchpad);
  EXPECT_FALSE(windows[3].visible);
  EXPECT_EQ(windows[3].marks, (std::vector<std::string>{"velq-hidden:21:t:2", "theirs"}));
  EXPECT_TRUE(x.marks.empty());
}

TEST(SwayTreeTest, AnswersOfTheWrongShapeGiveNoWindows) {
  for (const char* text : {"[]", "null", R"({"type": "root", "nodes": {"id": 1}})",
                           R"({"type": "root", "nodes": [{"type": "con", "pid": "10"}]})"}) {
    EXPECT_TRUE(parse_sway_tree(parse(text)).empty()) << text;
  }
}

TEST(SwayCommandTest, TellsTheFirstRefusal) {
  EXPECT_EQ(sway_command_error(parse(R"([{"success": true}, {"success": true}])")), std::nullopt);
  EXPECT_EQ(sway_command_error(
                parse(R"([{"success": true}, {"success": false, "error": "No matching node."}])")),
            "No matching node.");
  EXPECT_TRUE(sway_command_error(parse(R"([{"success": false}])")));
  EXPECT_TRUE(sway_command_error(parse(R"({"success": true})")));
}

TEST(SwayQuoteTest, KeepsANameOneArgumentOrRefusesIt) {
  EXPECT_EQ(sway_quote("Agents"), "\"Agents\"");
  EXPECT_EQ(sway_quote("a; exec rm -rf ~, kill"), "\"a; exec rm -rf ~, kill\"");
  EXPECT_EQ(sway_quote("back\\slash"), "\"back\\slash\"");
  for (std::string_view bad : {std::string_view("a\"; exec x"), std::string_view("two\nlines"),
                               std::string_view("nul\0", 4), std::string_view("ends\\")}) {
    EXPECT_EQ(sway_quote(bad), std::nullopt) << bad;
  }
}

TEST(SwayWorkspacesTest, ReadsNamesAndWhatIsShown) {
  const auto list = parse_sway_workspaces(parse(
      R"([{"name": "1", "num": 1, "focused": true, "visible": true, "output": "HEADLESS-1",
           "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080}},
          {"name": "Agents", "num": -1, "visible": false, "output": "HEADLESS-1"}, 5])"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].focused && list[0].visible);
  EXPECT_EQ(list[1].name, "Agents");
  EXPECT_EQ(list[1].num, -1);
  EXPECT_FALSE(list[1].visible);
}

}  // namespace
}  // namespace velq::platform
