#include "platform/wayland/wlroots/sway_window_list.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wayland/wlroots/sway_ipc.h"

namespace velq::platform {
namespace {

WindowId id_of(const SwayWindow& w) { return sway_window_id(w); }

class SwayWindowList final : public WindowList {
 public:
  explicit SwayWindowList(std::unique_ptr<WindowList> x11) : x11_(std::move(x11)) {}

  std::vector<WindowId> windows() override {
    std::vector<WindowId> out;
    for (const SwayWindow& w : read()) out.push_back(id_of(w));
    return out;
  }

  WindowSnapshot snapshot() override {
    WindowSnapshot out;
    for (const SwayWindow& w : read()) {
      out.windows.push_back({id_of(w), state_of(w), w.pid, w.title, w.frame, w.client, w.output});
      if (w.focused) out.foreground = id_of(w);
    }
    return out;
  }

  WindowId foreground() override {
    for (const SwayWindow& w : read()) {
      if (w.focused && !w.scratchpad) return id_of(w);
    }
    return 0;
  }

  WindowState state(WindowId window) override {
    auto w = find(window);
    return w ? state_of(*w) : WindowState{};
  }

  std::uint32_t pid(WindowId window) override {
    auto w = find(window);
    return w ? w->pid : 0;
  }

  std::string title(WindowId window) override {
    auto w = find(window);
    return w ? w->title : std::string();
  }

  std::vector<std::string> class_names(WindowId window) override {
    auto w = find(window);
    if (!w) return {};
    if (!w->x11_window) return {w->app_id, w->app_id};
    return {w->x11_instance, w->x11_class};
  }

  std::string role(WindowId window) override {
    auto w = find(window);
    return w ? w->x11_role : std::string();
  }

  Rect frame_rect(WindowId window) override {
    auto w = find(window);
    return w ? w->frame : Rect{};
  }

  Rect client_rect(WindowId window) override {
    auto w = find(window);
    return w ? w->client : Rect{};
  }

  Rect monitor_rect(WindowId window) override {
    auto w = find(window);
    return w ? w->output : Rect{};
  }

  Rect work_area(WindowId window) override {
    auto w = find(window);
    return w ? w->work : Rect{};
  }

  std::vector<Monitor> monitor_areas() override {
    std::vector<Monitor> out;
    std::lock_guard<std::mutex> hold(mutex_);
    auto outputs = ipc_.request(SwayMessage::kOutputs);
    auto workspaces = ipc_.request(SwayMessage::kWorkspaces);
    if (!outputs || !outputs->is_array()) return out;
    const auto shown =
        workspaces ? parse_sway_workspaces(*workspaces) : std::vector<SwayWorkspace>{};
    for (const Json& o : *outputs) {
      if (!o.is_object() || !o.value("active", false)) continue;
      const Json& r = o.contains("rect") && o["rect"].is_object() ? o["rect"] : Json::object();
      auto get = [&](const char* k) {
        return r.contains(k) && r[k].is_number_integer() ? r[k].get<std::int32_t>() : 0;
      };
      Monitor m;
      m.area = {get("x"), get("y"), get("width"), get("height")};
      m.work = m.area;
      const std::string name =
          o.contains("name") && o["name"].is_string() ? o["name"].get<std::string>() : "";
      for (const SwayWorkspace& ws : shown) {
        if (ws.visible && ws.output == name) m.work = ws.rect;
      }
      out.push_back(m);
    }
    return out;
  }

  // wlroots tells no client where the pointer is.
  WindowId window_under_pointer() override { return 0; }
  double scale() override { return x11_->scale(); }
  std::string process_image(std::uint32_t pid) override { return x11_->process_image(pid); }
  std::uint32_t own_pid() override { return x11_->own_pid(); }

  WindowId focus_within(WindowId window) override { return foreground() == window ? window : 0; }

  std::uint32_t idle_ms() override { return x11_->idle_ms(); }

  WindowManagerTraits window_manager() override {
    WindowManagerTraits t;
    std::lock_guard<std::mutex> hold(mutex_);
    if (!ipc_.request(SwayMessage::kVersion)) return t;
    t.running = true;
    t.name = "sway";
    t.frame_extents = true;
    t.tiling = true;
    return t;
  }

  void activate(WindowId window) override {
    run(window, "scratchpad show, floating disable", true);
    run(window, "focus");
  }
  void minimize(WindowId window) override { run(window, "move scratchpad"); }

  // Floated over the whole workspace.
  void maximize(WindowId window) override {
    auto w = find(window);
    if (!w) return;
    move_resize(window, w->work.x, w->work.y, w->work.width, w->work.height);
  }

  // A maximised floating window keeps floating at two thirds of the workspace, centred.
  void restore(WindowId window) override {
    run(window, "fullscreen disable");
    run(window, "scratchpad show, floating disable", true);
    auto w = find(window);
    if (!w || !w->floating || !(w->frame == w->work)) return;
    const int width = w->work.width * 2 / 3, height = w->work.height * 2 / 3;
    move_resize(window, w->work.x + (w->work.width - width) / 2,
                w->work.y + (w->work.height - height) / 2, width, height);
  }

  // A floating container's position and size are its frame's (title bar and borders within).
  // Floating, size and place go in one command, so sway sends the window one configure: a
  // configure of the floating size alone, committed late, would overwrite the size asked for.
  // A window may still commit a size it was sent before (a tiled one): the command is sent
  // again (three sends in all) until the frame shows it.
  void move_resize(WindowId window, int x, int y, int width, int height) override {
    const Rect wanted{x, y, std::max(1, width), std::max(1, height)};
    const std::string command = "floating enable, resize set width " +
                                std::to_string(wanted.width) + " px height " +
                                std::to_string(wanted.height) + " px, move position " +
                                std::to_string(x) + " px " + std::to_string(y) + " px";
    for (int send = 0; send < 3; ++send) {
      if (!run(window, command)) return;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (std::chrono::steady_clock::now() < deadline) {
        auto w = find(window);
        if (!w) return;
        if (w->frame == wanted) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
  }

  // A tiled window keeps its place in the layout: 1.
  int move(WindowId window, int x, int y) override {
    auto w = find(window);
    if (!w || !w->floating) return 1;
    return run(window, "move position " + std::to_string(x) + " px " + std::to_string(y) + " px")
               ? 0
               : 1;
  }

  bool close(WindowId window) override { return run(window, "kill"); }

  void ping(WindowId window, std::chrono::milliseconds timeout) override {
    if (!(window & kSwayNativeWindow)) x11_->ping(window, timeout);
  }

 private:
  std::vector<SwayWindow> read() {
    std::lock_guard<std::mutex> hold(mutex_);
    auto tree = ipc_.request(SwayMessage::kTree);
    if (!tree) return {};
    return parse_sway_tree(*tree);
  }

  std::optional<SwayWindow> find(WindowId window) {
    for (SwayWindow& w : read()) {
      if (id_of(w) == window) return std::move(w);
    }
    return std::nullopt;
  }

  static WindowState state_of(const SwayWindow& w) {
    WindowState s;
    s.exists = true;
    s.other_desktop = !w.visible && !w.scratchpad;
    s.minimized = w.scratchpad;
    s.full_screen = w.full_screen;
    s.maximized = !w.full_screen && w.frame == w.work && w.work.width > 0;
    s.ewmh = true;
    s.decorated = w.decorated;
    s.closable = true;
    return s;
  }

  // Runs `command` on the window's container; false when sway refused it or the window is
  // gone. `only_hidden`: only while the window is in the scratchpad.
  bool run(WindowId window, const std::string& command, bool only_hidden = false) {
    auto w = find(window);
    if (!w || (only_hidden && !w->scratchpad)) return false;
    std::lock_guard<std::mutex> hold(mutex_);
    return ipc_.command("[con_id=" + std::to_string(w->con_id) + "] " + command).has_value();
  }

  std::unique_ptr<WindowList> x11_;
  std::mutex mutex_;
  SwayIpc ipc_;
};

}  // namespace

WindowId sway_window_id(const SwayWindow& w) {
  return w.x11_window ? w.x11_window : kSwayNativeWindow | static_cast<WindowId>(w.con_id);
}

std::unique_ptr<WindowList> make_sway_window_list(std::unique_ptr<WindowList> x11) {
  return std::make_unique<SwayWindowList>(std::move(x11));
}

}  // namespace velq::platform
