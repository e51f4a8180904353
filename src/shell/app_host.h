// The shell's port to the web-view application: windows by label, monitors, the pointer,
// events, tasks, the tray, start at login and the folder picker. The real one sits on the
// framework; tests use a fake. No GTK here.
//
// Window requests never report failure to the shell's callers (a failed request is ignored);
// only creation and click-through, which the setup routine checks, answer errors.
// Thread: any, unless a method says otherwise; requests from other threads are posted to the
// main loop in order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "desktop/desktop.h"

namespace velq::shell {

using desktop::NativeWindow;

// A monitor's work area in physical pixels and its scale factor (1.0 at 96 dpi).
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};

struct PointF {
  double x = 0;
  double y = 0;
};

struct PointI {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// How a window is built. Sizes are the inner size in logical pixels.
struct WindowSpec {
  std::string label;
  std::string page;   // an embedded page ("bar.html")
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;   // 0: none
  double min_height = 0;
  bool visible = false;
  // Transparent window and web view, no decorations or shadow, always on top, no taskbar entry,
  // not resizable by the user.
  bool overlay = false;
  bool focusable = true;      // false: never focused when shown, web view not focused either
  bool all_desktops = false;  // shown on every virtual desktop by the window's own flag
  std::string background;     // "#RRGGBB" opaque background of window and web view, or empty
  std::string init_script;    // run at document start in the main frame only, or empty
  // Hooks (main thread): every page-load event's URL; every top-level navigation (false refuses
  // it); a close request (true cancels the close).
  std::function<void(const std::string& url)> on_page_load;
  std::function<bool(const std::string& url)> on_navigation;
  std::function<bool()> on_close_request;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<std::pair<std::string, std::string>> items;  // (id, text)
  std::function<void(const std::string& id)> on_menu;      // main thread
  std::function<void()> on_left_click;  // main thread: a left-button release on the icon
};

class AppHost {
 public:
  virtual ~AppHost() = default;

  virtual bool window_exists(std::string_view label) = 0;
  // Main thread for the windows of the setup routine; any thread otherwise (the request is run
  // on the main thread and waited for).
  virtual Result<void> create_window(const WindowSpec& spec) = 0;
  virtual Result<void> set_click_through(std::string_view label, bool on) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void set_focus(std::string_view label) = 0;
  virtual std::optional<bool> is_visible(std::string_view label) = 0;
  // Physical pixels; the inner size, and the outer (frame) corner.
  virtual void set_size(std::string_view label, std::uint32_t width, std::uint32_t height) = 0;
  virtual void set_outer_position(std::string_view label, std::int32_t x, std::int32_t y) = 0;
  virtual std::optional<PointI> outer_position(std::string_view label) = 0;
  virtual std::optional<PointI> inner_position(std::string_view label) = 0;
  virtual std::optional<NativeWindow> native_window(std::string_view label) = 0;
  // The committed address of the window's web view.
  virtual std::optional<std::string> current_url(std::string_view label) = 0;
  virtual void navigate(std::string_view label, const std::string& url) = 0;
  virtual void eval(std::string_view label, const std::string& script) = 0;

  // Events with a compact JSON payload text, to one window's pages or to every page.
  virtual void emit_to(std::string_view label, std::string_view event,
                       const std::string& payload_json) = 0;
  virtual void emit_all(std::string_view event, const std::string& payload_json) = 0;

  // Physical pixels.
  virtual std::optional<PointF> cursor_position() = 0;
  virtual std::optional<Monitor> monitor_at(PointF point) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;

  // Runs `task` on a worker thread of the async runtime (a blocking one may wait there).
  virtual void spawn(std::function<void()> task) = 0;
  // Starts an ordinary thread that is never joined.
  virtual void start_thread(std::function<void()> body) = 0;

  virtual bool has_default_icon() = 0;
  virtual Result<void> create_tray(const TraySpec& spec) = 0;
  virtual Result<void> enable_autostart() = 0;
  // Worker thread. Opens the folder picker on the main thread and waits for it; none when
  // cancelled.
  virtual std::optional<std::string> pick_folder_dialog(const std::string& title) = 0;
  // Ends the application with `code` after the exit event.
  virtual void exit(int code) = 0;
};

}  // namespace velq::shell
