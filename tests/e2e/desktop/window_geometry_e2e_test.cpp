// Window geometry on the desktop's window manager, whichever runs (VELQ_TEST_WM names it): a
// window that draws its own frame and shadow, frames around clients, the stacking order without
// the manager's list, docks outside the client list and the manager's traits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "desktop/window_records.h"
#include "fakes/temp_dir.h"
#include "e2e/desktop/desk_parts.h"
#include "e2e/desktop/eventually.h"
#include "e2e/desktop/fixture_program.h"
#include "platform/x11/x11_desktop.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velq::desktop {
namespace {

using velq::testing::eventually;
using velq::testing::Fixture;

std::string manager() {
  const char* wm = std::getenv("VELQ_TEST_WM");
  return wm && *wm ? wm : "openbox";
}

bool tiling_manager() { return manager() == "i3" || manager() == "dwm"; }

Fixture header_bar_window(const std::string& title) {
  return Fixture({VELQ_HEADER_BAR_WINDOW, title}, "/usr/bin/python3");
}

bool near(const Rect& a, const Rect& b, int tolerance = 2) {
  return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance &&
         std::abs(a.width - b.width) <= tolerance && std::abs(a.height - b.height) <= tolerance;
}

bool holds(const Rect& outer, const Rect& inner) {
  return inner.width > 0 && inner.x >= outer.x && inner.y >= outer.y &&
         inner.right() <= outer.right() && inner.bottom() <= outer.bottom();
}

// A 32-bit property's items; none when the window lacks it.
std::optional<std::vector<unsigned long>> items(Display* d, Window w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, AnyPropertyType, &type,
                     &format, &n, &after, &data);
  std::optional<std::vector<unsigned long>> out;
  if (type != 0) out.emplace();
  if (data && format == 32) {
    for (unsigned long i = 0; i < n; ++i) {
      out->push_back(reinterpret_cast<unsigned long*>(data)[i] & 0xFFFFFFFFul);
    }
  }
  if (data) XFree(data);
  return out;
}

std::string text(const Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

class WindowGeometryE2E : public ::testing::Test {
 protected:
  // Waits until the manager lists the window and it is in front.
  bool ready(platform::WindowId window) {
    if (window == 0 || !eventually([&] { return parts_.list->state(window).exists; })) {
      return false;
    }
    return eventually([&] { return parts_.actions.bring_to_front(window); });
  }
  std::optional<std::string> act(platform::WindowId window, std::string_view action) {
    ExeCache cache;
    return parts_.actions.window_action(window, action, cache);
  }
  // The action's answer, done unless the manager was late: the action waits 0.8 s for it, and a
  // busy one may do what was asked only after that. Its own sentence `late`, said once that
  // wait is over, is followed by asking again until the answer is done (the next ask finds it
  // done); any other failure, or one said sooner, is the answer.
  std::optional<std::string> act_until_done(platform::WindowId window, std::string_view action,
                                            std::string_view late) {
    const auto asked = std::chrono::steady_clock::now();
    std::optional<std::string> error = act(window, action);
    if (!error) return error;
    const auto waited = std::chrono::steady_clock::now() - asked;
    if (*error != late || waited < std::chrono::milliseconds(800)) {
      return *error + " (after " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()) +
             " ms)";
    }
    velq::testing::within(velq::testing::kDeskWait, [&] {
      error = act(window, action);
      return !error;
    });
    return error;
  }

  velq::testing::DeskParts parts_;
};

// The halves and max put the visible frame (not the shadow) on the work area, and the listing
// answers that frame; min minimises. A tiling manager's refusal is said in its sentence.
TEST_F(WindowGeometryE2E, HeaderBarWindowSteps) {
  Fixture fixture = header_bar_window("Header bar steps");
  const platform::WindowId window = fixture.window();
  ASSERT_TRUE(ready(window));
  platform::WindowList& list = *parts_.list;
  const Rect work = list.work_area(window);
  const int half = work.width / 2;
  struct Case {
    std::string_view action;
    Rect frame;
    std::string tiled_error;
    std::string_view late;
  };
  const Case kCases[] = {
      {"left", {work.x, work.y, half, work.height},
       "The window manager tiles its windows and did not move it.", "It did not move."},
      {"right", {work.x + half, work.y, half, work.height},
       "The window manager tiles its windows and did not move it.", "It did not move."},
      {"max", work, "The window manager tiles its windows and did not maximise it.",
       "It did not maximise."},
  };
  for (const auto& c : kCases) {
    if (tiling_manager()) {
      EXPECT_EQ(act(window, c.action), c.tiled_error) << c.action;
      continue;
    }
    ASSERT_EQ(act_until_done(window, c.action, c.late), std::nullopt) << c.action;
    // The window passes through states on its way (a maximised header-bar window drops its
    // shadow after the manager has sized it: it names no shadow while still sized for one, and
    // the manager sizes it again a moment later, so two equal reads can hold a passing state
    // between them), so the frame must hold still at the target between two reads, with the
    // client and the listing's record read in between, the record naming that frame and the
    // frame holding that client.
    Json record;
    Rect frame, client;
    const auto names = [](const Json& r, const Rect& f) {
      return r["x"] == f.x && r["y"] == f.y && r["width"] == f.width && r["height"] == f.height;
    };
    const bool settled = eventually([&] {
      frame = list.frame_rect(window);
      if (!near(frame, c.frame)) return false;
      ExeCache cache;
      record = window_record(list, window, cache);
      client = list.client_rect(window);
      return list.frame_rect(window) == frame && names(record, frame) && holds(frame, client);
    });
    EXPECT_TRUE(settled) << c.action << ": " << text(frame) << " for " << text(c.frame);
    EXPECT_TRUE(holds(frame, client)) << c.action << ": " << text(client) << " in " << text(frame);
    EXPECT_EQ(record["x"], frame.x) << c.action;
    EXPECT_EQ(record["y"], frame.y) << c.action;
    EXPECT_EQ(record["width"], frame.width) << c.action;
    EXPECT_EQ(record["height"], frame.height) << c.action;
    if (c.action == "max") {
      EXPECT_EQ(act_until_done(window, "restore", "It did not restore."), std::nullopt);
    }
  }
  if (tiling_manager()) {
    EXPECT_EQ(act(window, "min"), "The window manager tiles its windows and did not minimise it.");
  } else {
    EXPECT_EQ(act_until_done(window, "min", "It did not minimise."), std::nullopt);
    EXPECT_TRUE(list.state(window).minimized);
    EXPECT_TRUE(eventually([&] { return parts_.actions.bring_to_front(window); }));
  }
}

// Where a window draws its own shadow, the visible frame lies inside the X window by the widths
// the window names.
TEST_F(WindowGeometryE2E, OwnShadowIsNotFrame) {
  Fixture fixture = header_bar_window("Header bar shadow");
  const platform::WindowId window = fixture.window();
  ASSERT_TRUE(ready(window));
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  // The window's part below its shadow, read from the server.
  const auto read_shown = [&] {
    long shadow[4] = {};
    if (const auto widths = items(d, window, "_GTK_FRAME_EXTENTS"); widths && widths->size() == 4) {
      for (int i = 0; i < 4; ++i) shadow[i] = static_cast<long>((*widths)[i]);
    }
    XWindowAttributes a{};
    XGetWindowAttributes(d, window, &a);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return Rect::from_edges(x + shadow[0], y + shadow[2], x + a.width - shadow[1],
                            y + a.height - shadow[3]);
  };
  // The manager may still be placing the window: compare once the server's answer holds still.
  Rect shown, client, frame;
  const bool same = eventually([&] {
    shown = read_shown();
    client = parts_.list->client_rect(window);
    frame = parts_.list->frame_rect(window);
    return client == shown && read_shown() == shown;
  });
  XCloseDisplay(d);
  EXPECT_TRUE(same) << manager() << ": " << text(client) << " for " << text(shown);
  EXPECT_TRUE(holds(frame, shown)) << manager() << ": " << text(shown) << " in " << text(frame);
}

// Whether or not the manager tells its frame's widths, a window's frame holds its client and
// the title bar every desktop here draws above a plain window.
TEST_F(WindowGeometryE2E, FrameHoldsTheClient) {
  Fixture fixture({"--title", "Framed client", "--size", "500x300"});
  const platform::WindowId window = fixture.window();
  ASSERT_TRUE(ready(window));
  // Read once the manager has done placing it: the same frame before and after the listing.
  Rect frame, client;
  std::optional<platform::WindowFacts> listed;
  EXPECT_TRUE(eventually([&] {
    frame = parts_.list->frame_rect(window);
    client = parts_.list->client_rect(window);
    listed.reset();
    for (const auto& f : parts_.list->snapshot().windows) {
      if (f.id == window) listed = f;
    }
    return parts_.list->frame_rect(window) == frame && parts_.list->client_rect(window) == client;
  }));
  EXPECT_TRUE(holds(frame, client)) << text(frame) << " around " << text(client);
  EXPECT_LT(frame.y, client.y) << text(frame) << " around " << text(client);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->frame, frame);
  EXPECT_EQ(listed->client, client);
}

// The window brought to the front is listed as the front one, first, and text typed then goes
// into it.
TEST_F(WindowGeometryE2E, TheWindowInFrontIsListedSoAndTypedInto) {
  fakes::TempDir dir;
  const auto log = dir.path() / "keys.log";
  Fixture typed_into({"--title", "Typed into", "--log", log.string()});
  Fixture other({"--title", "Other window"});
  const platform::WindowId window = typed_into.window();
  ASSERT_TRUE(ready(other.window()));
  ASSERT_TRUE(ready(window));
  Json listed;
  EXPECT_TRUE(eventually([&] {
    listed = list_windows(*parts_.list)["windows"];
    return !listed.empty() && listed[0]["id"] == static_cast<std::int64_t>(window) &&
           listed[0]["front"] == true;
  })) << manager() << ": " << to_json_text(listed);
  ASSERT_EQ(parts_.keyboard.paste_text("ok", true), std::nullopt);
  std::string typed;
  EXPECT_TRUE(eventually([&] {
    std::ifstream in(log);
    typed.clear();
    std::string kind, code, time, character;
    while (in >> kind >> code >> time) {
      std::getline(in, character);
      if (kind == "press" && character.size() > 1) typed += character.substr(1);
    }
    return typed == "ok";
  })) << manager() << ": " << typed;
}

// The manager's stacking list gone (as some managers never keep one): the windows are still
// listed, top first, in the server's stacking order.
TEST_F(WindowGeometryE2E, StackingWithoutTheManagersList) {
  if (manager() != "openbox") GTEST_SKIP() << "needs a manager that stacks as the server does";
  Fixture lower({"--title", "Stacked lower"});
  Fixture upper({"--title", "Stacked upper"});
  const platform::WindowId bottom = lower.window(), top = upper.window();
  ASSERT_TRUE(ready(bottom));
  ASSERT_TRUE(ready(top));
  const std::vector<platform::WindowId> listed = parts_.list->windows();
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  const Atom stacking = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
  XDeleteProperty(d, DefaultRootWindow(d), stacking);
  XSync(d, False);
  const std::vector<platform::WindowId> from_tree = parts_.list->windows();
  const auto snapshot = parts_.list->snapshot();
  const bool written = items(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING").has_value();
  // A restack puts the list back: activating the lower window and the upper again.
  XCloseDisplay(d);
  parts_.actions.bring_to_front(bottom);
  parts_.actions.bring_to_front(top);
  if (written) GTEST_SKIP() << "the window manager wrote its list again while it was read";
  EXPECT_EQ(from_tree, listed);
  ASSERT_EQ(snapshot.windows.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(snapshot.windows[i].id, listed[i]);
}

// A manager with a desktop per monitor shows the other monitor's desktop: a window there that is
// shown is not on another desktop.
TEST_F(WindowGeometryE2E, ShownWindowOfAnotherDesktopNumber) {
  if (manager() != "openbox") GTEST_SKIP() << "needs a manager that leaves the number as set";
  Fixture shown({"--title", "Shown elsewhere"});
  const platform::WindowId window = shown.window();
  ASSERT_TRUE(ready(window));
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  const auto current = items(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP");
  ASSERT_TRUE(current && current->size() == 1);
  long other = static_cast<long>(current->front()) + 1;
  const Atom desktop = XInternAtom(d, "_NET_WM_DESKTOP", False);
  XChangeProperty(d, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&other), 1);
  XSync(d, False);
  XCloseDisplay(d);
  const platform::WindowState state = parts_.list->state(window);
  EXPECT_TRUE(state.exists);
  EXPECT_FALSE(state.other_desktop);
  bool listed = false;
  for (const auto& f : parts_.list->snapshot().windows) {
    if (f.id == window) listed = !f.state.other_desktop;
  }
  EXPECT_TRUE(listed);
}

// A dock the manager does not list (its own bar, an unmanaged panel) still reserves its edge,
// unless the manager publishes its work areas, which then decide.
TEST_F(WindowGeometryE2E, DockOutsideTheClientList) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  const Window root = DefaultRootWindow(d);
  XSetWindowAttributes unmanaged{};
  unmanaged.override_redirect = True;
  const Window dock = XCreateWindow(d, root, 0, 0, 600, 40, 0, CopyFromParent, InputOutput,
                                    CopyFromParent, CWOverrideRedirect, &unmanaged);
  Atom dock_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(d, dock, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&dock_type), 1);
  long strut[12] = {0, 0, 40, 0, 0, 0, 0, 0, 0, 599, 0, 0};
  XChangeProperty(d, dock, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
  XMapWindow(d, dock);
  XSync(d, False);
  // The manager's own list for desktop 0 (the desktops of these tests), when it keeps one.
  std::optional<Rect> published;
  if (const auto v = items(d, root, "_GTK_WORKAREAS_D0"); v && v->size() >= 4) {
    published = Rect{static_cast<int>((*v)[0]), static_cast<int>((*v)[1]),
                     static_cast<int>((*v)[2]), static_cast<int>((*v)[3])};
  }
  const auto areas = parts_.list->monitor_areas();
  XDestroyWindow(d, dock);
  XCloseDisplay(d);
  ASSERT_FALSE(areas.empty());
  const Monitor& first = areas[0];
  if (published) {
    EXPECT_EQ(first.work.y, std::max(published->y, first.area.y)) << text(first.work);
  } else {
    EXPECT_EQ(first.work.y, first.area.y + 40) << text(first.work);
  }
}

// The traits follow the manager that runs: another one naming itself on the root is seen, and
// so is the first one's return.
TEST_F(WindowGeometryE2E, ManagerTraitsFollowTheManager) {
  const platform::WindowManagerTraits own = parts_.list->window_manager();
  EXPECT_TRUE(own.running);
  EXPECT_FALSE(own.name.empty());
  EXPECT_EQ(own.tiling, tiling_manager()) << own.name;

  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  const Window root = DefaultRootWindow(d);
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  const auto set_check = [&](Window on, Window value) {
    XChangeProperty(d, on, check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
  };
  const auto named = items(d, root, "_NET_SUPPORTING_WM_CHECK");
  ASSERT_TRUE(named && named->size() == 1);
  const Window real = named->front();

  const Window other = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
  set_check(other, other);
  const std::string name = "dwm";
  XChangeProperty(d, other, XInternAtom(d, "_NET_WM_NAME", False),
                  XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name.data()),
                  static_cast<int>(name.size()));
  set_check(root, other);
  XSync(d, False);
  const bool seen = eventually([&] { return parts_.list->window_manager().name == "dwm"; });
  const platform::WindowManagerTraits taken = parts_.list->window_manager();
  // Its check window gone: no manager names itself any more.
  XDestroyWindow(d, other);
  XSync(d, False);
  const bool gone = eventually([&] { return !parts_.list->window_manager().running; });
  set_check(root, real);
  XSync(d, False);
  const bool back = eventually([&] {
    const auto traits = parts_.list->window_manager();
    return traits.running && traits.name == own.name && traits.tiling == own.tiling;
  });
  XCloseDisplay(d);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(taken.running && taken.tiling);
  EXPECT_TRUE(gone);
  EXPECT_TRUE(back);
}

}  // namespace
}  // namespace velq::desktop
