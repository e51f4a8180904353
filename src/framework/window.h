// Windows of the application: each a top-level window with one web view, known by its label.
// No GTK or WebKit header here; the real windows live in the framework's GTK back end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"

namespace velq::framework {

// Physical pixels (logical pixels times the integer scale factor); positions are base's Point.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// One monitor as GDK reports it: its whole area and its work area (without docks and panels) in
// physical pixels, and its scale (an integer on X11, GDK_SCALE; pages see it as
// devicePixelRatio).
struct NamedMonitor {
  std::string name;
  Monitor monitor;
  bool primary = false;
};

// An initialisation script: runs in the page's own world before the page's first script, on
// every page the window loads.
struct InitScript {
  std::string source;
  bool main_frame_only = true;  // false: also in every frame
};

// A colour with alpha, 0..255 each.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

enum class PageLoad { kStarted, kCommitted, kFinished };

// Everything a window is created with. Sizes are logical pixels (before the scale factor).
struct WindowOptions {
  std::string label;
  // An embedded page ("index.html", "/bar.html") served at the local origin, or a full address
  // ("https://...", "velq://app/x.html").
  std::string page = "index.html";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;           // undecorated windows stay resizable by the program either way
  bool decorations = true;         // false: no frame or title bar (and no shadow on X11)
  // Transparent window and web view. The window shows only whole fresh snapshots of its page, at
  // most 20 a second while the page moves (SeeThroughRefresh); without a compositing manager it
  // takes the shape of what they draw (SeeThroughShape).
  bool transparent = false;
  std::optional<Rgba> background;  // window and web view background when not transparent
  bool always_on_top = false;
  bool skip_taskbar = false;  // also skips the pager
  bool focusable = true;      // false: never takes keyboard focus
  bool focus_on_show = true;  // false: not focused when shown or created
  bool visible_on_all_desktops = false;
  // Placed and stacked by the application alone (override-redirect): no window manager frames,
  // moves, constrains or stacks it, so it stays exactly where it is put, also past the screen's
  // edges, on every virtual desktop. Kept above the managed windows with always_on_top.
  bool unmanaged = false;
  bool click_through = false;  // every pointer event passes to the windows below
  bool visible = true;
  std::vector<InitScript> init_scripts;
  // Main thread. Every main-frame navigation of the window, with its target address; false
  // refuses it (the page stays where it was).
  std::function<bool(const std::string& url)> on_navigation;
  // Main thread. Start, commit and finish of each main-frame load, with the page's address.
  std::function<void(PageLoad, const std::string& url)> on_page_load;
};

// A window of the application. Handles stay valid after the window is gone; then every request
// is ignored and every query answers none.
//
// Threads: requests may be made from any thread. On the main thread they act at once; from any
// other thread they are posted to the main thread in order, never waited for. Requests never
// report failure (a failed request is ignored). Queries may be made from any thread: on the main
// thread they read the window itself, elsewhere the copy the main thread keeps of its state.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  // At an integer scale above 1, sizes and positions go to the nearest multiple of the scale.
  virtual void set_size(PhysicalSize inner) = 0;          // the client area's size
  virtual void set_position(Point outer) = 0;  // the frame's top-left corner
  virtual void set_click_through(bool on) = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void set_decorated(bool on) = 0;  // the window manager's frame and title bar
  virtual void set_visible_on_all_desktops(bool on) = 0;
  // Runs `script` in the page's main frame (the page's own world); its result is dropped.
  virtual void eval(std::string script) = 0;
  // Loads `url` (an address or an embedded page as in WindowOptions::page).
  virtual void navigate(std::string url) = 0;
  // Asks the window to close, as the system's close button does: the close hook may cancel it.
  virtual void close() = 0;
  // Closes the window without asking the hook.
  virtual void destroy() = 0;

  virtual std::optional<Point> outer_position() const = 0;
  virtual std::optional<Point> inner_position() const = 0;  // client area's corner
  virtual std::optional<PhysicalSize> outer_size() const = 0;
  virtual std::optional<PhysicalSize> inner_size() const = 0;
  virtual std::optional<bool> is_visible() const = 0;
  virtual std::optional<bool> is_minimized() const = 0;
  virtual double scale_factor() const = 0;
  // The address of the page the web view shows now (the committed one once a load commits).
  virtual std::optional<std::string> url() const = 0;
  // The X window id of the top-level window; none before the window is realised or once gone.
  virtual std::optional<std::uint64_t> native_id() const = 0;

  // Main thread. Called on each close request (system close, Alt+F4, the page's close command);
  // answer true to cancel the close. Without a hook the window closes.
  virtual void on_close_requested(std::function<bool()> hook) = 0;
};

}  // namespace velq::framework
