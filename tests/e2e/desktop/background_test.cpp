// The root background, the icon view and window hiding on the test desktop (openbox, Xvfb), on
// displays of the tests' own, and what a focus session over them gives back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/files.h"
#include "e2e/desktop/eventually.h"
#include "e2e/desktop/focus_run.h"
#include "e2e/desktop/own_xvfb.h"
#include "fakes/fake_app_windows.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_focus_ports.h"
#include "fakes/fake_pty_probe.h"
#include "fakes/fake_virtual_desktops.h"
#include "fakes/fake_window_list.h"
#include "fakes/temp_dir.h"
#include "focus/sessions.h"
#include "platform/background.h"
#include "platform/virtual_desktops.h"
#include "platform/window_hiding.h"
#include "platform/x11/x11_errors.h"
#include "tools/screenshot.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include "e2e/desktop/x_pixels.h"

namespace velq::platform {
namespace {

using velq::testing::eventually;
using velq::testing::Display_;
using velq::testing::FocusRun;
using velq::testing::kCalmPixel;
using velq::testing::near;
using velq::testing::pixel_at;
using velq::testing::root_property;

void set_root_property(Display* d, const char* name, unsigned long id) {
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), XA_PIXMAP, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
}

int client_count(Display* d) {
  int n = 0;
  XResClient* clients = nullptr;
  XResQueryClients(d, &n, &clients);
  if (clients) XFree(clients);
  return n;
}

bool alive(Display* d, Pixmap pixmap) {
  Window r;
  int x, y;
  unsigned w, h, border, depth;
  return XGetGeometry(d, pixmap, &r, &x, &y, &w, &h, &border, &depth) && !had_error(d);
}

enum class Setter {
  kUsual,       // frees the previous setter's pixmap, names its own in both properties
  kSameId,      // as kUsual, and its pixmap gets the id the freed one had
  kRootIdOnly,  // frees nothing and names its pixmap in _XROOTPMAP_ID alone
};

// Another program's wallpaper: a flat `pixel` pixmap on a connection that retains it. With
// kSameId, connections are held open until one is given the freed client's slot.
Pixmap foreign_wallpaper(Display* d, unsigned long pixel, Setter setter = Setter::kUsual) {
  const bool same_id = setter == Setter::kSameId;
  const Pixmap old = root_property(d, "ESETROOT_PMAP_ID");
  if (setter != Setter::kRootIdOnly && old && old == root_property(d, "_XROOTPMAP_ID")) {
    XKillClient(d, old);
  }
  XSync(d, False);
  const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
  std::vector<Display*> spare;
  Display* keep = nullptr;
  Pixmap pixmap = 0;
  for (int i = 0; i < 32; ++i) {
    if (keep) spare.push_back(keep);
    keep = XOpenDisplay(nullptr);
    pixmap = XCreatePixmap(keep, DefaultRootWindow(keep), w, h, DefaultDepth(keep, 0));
    if (!same_id || pixmap == old) break;
  }
  for (Display* s : spare) XCloseDisplay(s);
  XSetCloseDownMode(keep, RetainPermanent);
  GC gc = XCreateGC(keep, pixmap, 0, nullptr);
  XSetForeground(keep, gc, pixel);
  XFillRectangle(keep, pixmap, gc, 0, 0, w, h);
  XFreeGC(keep, gc);
  XCloseDisplay(keep);
  set_root_property(d, "_XROOTPMAP_ID", pixmap);
  if (setter != Setter::kRootIdOnly) set_root_property(d, "ESETROOT_PMAP_ID", pixmap);
  XSetWindowBackgroundPixmap(d, DefaultRootWindow(d), pixmap);
  XClearWindow(d, DefaultRootWindow(d));
  XSync(d, False);
  return pixmap;
}

// The pixel that the root shows where no window is (the middle of the screen; a panel may
// take an edge).
unsigned long root_pixel(Display* d) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), DisplayWidth(d, 0) / 2, DisplayHeight(d, 0) / 2, 1, 1, AllPlanes,
                            ZPixmap);
  const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
  if (image) XDestroyImage(image);
  return pixel;
}

// A 64 by 32 JPEG of one grey.
std::filesystem::path grey_jpeg(const fakes::TempDir& dir) {
  std::vector<std::uint8_t> rgb(64 * 32 * 3, 120);
  auto path = dir / "grey.jpg";
  EXPECT_TRUE(write_file_replacing(path, *tools::encode_jpeg(rgb, 64, 32, 95)));
  return path;
}

Window make_window(Display* d, const char* type) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0x808080);
  if (type) {
    Atom value = XInternAtom(d, type, False);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
  }
  const long pid = 4321;
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(d, w);
  XSync(d, False);
  return w;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

TEST(Background, ColourAndWallpaperOnTheRoot) {
  fakes::TempDir dir;
  Display_ x;
  auto background = make_x11_background(dir.path());
  background->set_color(0x212426);  // red 38, green 36, blue 33
  ASSERT_TRUE(background->set_wallpaper(""));
  EXPECT_EQ(background->color(), 0x212426u);
  EXPECT_EQ(background->current_wallpaper(), "");

  // A wallpaper of one colour, read back by its path.
  std::vector<std::uint8_t> rgb(64 * 32 * 3, 0);
  for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 200;
  const auto path = dir / "red.jpg";
  ASSERT_TRUE(write_file_replacing(path, *tools::encode_jpeg(rgb, 64, 32, 95)));
  ASSERT_TRUE(background->set_wallpaper(path.string()));
  EXPECT_EQ(background->current_wallpaper(), path.string());
  EXPECT_TRUE(eventually([&] { return (root_pixel(x.d) >> 16) > 180u; })) << root_pixel(x.d);
  EXPECT_FALSE(background->set_wallpaper((dir / "missing.jpg").string()));
  // Neither a FIFO nor an endless device is read as a wallpaper.
  const auto fifo = dir / "fifo.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(background->set_wallpaper(fifo.string()));
  EXPECT_FALSE(background->set_wallpaper("/dev/zero"));

  // One set by another program is saved as a copy.
  foreign_wallpaper(x.d, 0x00C800);
  const std::string copy = background->current_wallpaper().value_or("");
  EXPECT_NE(copy, "");
  EXPECT_NE(copy, path.string());
  EXPECT_TRUE(read_file(copy));

  // One wider than a wallpaper could be set back is not read at all.
  {
    Display* keep = XOpenDisplay(nullptr);
    const Pixmap wide =
        XCreatePixmap(keep, DefaultRootWindow(keep), 16385, 8, DefaultDepth(keep, 0));
    XSync(keep, False);
    set_root_property(x.d, "_XROOTPMAP_ID", wide);
    XSync(x.d, False);
    EXPECT_EQ(background->current_wallpaper(), "");
    XCloseDisplay(keep);
  }

  ASSERT_TRUE(background->set_wallpaper(""));
  EXPECT_EQ(background->current_wallpaper(), "");
  background->set_color(0);
}

// Compositors draw the root from _XROOTPMAP_ID alone, so the calm colour goes up as a root pixmap;
// ending puts back exactly what the user had, and our pixmap is never read as the user's.
TEST(Background, CalmColourUnderTheCompositorAndBack) {
  struct Case {
    const char* name;
    unsigned long users_pixel;  // the user's wallpaper, flat; 0: no root pixmap at all
  };
  const Case kCases[] = {{"no wallpaper", 0}, {"another program's wallpaper", 0x3060C0}};
  fakes::TempDir dir;
  Display_ x;
  const int w = DisplayWidth(x.d, 0), h = DisplayHeight(x.d, 0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto background = make_x11_background(dir.path());
    background->set_color(0);
    ASSERT_TRUE(background->set_wallpaper(""));
    ASSERT_EQ(root_property(x.d, "_XROOTPMAP_ID"), 0u);
    const Pixmap users = c.users_pixel ? foreign_wallpaper(x.d, c.users_pixel) : 0;

    // As a session calms the desktop.
    const std::string saved = background->current_wallpaper().value_or("");
    const std::uint32_t saved_color = background->color();
    EXPECT_EQ(saved.empty(), users == 0);
    background->set_color(0x212426);
    ASSERT_TRUE(background->set_wallpaper(""));
    const Pixmap calm = root_property(x.d, "_XROOTPMAP_ID");
    ASSERT_NE(calm, 0u);
    EXPECT_EQ(root_property(x.d, "ESETROOT_PMAP_ID"), calm);
    for (auto [px, py] : {std::pair{0, 0}, {w / 2, h / 2}, {w - 1, h - 1}}) {
      EXPECT_EQ(pixel_at(x.d, calm, px, py), kCalmPixel) << px << "," << py;
    }
    EXPECT_TRUE(eventually([&] { return root_pixel(x.d) == kCalmPixel; })) << root_pixel(x.d);
    if (users) {
      EXPECT_FALSE(alive(x.d, users));  // freed as its setter asked
    }
    EXPECT_EQ(background->current_wallpaper(), "");
    // A restarted app reads our pixmap as no wallpaper, not as the user's.
    EXPECT_EQ(make_x11_background(dir.path())->current_wallpaper(), "");

    // A colour set while the calm colour shows is seen too.
    background->set_color(0x102030);
    EXPECT_EQ(pixel_at(x.d, root_property(x.d, "_XROOTPMAP_ID"), w / 2, h / 2), 0x302010u);
    EXPECT_FALSE(alive(x.d, calm));
    background->set_color(0x212426);

    // As the session ends.
    const Pixmap shown = root_property(x.d, "_XROOTPMAP_ID");
    background->set_color(saved_color);
    EXPECT_TRUE(background->set_wallpaper(saved));
    EXPECT_FALSE(alive(x.d, shown));
    const Pixmap back = root_property(x.d, "_XROOTPMAP_ID");
    if (!users) {
      EXPECT_EQ(back, 0u);
      EXPECT_EQ(root_property(x.d, "ESETROOT_PMAP_ID"), 0u);
    } else {
      ASSERT_NE(back, 0u);
      EXPECT_EQ(root_property(x.d, "ESETROOT_PMAP_ID"), back);
      EXPECT_TRUE(near(pixel_at(x.d, back, w / 2, h / 2), c.users_pixel))
          << std::hex << pixel_at(x.d, back, w / 2, h / 2);
      EXPECT_TRUE(eventually([&] { return near(root_pixel(x.d), c.users_pixel); }))
          << std::hex << root_pixel(x.d);
      EXPECT_NE(background->current_wallpaper(), "");
    }
  }
}

// A colour another program gave the root with no pixmap (as xsetroot -solid does) is read from
// the screen; under a compositor, which shows its own image there, the one recorded here counts.
// Whether a wallpaper shows is told without saving a copy of it.
TEST(Background, AnotherProgramsColourAndWallpaperAreSeen) {
  fakes::TempDir dir;
  Display_ x;
  auto background = make_x11_background(dir.path());
  background->set_color(0);
  ASSERT_TRUE(background->set_wallpaper(""));
  EXPECT_EQ(background->color(), 0u);
  XSetWindowBackground(x.d, DefaultRootWindow(x.d), 0x336699);
  XClearWindow(x.d, DefaultRootWindow(x.d));
  XSync(x.d, False);
  const bool composited = XGetSelectionOwner(x.d, XInternAtom(x.d, "_NET_WM_CM_S0", False)) != None;
  EXPECT_EQ(background->color(), composited ? 0u : 0x996633u);
  EXPECT_FALSE(background->shows_wallpaper());

  background->set_color(0x212426);
  ASSERT_TRUE(background->set_wallpaper(""));
  EXPECT_EQ(background->color(), 0x212426u);
  EXPECT_FALSE(background->shows_wallpaper());  // the plain colour is no wallpaper
  foreign_wallpaper(x.d, 0x00C800);
  EXPECT_TRUE(background->shows_wallpaper());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_NE(background->current_wallpaper(), "");
  EXPECT_FALSE(std::filesystem::is_empty(dir.path()));
  background->set_color(0);
  ASSERT_TRUE(background->set_wallpaper(""));
}

// Another program's wallpaper put up over ours frees our pixmap, and its new pixmap may get the
// very id ours had; it is still read as that program's.
TEST(Background, AWallpaperPutOverOursIsTheOtherPrograms) {
  fakes::TempDir dir;
  Display_ x;
  const auto grey = grey_jpeg(dir);
  for (const std::string& ours : {std::string(), grey.string()}) {
    SCOPED_TRACE(ours.empty() ? "the calm colour" : "a wallpaper");
    auto background = make_x11_background(dir.path());
    background->set_color(0x212426);
    ASSERT_TRUE(background->set_wallpaper(ours));
    ASSERT_EQ(background->current_wallpaper(), ours);
    const Pixmap before = root_property(x.d, "_XROOTPMAP_ID");
    const Pixmap theirs = foreign_wallpaper(x.d, 0x00C800, Setter::kSameId);
    const std::string copy = background->current_wallpaper().value_or("");
    EXPECT_NE(copy, "") << "pixmap ids " << before << " then " << theirs;
    EXPECT_NE(copy, ours);
    background->set_color(0);
    ASSERT_TRUE(background->set_wallpaper(""));
    EXPECT_FALSE(alive(x.d, theirs));
  }
}

// Any program can name any id in the setter's properties: the program that owns it runs on.
TEST(Background, ARunningProgramNamedAsTheSetterIsNotEnded) {
  struct Case {
    const char* name;
    bool pixmap;  // the id named: a pixmap of that program's, else its window
  };
  const Case kCases[] = {{"its window", false}, {"its pixmap", true}};
  fakes::TempDir dir;
  Display_ x;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Display* running = XOpenDisplay(nullptr);
    const Window window =
        XCreateSimpleWindow(running, DefaultRootWindow(running), 0, 0, 10, 10, 0, 0, 0);
    const Pixmap pixmap = XCreatePixmap(running, window, 8, 8, DefaultDepth(running, 0));
    XSync(running, False);
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
      set_root_property(x.d, name, c.pixmap ? pixmap : window);
    }
    XSync(x.d, False);
    auto background = make_x11_background(dir.path());
    background->set_color(0x212426);
    EXPECT_TRUE(background->set_wallpaper(""));
    EXPECT_EQ(pixel_at(x.d, root_property(x.d, "_XROOTPMAP_ID"), 0, 0), kCalmPixel);
    XWindowAttributes attributes;
    const bool runs = XGetWindowAttributes(x.d, window, &attributes) && !had_error(x.d);
    EXPECT_TRUE(runs);
    if (runs) XCloseDisplay(running);  // an ended connection stays untouched: Xlib would exit
    background->set_color(0);
    ASSERT_TRUE(background->set_wallpaper(""));
  }
}

// The watcher calms the desktop again every few seconds: however often, and with other
// programs' wallpapers put up in between, no pixmap of ours is left in the server.
TEST(Background, RepeatedCallsLeaveNoPixmapOfOursBehind) {
  fakes::TempDir dir;
  Display_ x;
  const auto grey = grey_jpeg(dir);
  auto background = make_x11_background(dir.path());
  background->set_color(0);
  ASSERT_TRUE(background->set_wallpaper(""));
  const int before = client_count(x.d);
  std::vector<Pixmap> theirs;
  for (int i = 0; i < 4; ++i) {
    background->set_color(0x212426);
    ASSERT_TRUE(background->set_wallpaper(""));
    background->set_color(0x102030);
    ASSERT_TRUE(background->set_wallpaper(grey.string()));
    background->set_color(0x212426);
    if (i % 2) {
      theirs.push_back(foreign_wallpaper(x.d, 0x00C800, Setter::kRootIdOnly));
    } else {
      foreign_wallpaper(x.d, 0x00C800);  // frees ours, and is freed by our next call
    }
    ASSERT_NE(background->current_wallpaper(), "");
    background->set_color(0x212426);
    ASSERT_TRUE(background->set_wallpaper(""));
  }
  background->set_color(0);
  ASSERT_TRUE(background->set_wallpaper(""));
  EXPECT_EQ(client_count(x.d), before + int(theirs.size()));
  for (Pixmap p : theirs) XKillClient(x.d, p);  // a setter that names only one is left alone
  XSync(x.d, False);
}

// A screen resized after the first call: a wallpaper still fills the new size, scaled to it.
TEST(Background, AWallpaperFitsAScreenResizedMeanwhile) {
  fakes::TempDir dir;
  Display_ x;
  const int w = DisplayWidth(x.d, 0), h = DisplayHeight(x.d, 0);
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  struct Restore {
    std::string size;
    ~Restore() {
      const std::string resize = "xrandr --fb " + size + " 2>/dev/null";
      [[maybe_unused]] const int status = std::system(resize.c_str());
    }
  } restore{size};
  std::vector<std::uint8_t> rgb(64 * 32 * 3, 0);  // left half red, right half green
  for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i + ((i / 3) % 64 < 32 ? 0 : 1)] = 200;
  const auto halves = dir / "halves.jpg";
  ASSERT_TRUE(write_file_replacing(halves, *tools::encode_jpeg(rgb, 64, 32, 95)));

  auto background = make_x11_background(dir.path());
  (void)background->color();  // the connection is open before the resize
  const int sw = w / 2, sh = h / 2;
  // xrandr fails on the output that no longer fits, after the screen took the size.
  [[maybe_unused]] const int status = std::system(
      ("xrandr --fb " + std::to_string(sw) + "x" + std::to_string(sh) + " 2>/dev/null").c_str());
  Display_ fresh;
  ASSERT_EQ(DisplayWidth(fresh.d, 0), sw);
  ASSERT_TRUE(background->set_wallpaper(halves.string()));
  const Pixmap shown = root_property(x.d, "_XROOTPMAP_ID");
  Window r;
  int px, py;
  unsigned pw = 0, ph = 0, border, depth;
  ASSERT_TRUE(XGetGeometry(x.d, shown, &r, &px, &py, &pw, &ph, &border, &depth));
  EXPECT_EQ(pw, unsigned(sw));
  EXPECT_EQ(ph, unsigned(sh));
  EXPECT_TRUE(near(pixel_at(x.d, shown, 2, sh / 2), 0xC80000, 12))
      << std::hex << pixel_at(x.d, shown, 2, sh / 2);
  EXPECT_TRUE(near(pixel_at(x.d, shown, sw - 3, sh / 2), 0x00C800, 12))
      << std::hex << pixel_at(x.d, shown, sw - 3, sh / 2);
  ASSERT_TRUE(background->set_wallpaper(""));
}

TEST(Background, IconViewAndHiddenWindows) {
  fakes::TempDir dir;
  Display_ x;
  auto background = make_x11_background(dir.path());
  EXPECT_EQ(background->icons(), IconView::kNotFound);  // plain openbox has none
  // One icon view a monitor: all of them go and come back.
  const Window icons = make_window(x.d, "_NET_WM_WINDOW_TYPE_DESKTOP");
  const Window second = make_window(x.d, "_NET_WM_WINDOW_TYPE_DESKTOP");
  ASSERT_TRUE(eventually([&] { return viewable(x.d, icons) && viewable(x.d, second); }));
  EXPECT_EQ(background->icons(), IconView::kVisible);
  background->hide_icons();
  EXPECT_TRUE(eventually([&] { return !viewable(x.d, icons) && !viewable(x.d, second); }));
  EXPECT_EQ(background->icons(), IconView::kHidden);
  XMapWindow(x.d, second);  // one shown again is seen
  XSync(x.d, False);
  EXPECT_TRUE(eventually([&] { return background->icons() == IconView::kVisible; }));
  // A view the person had hidden stays hidden; the views hidden by a run that was killed come
  // back through the next run.
  const Window withdrawn = make_window(x.d, "_NET_WM_WINDOW_TYPE_DESKTOP");
  ASSERT_TRUE(eventually([&] { return viewable(x.d, withdrawn); }));
  XWithdrawWindow(x.d, withdrawn, DefaultScreen(x.d));
  XSync(x.d, False);
  ASSERT_TRUE(eventually([&] { return !viewable(x.d, withdrawn); }));
  background->hide_icons();
  EXPECT_TRUE(eventually([&] { return background->icons() == IconView::kHidden; }));
  background.reset();
  auto next_run = make_x11_background(dir.path());
  next_run->show_icons();
  EXPECT_TRUE(eventually([&] { return viewable(x.d, icons) && viewable(x.d, second); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(viewable(x.d, withdrawn));
  next_run->show_icons();  // nothing is marked any more: nothing changes
  XDestroyWindow(x.d, withdrawn);

  auto hiding = make_x11_window_hiding();
  const Window app = make_window(x.d, nullptr);
  const Window dialog = make_window(x.d, "_NET_WM_WINDOW_TYPE_DIALOG");
  EXPECT_TRUE(hiding->is_dialog(dialog));
  EXPECT_FALSE(hiding->is_dialog(app));
  EXPECT_EQ(hiding->owner_pid(app), 4321u);
  // A window that names no pid: its client's, as the window list reads it.
  const Window unnamed = XCreateSimpleWindow(x.d, DefaultRootWindow(x.d), 0, 0, 50, 50, 0, 0, 0);
  XSync(x.d, False);
  EXPECT_EQ(hiding->owner_pid(unnamed), static_cast<std::uint32_t>(getpid()));
  XDestroyWindow(x.d, unnamed);
  ASSERT_TRUE(eventually([&] { return viewable(x.d, app); }));
  hiding->hide(app);
  EXPECT_TRUE(eventually([&] { return !viewable(x.d, app); }));
  EXPECT_TRUE(hiding->is_window(app));
  hiding->show(app);
  EXPECT_TRUE(eventually([&] { return viewable(x.d, app); }));
  XDestroyWindow(x.d, app);
  XSync(x.d, False);
  EXPECT_FALSE(hiding->is_window(app));
  hiding->show(app);  // gone: ignored
  XDestroyWindow(x.d, dialog);
  XDestroyWindow(x.d, icons);
  XDestroyWindow(x.d, second);
  XSync(x.d, False);
}

// A colour another program gives the root while our plain colour's pixmap is named (as
// xsetroot -solid does: the root changes, the property stays) is the one read back.
TEST(Background, AColourSetOverOurPlainOneIsSeen) {
  testing::OwnXvfb xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ready());
  fakes::TempDir dir;
  Display_ x;
  auto background = make_x11_background(dir.path());
  background->set_color(0x0000C8);
  ASSERT_TRUE(background->set_wallpaper(""));
  const Pixmap ours = root_property(x.d, "_XROOTPMAP_ID");
  ASSERT_NE(ours, 0u);
  EXPECT_EQ(background->color(), 0x0000C8u);
  ASSERT_EQ(std::system("xsetroot -solid '#336699'"), 0);
  ASSERT_EQ(root_property(x.d, "_XROOTPMAP_ID"), ours);
  EXPECT_EQ(background->color(), 0x996633u);
  EXPECT_EQ(make_x11_background(dir.path())->color(), 0x996633u);  // a next run reads it too
  EXPECT_EQ(background->current_wallpaper(), "");
}

// A root background with no pixmap named that is not one colour (xsetroot -mod, -bitmap, the
// server's weave) is kept as a copy of its whole picture, and that is what comes back.
TEST(Background, APatternedRootComesBackWhole) {
  testing::OwnXvfb xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ready());
  fakes::TempDir dir;
  Display_ x;
  ASSERT_EQ(std::system("xsetroot -mod 4 4 -fg '#C80000' -bg '#0000C8'"), 0);
  ASSERT_EQ(root_property(x.d, "_XROOTPMAP_ID"), 0u);
  auto background = make_x11_background(dir.path());
  const auto saved = background->current_wallpaper();
  ASSERT_TRUE(saved && !saved->empty());
  EXPECT_FALSE(background->shows_own(*saved));
  // As a session calms the desktop and ends.
  const std::uint32_t color = background->color();
  background->set_color(0x212426);
  ASSERT_TRUE(background->set_wallpaper(""));
  background->set_color(color);
  ASSERT_TRUE(background->set_wallpaper(*saved));
  const Pixmap back = root_property(x.d, "_XROOTPMAP_ID");
  ASSERT_NE(back, 0u);
  bool red = false, blue = false;
  for (int px = 0; px < 16; ++px) {
    for (int py = 0; py < 16; ++py) {
      red = red || near(pixel_at(x.d, back, px, py), 0xC80000, 40);
      blue = blue || near(pixel_at(x.d, back, px, py), 0x0000C8, 40);
    }
  }
  EXPECT_TRUE(red && blue);
  // A flat root needs no copy: its colour is read.
  ASSERT_EQ(std::system("xsetroot -solid '#336699'"), 0);
  background->set_color(0);
  ASSERT_TRUE(background->set_wallpaper(""));
  ASSERT_EQ(std::system("xsetroot -solid '#336699'"), 0);
  EXPECT_EQ(background->current_wallpaper(), "");
  EXPECT_EQ(background->color(), 0x996633u);
}

// Forwards to a background and, once the wallpaper `after` went up, tells `fd` and waits to be
// killed: a run killed between the plain wallpaper and the save of its session.
class PausingBackground final : public Background {
 public:
  PausingBackground(std::unique_ptr<Background> real, std::string after, int fd)
      : real_(std::move(real)), after_(std::move(after)), fd_(fd) {}
  IconView icons() override { return real_->icons(); }
  void hide_icons() override { real_->hide_icons(); }
  void show_icons() override { real_->show_icons(); }
  std::optional<std::string> current_wallpaper() override { return real_->current_wallpaper(); }
  bool shows_wallpaper() override { return real_->shows_wallpaper(); }
  bool shows_own(const std::string& path) override { return real_->shows_own(path); }
  bool set_wallpaper(const std::string& path) override {
    const bool shown = real_->set_wallpaper(path);
    if (shown && path == after_) {
      if (write(fd_, "k", 1) == 1) {
        for (;;) pause();
      }
    }
    return shown;
  }
  std::uint32_t color() override { return real_->color(); }
  void set_color(std::uint32_t colorref) override { real_->set_color(colorref); }

 private:
  std::unique_ptr<Background> real_;
  std::string after_;
  int fd_;
};

// A run killed after the plain wallpaper (own desktop) or the calm colour went up, before its
// session was saved: the next start gives back the desktops, the one the user was on and the
// user's wallpaper.
TEST(FocusGiveBack, ARunKilledBeforeItsSaveIsGivenBack) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "own desktop" : "calm desktop");
    fakes::TempDir dir;
    Display_ x;
    auto desks = make_x11_virtual_desktops();
    const auto before = desks->list();
    const auto home = desks->current();
    ASSERT_TRUE(before && home);
    foreign_wallpaper(x.d, 0x3060C0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      // A thread of its own: this one's X connections (one a thread) are the parent's too.
      std::thread([&] {
        const std::string after = own ? (dir / "focus-plain.jpg").string() : "";
        FocusRun run(dir.path(), own,
                     std::make_unique<PausingBackground>(make_x11_background(dir.path()), after,
                                                         fds[1]));
        run.start();
      }).join();
      _exit(3);  // not reached when the pause came
    }
    close(fds[1]);
    char byte = 0;
    const bool paused = read(fds[0], &byte, 1) == 1;
    if (child > 0) {  // a failed fork's -1 would name every process
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    close(fds[0]);
    ASSERT_TRUE(paused);
    EXPECT_FALSE(std::filesystem::exists(dir / "focus.json"));
    EXPECT_TRUE(eventually([&] { return near(root_pixel(x.d), kCalmPixel); }))
        << std::hex << root_pixel(x.d);
    if (own) {
      EXPECT_EQ(desks->list()->size(), before->size() + 1);
    }
    {
      FocusRun next(dir.path(), own);
      next.sessions.tidy_unsaved();
    }
    EXPECT_TRUE(eventually([&] { return desks->list()->size() == before->size(); }));
    EXPECT_EQ(*desks->current(), *home);
    EXPECT_TRUE(eventually([&] { return near(root_pixel(x.d), 0x3060C0); }))
        << std::hex << root_pixel(x.d);
    auto background = make_x11_background(dir.path());
    background->set_color(0);
    ASSERT_TRUE(background->set_wallpaper(""));
  }
}

// A window hidden by a run whose focus.json cannot be read (cut short) still comes back: it
// carries the mark of its hiding.
TEST(FocusGiveBack, AWindowHiddenUnderAnUnreadableRecordComesBack) {
  fakes::TempDir dir;
  Display_ x;
  const Window app = make_window(x.d, nullptr);
  ASSERT_TRUE(eventually([&] { return viewable(x.d, app); }));
  make_x11_window_hiding()->hide(app);
  ASSERT_TRUE(eventually([&] { return !viewable(x.d, app); }));
  focus::Session s;
  s.plan.goal = "Write";
  s.hidden = {{static_cast<std::int64_t>(app), 4321, "Game"}};
  const std::string text = focus::focus_record_text(s);
  ASSERT_TRUE(write_file_replacing(dir / "focus.json", text.substr(0, text.size() - 20)));
  ASSERT_FALSE(focus::read_session(*read_file(dir / "focus.json")));
  FocusRun next(dir.path(), false);
  next.sessions.tidy_unsaved();
  EXPECT_TRUE(eventually([&] { return viewable(x.d, app); }));
  XDestroyWindow(x.d, app);
  XSync(x.d, False);
}

// A wallpaper of another depth cannot be copied: the session runs on it and it stays, neither
// freed nor replaced by a black root.
TEST(FocusGiveBack, AWallpaperThatCannotBeCopiedStaysUp) {
  testing::OwnXvfb xvfb("1280x800x16");
  ASSERT_TRUE(xvfb.ready());
  fakes::TempDir dir;
  Display_ x;
  ASSERT_EQ(DefaultDepth(x.d, 0), 16);
  const Pixmap users = foreign_wallpaper(x.d, 0xF800);
  {
    auto background = make_x11_background(dir.path());
    EXPECT_TRUE(background->shows_wallpaper());
    EXPECT_EQ(background->current_wallpaper(), std::nullopt);
  }
  FocusRun run(dir.path(), false);
  run.start();
  EXPECT_EQ(root_property(x.d, "_XROOTPMAP_ID"), users);
  ASSERT_TRUE(run.sessions.restore_after_focus());
  EXPECT_EQ(root_property(x.d, "_XROOTPMAP_ID"), users);
  EXPECT_TRUE(alive(x.d, users));
  EXPECT_EQ(root_pixel(x.d), 0xF800u);
}

}  // namespace
}  // namespace velq::platform
