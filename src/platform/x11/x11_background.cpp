// The root window's background. X keeps no record of a background colour, so a root property of
// ours records the colour we set (absent for black); with no root pixmap up and no compositor,
// the root's own background (perhaps another program's colour) is read back from the screen.
// Compositors draw the root from the pixmap named in _XROOTPMAP_ID, not from its colour, so both
// a wallpaper and a recorded plain colour go up as a root pixmap by the Esetroot convention: made
// on a connection of its own that closes in RetainPermanent mode (the pixmap outlives this
// process, a crash included) and named in ESETROOT_PMAP_ID too, so the next setter, we or another
// program, frees it with XKillClient. What our pixmap shows (the file, or "" for the plain
// colour) is recorded on a small unmapped window of that same connection: the record dies with
// the pixmap, so a pixmap id the server hands out again is never taken for ours. A wallpaper set
// by someone else is read back by saving its pixmap as a JPEG.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/files.h"
#include "platform/background.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_gnome_background.h"
#include "platform/x11/x11_properties.h"
#include "platform/x11/x11_wm_traits.h"

namespace velq::platform {
namespace {

constexpr const char* kColorProperty = "_VELQ_ROOT_COLOR";        // root: CARDINAL, 0x00BBGGRR
constexpr const char* kOwnerProperty = "_VELQ_WALLPAPER_OWNER";   // root: WINDOW, the record
constexpr const char* kWallpaperProperty = "_VELQ_WALLPAPER";     // record: UTF8_STRING path
constexpr const char* kWallpaperPixmapProperty = "_VELQ_WALLPAPER_PIXMAP";  // record: PIXMAP
constexpr const char* kHiddenMark = "_VELQ_HIDDEN_ICON_VIEW";       // icon view: CARDINAL 1
constexpr std::size_t kMaxWallpaperBytes = 256u << 20;                // a JPEG of any sane size
constexpr unsigned kMaxWallpaperSide = 16384;                         // pixels, either way

unsigned long pixel_of(std::uint32_t colorref) {
  return ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}

class X11Background final : public Background {
 public:
  explicit X11Background(std::filesystem::path data_folder) : data_folder_(std::move(data_folder)) {}
  ~X11Background() override {
    if (!d_) return;
    unwatch_errors(d_);
    XCloseDisplay(d_);
  }

  // Every icon view counts: a file manager may keep one desktop window per monitor.
  IconView icons() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open()) return IconView::kNotFound;
    IconView view = IconView::kNotFound;
    for (const Window w : icon_views()) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(d_, w, &attributes) || had_error(d_)) continue;
      if (attributes.map_state == IsViewable) return IconView::kVisible;
      view = IconView::kHidden;
    }
    return view;
  }

  // Each view hidden here is marked on its own window, so the marks outlive a killed run and
  // the end shows exactly those, never a view that was already hidden before.
  void hide_icons() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open()) return;
    const long mark = 1;
    for (const Window w : icon_views()) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(d_, w, &attributes) || had_error(d_)) continue;
      if (attributes.map_state == IsUnmapped) continue;
      XChangeProperty(d_, w, atom(kHiddenMark), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&mark), 1);
      XWithdrawWindow(d_, w, DefaultScreen(d_));
      (void)had_error(d_);
    }
  }

  void show_icons() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open()) return;
    const long zero = 0;
    for (const Window w : icon_views()) {
      if (cardinal(atom(kHiddenMark), XA_CARDINAL, w) != 1) continue;
      XDeleteProperty(d_, w, atom(kHiddenMark));
      XChangeProperty(d_, w, atom("_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&zero), 1);
      XMapWindow(d_, w);
      (void)had_error(d_);
    }
  }

  std::optional<std::string> current_wallpaper() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open()) return std::nullopt;
    const unsigned long pixmap = cardinal(kRootPixmap(), XA_PIXMAP);
    if (!pixmap) return root_picture();
    if (auto ours = our_wallpaper(pixmap)) return *ours;
    if (!pixmap_size(pixmap)) return std::string();
    return save_pixmap(pixmap);
  }

  bool shows_own(const std::string& path) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open()) return false;
    const unsigned long pixmap = cardinal(kRootPixmap(), XA_PIXMAP);
    return pixmap && our_wallpaper(pixmap) == path;
  }

  bool shows_wallpaper() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open()) return false;
    const unsigned long pixmap = cardinal(kRootPixmap(), XA_PIXMAP);
    if (!pixmap) return false;
    if (auto ours = our_wallpaper(pixmap)) return !ours->empty();
    return pixmap_size(pixmap).has_value();
  }

  bool set_wallpaper(const std::string& path) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open()) return false;
    if (path.empty()) return show_plain();
    // The path comes from focus.json: only a regular file of a wallpaper's size is read.
    auto bytes = read_regular_file(path, kMaxWallpaperBytes);
    if (!bytes) return false;
    std::vector<unsigned char> screen;
    return publish(path, [&](Display* keep, Pixmap pixmap, GC gc, int sw, int sh) {
      if (!decode_scaled(*bytes, sw, sh, screen)) return false;
      XImage* image = XCreateImage(keep, DefaultVisual(keep, DefaultScreen(keep)),
                                   DefaultDepth(keep, DefaultScreen(keep)), ZPixmap, 0,
                                   reinterpret_cast<char*>(screen.data()), sw, sh, 32, 0);
      if (!image) return false;
      XPutImage(keep, pixmap, gc, image, 0, 0, 0, 0, sw, sh);
      image->data = nullptr;
      XDestroyImage(image);
      return true;
    });
  }

  std::uint32_t color() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open()) return 0;
    // With no root pixmap, or our plain colour's, the root shows its own background, which
    // another program (xsetroot) may have set since: that colour is read from the screen.
    const unsigned long pixmap = cardinal(kRootPixmap(), XA_PIXMAP);
    const std::uint32_t recorded = recorded_color();
    if (!pixmap || our_wallpaper(pixmap) == "") {
      if (auto shown = root_background()) {
        // Our own colour as this display's depth shows it is the one recorded.
        if (*shown != screen_pixel(pixel_of(recorded))) return colorref_of(*shown);
        return recorded;
      }
    }
    return recorded;
  }

  void set_color(std::uint32_t colorref) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open()) return;
    const unsigned long value = colorref;
    // Black is kept as no record: the root as it was before any colour of ours, with no pixmap.
    if (colorref == 0) {
      XDeleteProperty(d_, root_, atom(kColorProperty));
    } else {
      XChangeProperty(d_, root_, atom(kColorProperty), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&value), 1);
    }
    // Behind a wallpaper the colour does not show; it is painted when the wallpaper goes.
    const unsigned long pixmap = cardinal(kRootPixmap(), XA_PIXMAP);
    if (!pixmap || our_wallpaper(pixmap) == "") {
      (void)show_plain();
    } else {
      (void)had_error(d_);
    }
  }

 private:
  bool open() {
    if (d_) return true;
    d_ = XOpenDisplay(nullptr);
    if (!d_) return false;
    watch_errors(d_);
    root_ = DefaultRootWindow(d_);
    return true;
  }
  Atom atom(const char* name) { return XInternAtom(d_, name, False); }
  Atom kRootPixmap() { return atom("_XROOTPMAP_ID"); }

  // A 32-bit property of one item; 0 when it is absent, of another type or the window is gone.
  unsigned long cardinal(Atom property, Atom type, Window w = 0) {
    return x11_first_item(d_, w ? w : root_, property, type).value_or(0);
  }

  std::string text_property(Window w, const char* name) {
    return x11_text(d_, w, atom(name), 4096 * 4);
  }

  std::uint32_t recorded_color() {
    return static_cast<std::uint32_t>(cardinal(atom(kColorProperty), XA_CARDINAL));
  }

  // What `pixmap` shows when it is our root pixmap: the file, or "" for the plain colour.
  std::optional<std::string> our_wallpaper(unsigned long pixmap) {
    const unsigned long owner = cardinal(atom(kOwnerProperty), XA_WINDOW);
    if (!owner || cardinal(atom(kWallpaperPixmapProperty), XA_PIXMAP, owner) != pixmap) {
      return std::nullopt;
    }
    return text_property(owner, kWallpaperProperty);
  }

  // The recorded colour as a root pixmap; with no colour recorded, none and a black root,
  // except under a compositor that would go on painting the pixmap that goes: a black one.
  bool show_plain() {
    const std::uint32_t colorref = recorded_color();
    if (colorref == 0 && !(x11_wm_traits(d_).keeps_root_picture && compositing())) {
      free_old();
      set_root_pixmap(0, 0);
      XSetWindowBackground(d_, root_, pixel_of(0));
      XClearWindow(d_, root_);
      return !had_error(d_);
    }
    return publish("", [&](Display* keep, Pixmap pixmap, GC gc, int w, int h) {
      XSetForeground(keep, gc, pixel_of(colorref));
      XFillRectangle(keep, pixmap, gc, 0, 0, w, h);
      return true;
    });
  }

  // Makes a screen-sized root pixmap that `paint` fills, with the record of `path`, and puts it
  // up in place of the previous one. The plain colour also becomes the root's own background.
  // The size comes from the new connection: the long-lived one never hears of a screen resize.
  template <typename Paint>
  bool publish(const std::string& path, Paint paint) {
    Display* keep = XOpenDisplay(DisplayString(d_));
    if (!keep) return false;
    watch_errors(keep);
    XSetCloseDownMode(keep, RetainPermanent);
    const int screen = DefaultScreen(keep);
    const int w = DisplayWidth(keep, screen), h = DisplayHeight(keep, screen);
    const Pixmap pixmap = XCreatePixmap(keep, root_, w, h, DefaultDepth(keep, screen));
    GC gc = XCreateGC(keep, pixmap, 0, nullptr);
    bool painted = paint(keep, pixmap, gc, w, h);
    XFreeGC(keep, gc);
    const Window record = XCreateWindow(keep, root_, -1, -1, 1, 1, 0, 0, InputOnly,
                                        CopyFromParent, 0, nullptr);
    const unsigned long id = pixmap;
    XChangeProperty(keep, record, XInternAtom(keep, kWallpaperPixmapProperty, False), XA_PIXMAP,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
    XChangeProperty(keep, record, XInternAtom(keep, kWallpaperProperty, False),
                    XInternAtom(keep, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(path.data()),
                    static_cast<int>(path.size()));
    painted = !had_error(keep) && painted;
    if (!painted) XSetCloseDownMode(keep, DestroyAll);
    unwatch_errors(keep);
    XCloseDisplay(keep);
    if (!painted) return false;

    free_old();
    if (path.empty()) {
      XSetWindowBackground(d_, root_, pixel_of(recorded_color()));
    } else {
      XSetWindowBackgroundPixmap(d_, root_, pixmap);
    }
    XClearWindow(d_, root_);
    set_root_pixmap(pixmap, record);
    if (had_error(d_)) {
      XKillClient(d_, pixmap);
      set_root_pixmap(0, 0);
      (void)had_error(d_);
      return false;
    }
    return true;
  }

  // The windows of the desktop type: children of the root, or inside a window manager's frame.
  // Walked under a server grab: a view the manager moves between its frame and the root while
  // the tree is read would be in neither list.
  std::vector<Window> icon_views() {
    // Released however the walk ends (an X error under it is only noted).
    struct ServerGrab {
      Display* d;
      explicit ServerGrab(Display* display) : d(display) { XGrabServer(d); }
      ~ServerGrab() {
        XUngrabServer(d);
        XFlush(d);
      }
      ServerGrab(const ServerGrab&) = delete;
      ServerGrab& operator=(const ServerGrab&) = delete;
    };
    std::vector<Window> found;
    const ServerGrab grab(d_);
    find_desktop_windows(root_, 3, found);
    return found;
  }

  void find_desktop_windows(Window parent, int depth, std::vector<Window>& found) {
    const Atom type = atom("_NET_WM_WINDOW_TYPE");
    const Atom desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    Window root_back = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d_, parent, &root_back, &up, &children, &count) || had_error(d_)) return;
    for (unsigned int i = 0; i < count; ++i) {
      if (cardinal(type, XA_ATOM, children[i]) == desktop) {
        found.push_back(children[i]);
      } else if (depth > 1) {
        find_desktop_windows(children[i], depth - 1, found);
      }
    }
    if (children) XFree(children);
  }

  // A window on top for a moment that shows the root's own background at `width` x `height`
  // from the corner, and its picture. Under a compositor that window would be redirected and
  // show the compositor's image of the root instead (its own tile where no root pixmap is
  // named), and the root's own background is not on screen at all: none then, as when it
  // cannot be read.
  struct ImageFree {
    void operator()(XImage* i) const { XDestroyImage(i); }
  };
  using OwnedImage = std::unique_ptr<XImage, ImageFree>;
  OwnedImage root_image(unsigned width, unsigned height) {
    if (compositing()) return nullptr;
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = ParentRelative;
    attributes.override_redirect = True;
    const Window probe = XCreateWindow(d_, root_, 0, 0, width, height, 0, CopyFromParent,
                                       InputOutput, CopyFromParent,
                                       CWBackPixmap | CWOverrideRedirect, &attributes);
    XMapRaised(d_, probe);
    XClearWindow(d_, probe);
    XSync(d_, False);
    OwnedImage image(XGetImage(d_, probe, 0, 0, width, height, AllPlanes, ZPixmap));
    XDestroyWindow(d_, probe);
    if (had_error(d_)) return nullptr;
    return image;
  }

  // Whether a compositing manager paints the screen.
  bool compositing() {
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d_));
    return XGetSelectionOwner(d_, atom(selection.c_str())) != None;
  }

  // The root's own background as the pixel its top-left corner shows.
  std::optional<unsigned long> root_background() {
    const OwnedImage image = root_image(1, 1);
    if (!image) return std::nullopt;
    return XGetPixel(image.get(), 0, 0);
  }

  // The root's own background when no root pixmap is named: "" for one flat colour (color()
  // reads it), else a copy of its whole picture (a bitmap, a weave); none when it cannot be read.
  std::optional<std::string> root_picture() {
    const int screen = DefaultScreen(d_);
    const auto w = static_cast<unsigned>(DisplayWidth(d_, screen));
    const auto h = static_cast<unsigned>(DisplayHeight(d_, screen));
    // A pattern shows in the corner already (xsetroot's tiles are at most 16 pixels square):
    // only then is the whole screen read.
    const unsigned side = std::min({w, h, 64u});
    const OwnedImage corner = root_image(side, side);
    if (!corner) return std::string();  // no compositor-free view: color() has none either
    const unsigned long first = XGetPixel(corner.get(), 0, 0);
    bool flat = true;
    for (unsigned y = 0; y < side && flat; ++y) {
      for (unsigned x = 0; x < side && flat; ++x) flat = XGetPixel(corner.get(), x, y) == first;
    }
    if (flat) return std::string();
    const OwnedImage whole = root_image(w, h);
    if (!whole) return std::nullopt;
    return save_image(*whole, w, h);
  }

  // A colour as this display's default visual shows it, as the pixel read back.
  unsigned long screen_pixel(unsigned long pixel) {
    const Visual* visual = DefaultVisual(d_, DefaultScreen(d_));
    return pixel & (visual->red_mask | visual->green_mask | visual->blue_mask);
  }

  // One colour channel of a true-colour pixel, scaled to 0-255.
  static std::uint32_t channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    const int shift = __builtin_ctzl(mask);
    const unsigned long most = mask >> shift;
    return static_cast<std::uint32_t>(((pixel & mask) >> shift) * 255 / most);
  }

  std::uint32_t colorref_of(unsigned long pixel) {
    const Visual* visual = DefaultVisual(d_, DefaultScreen(d_));
    return channel(pixel, visual->red_mask) | (channel(pixel, visual->green_mask) << 8) |
           (channel(pixel, visual->blue_mask) << 16);
  }

  enum class Setter { kNone, kOther, kOurs };

  // Who keeps `pixmap` alive. Any program can name any id in the root properties, and
  // XKillClient ends whatever client owns it; a setter that closed in RetainPermanent mode is
  // told from a running program by its windows: none, or only our record.
  Setter setter_of(unsigned long pixmap) {
    Window r = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(d_, pixmap, &r, &x, &y, &w, &h, &border, &depth) || had_error(d_)) {
      return Setter::kNone;
    }
    int n = 0;
    XResType* types = nullptr;
    const bool known = XResQueryClientResources(d_, pixmap, &n, &types) != 0 && !had_error(d_);
    unsigned long windows = 0;
    for (int i = 0; i < n && types; ++i) {
      if (types[i].resource_type == XA_WINDOW) windows += types[i].count;
    }
    if (types) XFree(types);
    if (!known) return Setter::kNone;
    if (windows == 0) return Setter::kOther;
    const unsigned long record = cardinal(atom(kOwnerProperty), XA_WINDOW);
    if (windows == 1 && our_wallpaper(pixmap) && same_client(record, pixmap)) return Setter::kOurs;
    return Setter::kNone;
  }

  bool same_client(unsigned long a, unsigned long b) {
    int n = 0;
    XResClient* clients = nullptr;
    bool same = false;
    if (XResQueryClients(d_, &n, &clients) != 0 && clients) {
      for (int i = 0; i < n; ++i) {
        const unsigned long base = clients[i].resource_base, mask = clients[i].resource_mask;
        if ((a & ~mask) == base) same = (b & ~mask) == base;
      }
    }
    if (clients) XFree(clients);
    (void)had_error(d_);
    return same;
  }

  // The previous wallpaper's pixmap: by the Esetroot convention, that of the setter named in
  // both root properties; ours also when another program named only _XROOTPMAP_ID since.
  void free_old() {
    const unsigned long e = cardinal(atom("ESETROOT_PMAP_ID"), XA_PIXMAP);
    if (!e) return;
    const unsigned long x = cardinal(kRootPixmap(), XA_PIXMAP);
    const Setter setter = setter_of(e);
    if (setter == Setter::kOurs || (setter == Setter::kOther && e == x)) {
      XKillClient(d_, e);
      (void)had_error(d_);
    }
  }

  // Names `pixmap` (none: 0) as the root's, and `record` as the window that tells what it shows.
  void set_root_pixmap(Pixmap pixmap, Window record) {
    const unsigned long values[] = {pixmap, pixmap, record};
    const Atom types[] = {XA_PIXMAP, XA_PIXMAP, XA_WINDOW};
    const char* names[] = {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID", kOwnerProperty};
    for (int i = 0; i < 3; ++i) {
      if (values[i]) {
        XChangeProperty(d_, root_, atom(names[i]), types[i], 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&values[i]), 1);
      } else {
        XDeleteProperty(d_, root_, atom(names[i]));
      }
    }
  }

  // The size of a pixmap that could be a wallpaper; none when it is gone or larger than one
  // could be set back (any program can name any pixmap).
  std::optional<std::pair<unsigned, unsigned>> pixmap_size(unsigned long pixmap) {
    Window r = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(d_, pixmap, &r, &x, &y, &w, &h, &border, &depth) || had_error(d_)) {
      return std::nullopt;
    }
    if (w > kMaxWallpaperSide || h > kMaxWallpaperSide) return std::nullopt;
    return std::pair{w, h};
  }

  // A copy of another program's wallpaper; none when it cannot be made.
  std::optional<std::string> save_pixmap(unsigned long pixmap) {
    const auto shape = pixmap_size(pixmap);
    if (!shape) return std::nullopt;
    const auto [w, h] = *shape;
    OwnedImage image(XGetImage(d_, pixmap, 0, 0, w, h, AllPlanes, ZPixmap));
    if (had_error(d_) || !image) return std::nullopt;
    return save_image(*image, w, h);
  }

  // The image as the JPEG copy in the data folder; none for a pixel format other than 32 bits
  // (another depth) or when the file cannot be written.
  std::optional<std::string> save_image(const XImage& image, unsigned w, unsigned h) {
    if (image.bits_per_pixel != 32) return std::nullopt;
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
    if (!tj) return std::nullopt;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj.get(), reinterpret_cast<unsigned char*>(image.data),
                               static_cast<int>(w), image.bytes_per_line, static_cast<int>(h),
                               TJPF_BGRX, &out, &size, TJSAMP_444, 95, 0);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> jpeg(out, tjFree);
    if (rc != 0) return std::nullopt;
    const auto path = data_folder_ / "wallpaper-before-focus.jpg";
    if (!write_file_replacing(path, std::string_view(reinterpret_cast<const char*>(out), size))) {
      return std::nullopt;
    }
    return path.string();
  }

  // Decodes a JPEG and scales it to the screen (nearest pixel), as BGRX.
  static bool decode_scaled(const std::string& jpeg, int sw, int sh,
                            std::vector<unsigned char>& screen) {
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
    if (!tj || sw < 1 || sh < 1) return false;
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(tj.get(), data, jpeg.size(), &w, &h, &subsampling, &colorspace) != 0 ||
        w < 1 || h < 1 || w > int{kMaxWallpaperSide} || h > int{kMaxWallpaperSide}) {
      return false;
    }
    std::vector<unsigned char> image(std::size_t(w) * h * 4);
    if (tjDecompress2(tj.get(), data, jpeg.size(), image.data(), w, 0, h, TJPF_BGRX, 0) != 0) {
      return false;
    }
    screen.assign(std::size_t(sw) * sh * 4, 0);
    for (int y = 0; y < sh; ++y) {
      const int sy = static_cast<int>(std::int64_t(y) * h / sh);
      for (int x = 0; x < sw; ++x) {
        const int sx = static_cast<int>(std::int64_t(x) * w / sw);
        const unsigned char* from = &image[(std::size_t(sy) * w + sx) * 4];
        std::copy(from, from + 4, &screen[(std::size_t(y) * sw + x) * 4]);
      }
    }
    return true;
  }

  std::filesystem::path data_folder_;
  std::mutex mutex_;
  Display* d_ = nullptr;
  Window root_ = 0;
};

// The root's background, or the person's background settings where the running manager paints
// the desktop from those, asked again on every call.
class ChosenBackground final : public Background {
 public:
  explicit ChosenBackground(std::filesystem::path data_folder)
      : data_folder_(data_folder), root_(std::move(data_folder)) {}
  ~ChosenBackground() override {
    if (!d_) return;
    unwatch_errors(d_);
    XCloseDisplay(d_);
  }

  IconView icons() override { return root_.icons(); }
  void hide_icons() override { root_.hide_icons(); }
  void show_icons() override { root_.show_icons(); }
  std::optional<std::string> current_wallpaper() override {
    return on([](Background& b) { return b.current_wallpaper(); });
  }
  bool shows_wallpaper() override {
    return on([](Background& b) { return b.shows_wallpaper(); });
  }
  bool shows_own(const std::string& path) override {
    return on([&](Background& b) { return b.shows_own(path); });
  }
  bool set_wallpaper(const std::string& path) override {
    return on([&](Background& b) { return b.set_wallpaper(path); });
  }
  std::uint32_t color() override {
    return on([](Background& b) { return b.color(); });
  }
  void set_color(std::uint32_t colorref) override {
    on([&](Background& b) { b.set_color(colorref); });
  }

 private:
  template <typename Call>
  std::invoke_result_t<Call, Background&> on(Call call) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!d_ && (d_ = XOpenDisplay(nullptr))) watch_errors(d_);
    if (d_ && x11_wm_traits(d_).settings_background) {
      if (!settings_tried_) {
        settings_tried_ = true;
        if (auto keys = make_gsettings_background_keys()) {
          settings_ = make_gnome_background(std::move(keys), data_folder_, root_);
        }
      }
      if (settings_) return call(*settings_);
    }
    return call(root_);
  }

  std::filesystem::path data_folder_;
  X11Background root_;
  std::mutex mutex_;
  Display* d_ = nullptr;  // only for the manager's traits
  bool settings_tried_ = false;
  std::unique_ptr<Background> settings_;
};

}  // namespace

std::unique_ptr<Background> make_x11_background(std::filesystem::path data_folder) {
  return std::make_unique<ChosenBackground>(std::move(data_folder));
}

}  // namespace velq::platform
