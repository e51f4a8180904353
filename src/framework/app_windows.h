// Our own windows, found by label: the one way the shell, the desktop control and the focus
// sessions reach them, their pages, the monitors as GTK sees them and the pointer. The GTK app
// implements it over its windows (App::windows()); tests use a fake. No GTK here.
//
// Thread: any. Requests made off the main thread are posted to it in order and never waited
// for; a request to a missing window is ignored, a query about one answers none. Only creation
// and click-through answer errors.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "base/result.h"
#include "platform/window_list.h"

namespace velq::framework {

// How a window is built. Sizes are the inner size in logical pixels.
struct WindowSpec {
  std::string label;
  std::string page;  // an embedded page ("bar.html")
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;  // 0: none
  double min_height = 0;
  bool visible = false;
  // Transparent window and web view, no decorations or shadow, always on top, no taskbar entry,
  // not resizable by the user.
  bool overlay = false;
  bool focusable = true;      // false: never focused when shown, web view not focused either
  bool all_desktops = false;  // shown on every virtual desktop by the window's own flag
  // No window manager places it (WindowOptions::unmanaged): for an overlay that must lie exactly
  // over another window, wherever that is.
  bool unmanaged = false;
  std::string background;     // "#RRGGBB" opaque background of window and web view, or empty
  std::string init_script;    // run at document start in the main frame only, or empty
  // Hooks (main thread): every page-load event's URL; every top-level navigation (false refuses
  // it); a close request (true cancels the close).
  std::function<void(const std::string& url)> on_page_load;
  std::function<bool(const std::string& url)> on_navigation;
  std::function<bool()> on_close_request;
};

class AppWindows {
 public:
  virtual ~AppWindows() = default;

  virtual bool exists(std::string_view label) = 0;
  virtual std::vector<std::string> labels() = 0;
  // From the main thread built at once; from another thread built on the main thread before
  // this returns, so the caller's next request finds it with its native window. Fails when the
  // label is taken or the loop has ended.
  virtual Result<void> create(const WindowSpec& spec) = 0;
  virtual Result<void> set_click_through(std::string_view label, bool on) = 0;
  virtual void show(std::string_view label) = 0;
  // The window manager's frame and title bar on (true) or off.
  virtual void set_decorated(std::string_view label, bool on) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void set_focus(std::string_view label) = 0;
  virtual std::optional<bool> is_visible(std::string_view label) = 0;
  // Physical pixels: the inner size, and the outer (frame) corner.
  virtual void set_size(std::string_view label, std::uint32_t width, std::uint32_t height) = 0;
  virtual void set_position(std::string_view label, std::int32_t x, std::int32_t y) = 0;
  virtual std::optional<Point> outer_position(std::string_view label) = 0;
  virtual std::optional<Point> inner_position(std::string_view label) = 0;  // the client area's
  virtual std::optional<platform::WindowId> native_window(std::string_view label) = 0;
  // The committed address of the window's web view.
  virtual std::optional<std::string> url(std::string_view label) = 0;
  virtual void navigate(std::string_view label, const std::string& url) = 0;
  // Runs `script` in the page's main frame; its result is dropped.
  virtual void eval(std::string_view label, const std::string& script) = 0;

  // Events to one window's pages or to every page; the payload is JSON text, kept as written
  // (null when it is not JSON).
  virtual void emit_to(std::string_view label, std::string_view event,
                       const std::string& payload_json) = 0;
  virtual void emit_all(std::string_view event, const std::string& payload_json) = 0;

  // Physical pixels: the pointer read from the display, the monitors as the main thread last
  // saw them.
  virtual std::optional<Point> cursor_position() = 0;
  virtual std::optional<Monitor> monitor_at(Point point) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  // Main thread. App::follow_monitors: work areas by the desktop's rule, `changed` after a change.
  virtual void follow_monitors(std::function<std::vector<Monitor>()> work_areas,
                               std::function<void()> changed) = 0;
};

class App;
// The windows of `app` by label. Any thread; `app` outlives it.
std::unique_ptr<AppWindows> windows_by_label(App& app);

// The monitor under the pointer, else the primary one; none when neither is known.
inline std::optional<Monitor> pointer_monitor(AppWindows& windows) {
  if (auto pointer = windows.cursor_position()) {
    if (auto monitor = windows.monitor_at(*pointer)) return monitor;
  }
  return windows.primary_monitor();
}

}  // namespace velq::framework
