// Hiding under sway: a window goes to the scratchpad and comes back onto the workspace it was on,
// tiled as it was, without taking the focus, also when a later run shows it; where its workspace
// is gone meanwhile it comes to the person's and the old one is not made again; one the person
// took out already stays as they left it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "e2e/desktop/eventually.h"
#include "e2e/wayland/sway/sway_process.h"
#include "platform/wayland/wlroots/sway_ipc.h"
#include "platform/wayland/wlroots/sway_window_hiding.h"
#include "platform/wayland/wlroots/sway_window_list.h"
#include "platform/x11/x11_desktop.h"

namespace velq::platform {
namespace {

using testing::Client;
using testing::eventually;

class SwayWindowHidingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto workspaces = ipc_.request(SwayMessage::kWorkspaces);
    ASSERT_TRUE(workspaces);
    for (const SwayWorkspace& ws : parse_sway_workspaces(*workspaces)) {
      if (ws.focused) start_ = ws.name;
    }
  }
  void TearDown() override { (void)ipc_.command("workspace " + *sway_quote(start_)); }

  std::optional<SwayWindow> facts(const std::string& title) {
    auto tree = ipc_.request(SwayMessage::kTree);
    if (!tree) return std::nullopt;
    for (SwayWindow& w : parse_sway_tree(*tree)) {
      if (w.title == title) return std::move(w);
    }
    return std::nullopt;
  }
  // A native window opened on the workspace the person is on, once sway lists it focused.
  bool open(Client& window, const std::string& title) {
    if (window.line() != "ready") return false;
    return eventually([&] {
      auto w = facts(title);
      return w && w->focused;
    });
  }
  bool workspace_exists(const std::string& name) {
    auto workspaces = ipc_.request(SwayMessage::kWorkspaces);
    if (!workspaces) return false;
    const auto all = parse_sway_workspaces(*workspaces);
    return std::any_of(all.begin(), all.end(),
                       [&](const SwayWorkspace& ws) { return ws.name == name; });
  }

  SwayIpc ipc_;
  std::string start_;
  std::unique_ptr<WindowList> list_ = make_sway_window_list(make_x11_window_list());
};

TEST_F(SwayWindowHidingTest, BackOntoItsWorkspaceTiledWithoutTakingTheFocus) {
  ASSERT_TRUE(ipc_.command(R"(workspace "velq hiding home")"));
  Client hidden({VELQ_TEXT_WINDOW, "Hidden away"}, {"GDK_BACKEND=wayland"});
  ASSERT_TRUE(open(hidden, "Hidden away"));
  Client stays({VELQ_TEXT_WINDOW, "Stays home"}, {"GDK_BACKEND=wayland"});
  ASSERT_TRUE(open(stays, "Stays home"));
  const WindowId id = sway_window_id(*facts("Hidden away"));
  {
    auto hiding = make_sway_window_hiding(make_x11_window_hiding());
    EXPECT_TRUE(hiding->is_window(id));
    EXPECT_EQ(hiding->owner_pid(id), hidden.pid());
    EXPECT_FALSE(hiding->is_dialog(id));
    hiding->hide(id);
    EXPECT_TRUE(eventually([&] { return list_->state(id).minimized; }));
  }

  // The person works elsewhere meanwhile; a later run shows what the earlier one hid.
  ASSERT_TRUE(ipc_.command(R"(workspace "velq hiding away")"));
  Client elsewhere({VELQ_TEXT_WINDOW, "Elsewhere"}, {"GDK_BACKEND=wayland"});
  ASSERT_TRUE(open(elsewhere, "Elsewhere"));
  make_sway_window_hiding(make_x11_window_hiding())->show_marked();
  EXPECT_TRUE(eventually([&] {
    auto w = facts("Hidden away");
    return w && !w->scratchpad && w->workspace == "velq hiding home" && !w->floating &&
           w->marks.empty();
  }));
  EXPECT_TRUE(facts("Elsewhere")->focused);

  // Its workspace gone (the person left it empty): the window comes to the person's.
  auto hiding = make_sway_window_hiding(make_x11_window_hiding());
  const WindowId away = sway_window_id(*facts("Elsewhere"));
  hiding->hide(away);
  ASSERT_TRUE(eventually([&] { return list_->state(away).minimized; }));
  ASSERT_TRUE(ipc_.command(R"(workspace "velq hiding home")"));
  ASSERT_TRUE(eventually([&] { return !workspace_exists("velq hiding away"); }));
  hiding->show(away);
  EXPECT_TRUE(eventually([&] {
    auto w = facts("Elsewhere");
    return w && !w->scratchpad && w->workspace == "velq hiding home" && !w->floating;
  }));
  EXPECT_FALSE(workspace_exists("velq hiding away"));
  EXPECT_FALSE(facts("Elsewhere")->focused);

  // Taken out by the person (floating, where they want it): it stays so and loses our mark.
  hiding->hide(id);
  ASSERT_TRUE(eventually([&] { return list_->state(id).minimized; }));
  const std::string con = std::to_string(facts("Hidden away")->con_id);
  ASSERT_TRUE(ipc_.command("[con_id=" + con + "] scratchpad show"));
  ASSERT_TRUE(eventually([&] { return !list_->state(id).minimized; }));
  hiding->show_marked();
  EXPECT_TRUE(eventually([&] {
    auto w = facts("Hidden away");
    return w && w->floating && w->focused && w->marks.empty();
  }));
}

// A workspace name with sway's separators and brackets in it goes into the mark and back out as
// one argument: the window returns there and nothing of the name runs as a command.
TEST_F(SwayWindowHidingTest, AWorkspaceNameWithCommandCharactersIsCarriedWhole) {
  const std::string name = "velq odd; workspace velq-injected, [title=x] mark 'y'";
  ASSERT_TRUE(ipc_.command("workspace " + *sway_quote(name)));
  Client odd({VELQ_TEXT_WINDOW, "On an odd workspace"}, {"GDK_BACKEND=wayland"});
  ASSERT_TRUE(open(odd, "On an odd workspace"));
  Client stays({VELQ_TEXT_WINDOW, "Keeps it"}, {"GDK_BACKEND=wayland"});
  ASSERT_TRUE(open(stays, "Keeps it"));
  const WindowId id = sway_window_id(*facts("On an odd workspace"));
  auto hiding = make_sway_window_hiding(make_x11_window_hiding());
  hiding->hide(id);
  ASSERT_TRUE(eventually([&] { return list_->state(id).minimized; }));
  ASSERT_TRUE(ipc_.command(R"(workspace "velq plain")"));
  hiding->show_marked();
  EXPECT_TRUE(eventually([&] {
    auto w = facts("On an odd workspace");
    return w && !w->scratchpad && w->workspace == name && w->marks.empty();
  }));
  EXPECT_FALSE(workspace_exists("velq-injected"));
  EXPECT_TRUE(facts("Keeps it")->marks.empty());
}

// A window the person keeps in the scratchpad themselves is no hidden one of ours: a session
// that met it there (and so "hid" it) leaves it there at its end.
TEST_F(SwayWindowHidingTest, ThePersonsOwnScratchpadWindowStaysThere) {
  Client stashed({VELQ_TEXT_WINDOW, "Stashed away"}, {"GDK_BACKEND=wayland"});
  ASSERT_TRUE(open(stashed, "Stashed away"));
  const std::string con = std::to_string(facts("Stashed away")->con_id);
  ASSERT_TRUE(ipc_.command("[con_id=" + con + "] move scratchpad"));
  const WindowId id = sway_window_id(*facts("Stashed away"));
  ASSERT_TRUE(eventually([&] { return list_->state(id).minimized; }));
  auto hiding = make_sway_window_hiding(make_x11_window_hiding());
  hiding->hide(id);
  hiding->show(id);
  hiding->show_marked();
  // sway answers a command once it has run it.
  const auto w = facts("Stashed away");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->scratchpad);
  EXPECT_TRUE(w->marks.empty());
}

}  // namespace
}  // namespace velq::platform
