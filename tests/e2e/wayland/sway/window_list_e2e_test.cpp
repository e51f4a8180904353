// sway's window list: native and XWayland windows from the tree with their facts, and the
// requests (focus, float and place, hide and bring back) as sway carries them out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "e2e/desktop/eventually.h"
#include "e2e/wayland/sway/sway_process.h"
#include "platform/wayland/wlroots/sway_window_list.h"
#include "platform/x11/x11_desktop.h"

namespace velq::platform {
namespace {

using testing::Client;
using testing::eventually;

// A text window under GDK's `backend`, titled `title`.
Client text_window(const std::string& title, const std::string& backend) {
  return Client({VELQ_TEXT_WINDOW, title}, {"GDK_BACKEND=" + backend});
}

std::string shown(const Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

WindowId listed(WindowList& list, const std::string& title) {
  WindowId found = 0;
  eventually([&] {
    for (const WindowFacts& w : list.snapshot().windows) {
      if (w.title == title) found = w.id;
    }
    return found != 0;
  });
  return found;
}

TEST(SwayWindowListTest, ListsNativeAndXWaylandWindowsWithTheirFacts) {
  auto list = make_sway_window_list(make_x11_window_list());
  for (const std::string backend : {"wayland", "x11"}) {
    SCOPED_TRACE(backend);
    const std::string title = "Listed " + backend;
    Client window = text_window(title, backend);
    ASSERT_EQ(window.line(), "ready");
    const WindowId id = listed(*list, title);
    ASSERT_NE(id, 0u);
    EXPECT_EQ((id & kSwayNativeWindow) != 0, backend == "wayland");
    EXPECT_EQ(list->pid(id), window.pid());
    EXPECT_EQ(list->class_names(id).back(),
              backend == "wayland" ? "velq_text_window" : "Velq_text_window");
    // A new window takes the focus; once sway draws its title bar (after the decoration is
    // agreed on) its content lies inside its frame, on the output.
    EXPECT_TRUE(eventually([&] { return list->foreground() == id; }));
    EXPECT_TRUE(eventually([&] { return list->state(id).decorated; }));
    const Rect frame = list->frame_rect(id), client = list->client_rect(id);
    EXPECT_GT(client.width, 0);
    EXPECT_GE(client.x, frame.x);
    EXPECT_GT(client.y, frame.y) << "the title bar";
    EXPECT_LE(client.y + client.height, frame.y + frame.height);
    EXPECT_EQ(list->monitor_rect(id), (Rect{0, 0, 1920, 1080}));
    const WindowState state = list->state(id);
    EXPECT_TRUE(state.exists && !state.minimized && !state.other_desktop);
    window.end();
    EXPECT_TRUE(eventually([&] { return !list->state(id).exists; }));
  }
  EXPECT_TRUE(list->window_manager().tiling);
  ASSERT_EQ(list->monitor_areas().size(), 1u);
}

TEST(SwayWindowListTest, FloatsPlacesHidesAndFocusesANativeWindow) {
  auto list = make_sway_window_list(make_x11_window_list());
  Client first = text_window("First", "wayland");
  Client second = text_window("Second", "wayland");
  ASSERT_EQ(first.line(), "ready");
  ASSERT_EQ(second.line(), "ready");
  const WindowId a = listed(*list, "First"), b = listed(*list, "Second");
  ASSERT_TRUE(a && b);

  // A tiled window keeps its place; a moved and resized one floats where it was asked to be.
  EXPECT_NE(list->move(a, 10, 10), 0);
  const Rect wanted{100, 120, 500, 400};
  list->move_resize(a, wanted.x, wanted.y, wanted.width, wanted.height);
  EXPECT_TRUE(eventually([&] { return list->frame_rect(a) == wanted; }))
      << shown(list->frame_rect(a));
  EXPECT_EQ(list->move(a, 300, 200), 0);
  EXPECT_TRUE(eventually([&] {
    const Rect r = list->frame_rect(a);
    return r.x == 300 && r.y == 200 && r.width == wanted.width;
  })) << shown(list->frame_rect(a));

  // Maximised: floated over the workspace; restored: smaller again.
  list->maximize(a);
  EXPECT_TRUE(eventually([&] { return list->state(a).maximized; }));
  EXPECT_EQ(list->frame_rect(a), list->work_area(a));
  list->restore(a);
  EXPECT_TRUE(eventually([&] { return !list->state(a).maximized; }));
  EXPECT_LT(list->frame_rect(a).width, list->work_area(a).width);

  list->activate(b);
  EXPECT_TRUE(eventually([&] { return list->foreground() == b; }));
  list->minimize(b);
  EXPECT_TRUE(eventually([&] { return list->state(b).minimized; }));
  EXPECT_NE(list->foreground(), b);
  list->activate(b);
  EXPECT_TRUE(eventually([&] { return list->foreground() == b && !list->state(b).minimized; }));
  const auto ids = list->windows();
  EXPECT_EQ(ids.front(), b) << "the focused window leads";
  EXPECT_TRUE(list->close(a));
  EXPECT_TRUE(eventually([&] { return !list->state(a).exists; }));
}

}  // namespace
}  // namespace velq::platform
