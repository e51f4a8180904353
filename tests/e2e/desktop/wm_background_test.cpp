// The calm desktop and a focus session's own desktop on whichever manager runs the test desktop
// (VELQ_TEST_WM names it): what the screen shows during the session and after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "base/json.h"
#include "e2e/desktop/eventually.h"
#include "e2e/desktop/focus_run.h"
#include "fakes/temp_dir.h"
#include "platform/background.h"
#include "platform/virtual_desktops.h"
#include "platform/x11/x11_errors.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>

#include "e2e/desktop/x_pixels.h"

namespace velq::platform {
namespace {

using velq::testing::Display_;
using velq::testing::FocusRun;
using velq::testing::kCalmPixel;
using velq::testing::near;
using velq::testing::pixel_at;
using velq::testing::root_property;
using velq::testing::within;

constexpr unsigned long kUsersPixel = 0x405060;
constexpr std::chrono::seconds kPaintWait{20};  // a software-rendered shell repaints slowly

std::string manager() {
  const char* wm = std::getenv("VELQ_TEST_WM");
  return wm && *wm ? wm : "openbox";
}

bool gnome_shell() { return manager() == "gnome-shell"; }

// The settings this process reads are the test desktop's (the shell's), never the machine's.
void use_desk_home() {
  if (const char* home = std::getenv("DESK_HOME"); home && *home) {
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
  }
}

// What the screen shows in its middle, as painted (through a compositor's output too).
unsigned long screen_pixel(Display* d) {
  return pixel_at(d, DefaultRootWindow(d), DisplayWidth(d, 0) / 2, DisplayHeight(d, 0) / 2);
}

// Whether a window the manager lists (one an earlier test left closing) covers the middle.
bool window_in_the_middle(Display* d) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096,
                     False, XA_WINDOW, &type, &format, &n, &after, &data);
  bool covered = false;
  const int mx = DisplayWidth(d, 0) / 2, my = DisplayHeight(d, 0) / 2;
  for (unsigned long i = 0; data && format == 32 && i < n && !covered; ++i) {
    const Window w = reinterpret_cast<unsigned long*>(data)[i];
    XWindowAttributes a{};
    int x = 0, y = 0;
    Window child = 0;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable ||
        !XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
      continue;
    }
    covered = mx >= x && mx < x + a.width && my >= y && my < y + a.height;
  }
  if (data) XFree(data);
  (void)had_error(d);
  return covered;
}

// The same pixel in two reads 300 ms apart, with no window over it: the manager has done
// painting the desktop.
unsigned long settled_pixel(Display* d) {
  (void)within(std::chrono::seconds(10), [&] { return !window_in_the_middle(d); });
  unsigned long pixel = screen_pixel(d);
  (void)within(std::chrono::seconds(10), [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const unsigned long again = screen_pixel(d);
    const bool same = again == pixel;
    pixel = again;
    return same;
  });
  return pixel;
}

// What the root names as its picture, for a failure's message: the pixmap, whether it is one
// and what its middle shows.
std::string root_picture(Display* d) {
  std::ostringstream out;
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
    const unsigned long pixmap = root_property(d, name);
    out << name << "=" << std::hex << pixmap;
    Window r = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, b = 0, depth = 0;
    if (pixmap && XGetGeometry(d, pixmap, &r, &x, &y, &w, &h, &b, &depth) && !had_error(d)) {
      out << " " << std::dec << w << "x" << h << " middle " << std::hex
          << pixel_at(d, pixmap, static_cast<int>(w / 2), static_cast<int>(h / 2));
    } else if (pixmap) {
      out << " (no such pixmap)";
    }
    (void)had_error(d);
    out << "; ";
  }
  return out.str();
}

// The person's own values of the shell's background keys (null where a key has none).
std::string own_background_keys() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.background", TRUE)
             : nullptr;
  if (!schema) return "no schema";
  GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
  std::string out;
  for (const char* key : {"picture-uri", "picture-uri-dark", "primary-color", "picture-options"}) {
    GVariant* own = g_settings_get_user_value(settings, key);
    gchar* text = own ? g_variant_print(own, FALSE) : nullptr;
    out += std::string(key) + "=" + (text ? text : "null") + " ";
    g_free(text);
    if (own) g_variant_unref(own);
  }
  g_object_unref(settings);
  g_settings_schema_unref(schema);
  return out;
}

// The person's root colour alone (no root pixmap), as xsetroot -solid leaves it; under the
// shell, its own default picture.
void persons_plain_colour(Display* d) {
  if (gnome_shell()) return;
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
    XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False));
  }
  XSetWindowBackground(d, DefaultRootWindow(d), kUsersPixel);
  XClearWindow(d, DefaultRootWindow(d));
  XSync(d, False);
}

// The calm colour shows while a session calms the desktop and goes from the screen afterwards;
// under the shell the person's background settings are as they were.
TEST(WmBackground, CalmColourShowsAndGoesBack) {
  if (manager() == "mutter-dynamic") {
    GTEST_SKIP() << "mutter without the shell paints a stage of its own, never the desktop's";
  }
  use_desk_home();
  fakes::TempDir dir;
  Display_ x;
  persons_plain_colour(x.d);
  const unsigned long before = settled_pixel(x.d);
  const std::string own_keys = own_background_keys();
  auto background = make_x11_background(dir.path());
  const auto saved = background->current_wallpaper();
  ASSERT_TRUE(saved);
  const std::uint32_t saved_color = background->color();
  background->set_color(0x212426);
  ASSERT_TRUE(background->set_wallpaper(""));
  EXPECT_TRUE(within(kPaintWait, [&] { return near(screen_pixel(x.d), kCalmPixel); }))
      << manager() << ": " << std::hex << screen_pixel(x.d) << "; " << root_picture(x.d)
      << (window_in_the_middle(x.d) ? "a window in the middle" : "");
  EXPECT_EQ(background->current_wallpaper(), "");
  EXPECT_EQ(background->color(), 0x212426u);

  background->set_color(saved_color);
  EXPECT_TRUE(background->set_wallpaper(*saved));
  // The calm colour goes from the screen (a compositor that kept painting the last root picture
  // would keep it); what shows then is the desktop's own again.
  EXPECT_TRUE(within(kPaintWait, [&] { return !near(screen_pixel(x.d), kCalmPixel); }))
      << manager() << ": " << std::hex << screen_pixel(x.d) << " (before: " << before << ")";
  EXPECT_EQ(own_background_keys(), own_keys);
}

// A session gets a desktop of its own wherever the manager makes desktops (under the shell its
// last, empty workspace), and the calm desktop where it makes none; the end gives back the
// desktops and the one the person was on.
TEST(WmFocus, ASessionGetsADesktopOfItsOwnWhereDesktopsAreMade) {
  use_desk_home();
  fakes::TempDir dir;
  auto desktops = make_x11_virtual_desktops();
  const auto home = desktops->current();
  const auto listed = desktops->list();
  const std::size_t count = listed ? listed->size() : 0;
  FocusRun run(dir.path(), true);
  const Json answer = run.start();
  // Known after the start: a manager that keeps its count when asked (i3) is asked once.
  const bool makes = desktops->count().has_value() && desktops->makes_desktops();
  ASSERT_TRUE(answer.contains("ziduviz")) << to_json_text(answer);
  EXPECT_EQ(answer["ziduviz"]["own"], makes) << manager() << ": " << to_json_text(answer);
  if (makes) {
    EXPECT_NE(*desktops->current(), *home);
  }
  ASSERT_TRUE(run.sessions.restore_after_focus());
  if (makes) {
    EXPECT_EQ(*desktops->current(), *home);
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return desktops->list()->size() == count; }));
  }
}

// Under the shell, a workspace that was taken (as the agents take one) and emptied again is
// dropped by the shell; the session still gets the shell's empty last one.
TEST(WmFocus, AfterAnEmptiedWorkspaceTheSessionStillGetsOne) {
  if (!gnome_shell()) GTEST_SKIP() << "the shell's own workspaces";
  use_desk_home();
  fakes::TempDir dir;
  Display_ x;
  const Window w = XCreateSimpleWindow(x.d, DefaultRootWindow(x.d), 10, 10, 200, 150, 0, 0, 0);
  XMapWindow(x.d, w);
  XSync(x.d, False);
  auto desktops = make_x11_virtual_desktops();
  ASSERT_TRUE(within(std::chrono::seconds(10),
                     [&] { return desktops->window_desktop(w).has_value(); }));
  const auto home = desktops->current();
  ASSERT_TRUE(home);
  const auto taken = desktops->create();
  ASSERT_TRUE(taken) << taken.error();
  ASSERT_TRUE(desktops->rename(*taken, "Agents"));
  ASSERT_TRUE(desktops->move_window(w, *taken));
  ASSERT_TRUE(desktops->move_window(w, *home));
  // The shell drops the emptied one, or keeps it as its spare when it had not added another.
  EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return desktops->count().value_or(0) == 2; }));
  FocusRun run(dir.path(), true);
  const Json answer = run.start();
  EXPECT_EQ(answer["ziduviz"]["own"], true) << to_json_text(answer);
  ASSERT_TRUE(run.sessions.restore_after_focus());
  EXPECT_EQ(*desktops->current(), *home);
  XDestroyWindow(x.d, w);
  XSync(x.d, False);
}

}  // namespace
}  // namespace velq::platform
