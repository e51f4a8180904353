// The root background, the icon view and window hiding on the test desktop (openbox, Xvfb).
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/files.h"
#include "e2e/desktop/eventually.h"
#include "fakes/temp_dir.h"
#include "platform/background.h"
#include "platform/window_hiding.h"
#include "tools/screenshot.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velq::platform {
namespace {

using velq::testing::eventually;

class Display_ {
 public:
  Display_() : d(XOpenDisplay(nullptr)) {}
  ~Display_() { XCloseDisplay(d); }
  Display* d;
};

// The pixel that the root shows where no window is (the middle of the screen; a panel may
// take an edge).
unsigned long root_pixel(Display* d) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), DisplayWidth(d, 0) / 2, DisplayHeight(d, 0) / 2, 1, 1, AllPlanes,
                            ZPixmap);
  const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
  if (image) XDestroyImage(image);
  return pixel;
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

  // One set by another program is saved as a copy.
  const Atom ours = XInternAtom(x.d, "_VELQ_WALLPAPER_PIXMAP", False);
  XDeleteProperty(x.d, DefaultRootWindow(x.d), ours);
  XSync(x.d, False);
  const std::string copy = background->current_wallpaper();
  EXPECT_NE(copy, "");
  EXPECT_NE(copy, path.string());
  EXPECT_TRUE(read_file(copy));

  ASSERT_TRUE(background->set_wallpaper(""));
  EXPECT_EQ(background->current_wallpaper(), "");
  background->set_color(0);
}

TEST(Background, IconViewAndHiddenWindows) {
  fakes::TempDir dir;
  Display_ x;
  auto background = make_x11_background(dir.path());
  EXPECT_EQ(background->icons(), IconView::kNotFound);  // plain openbox has none
  const Window icons = make_window(x.d, "_NET_WM_WINDOW_TYPE_DESKTOP");
  ASSERT_TRUE(eventually([&] { return background->icons() == IconView::kVisible; }));
  background->hide_icons();
  EXPECT_TRUE(eventually([&] { return background->icons() == IconView::kHidden; }));
  background->show_icons();
  EXPECT_TRUE(eventually([&] { return background->icons() == IconView::kVisible; }));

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
  XSync(x.d, False);
}

}  // namespace
}  // namespace velq::platform
