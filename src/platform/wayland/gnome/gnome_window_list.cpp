// The window list of a GNOME Wayland session: XWayland's windows through the X11 list, the
// native ones through our Shell extension (ids with kNativeBit), in the shell's stacking order.
#include <algorithm>
#include <unordered_set>

#include "platform/wayland/gnome/gnome_backends.h"

namespace velq::platform::gnome {
namespace {

class GnomeWindowList final : public WindowList {
 public:
  GnomeWindowList(std::unique_ptr<WindowList> x11, std::shared_ptr<ShellService> shell)
      : x11_(std::move(x11)), shell_(std::move(shell)) {}

  std::vector<WindowId> windows() override {
    auto listed = shell_windows(*shell_);
    if (!listed) return x11_->windows();
    return merged_ids(*listed, x11_->windows());
  }

  WindowSnapshot snapshot() override {
    auto listed = shell_windows(*shell_);
    WindowSnapshot x = x11_->snapshot();
    if (!listed) {
      x.unavailable = kNotLoaded;
      return x;
    }
    const auto monitors = x11_->monitor_areas();
    WindowSnapshot out;
    for (const auto id : merged_ids(*listed, ids_of(x))) {
      if (is_native(id)) {
        const auto it = std::find_if(listed->begin(), listed->end(),
                                     [&](const ShellWindow& w) { return w.id == shell_id(id); });
        out.windows.push_back(facts(*it, monitors));
      } else {
        const auto it = std::find_if(x.windows.begin(), x.windows.end(),
                                     [&](const WindowFacts& f) { return f.id == id; });
        out.windows.push_back(*it);
      }
    }
    out.foreground = focus_of(*listed, x.foreground);
    return out;
  }

  WindowId foreground() override {
    auto listed = shell_windows(*shell_);
    if (!listed) return x11_->foreground();
    return focus_of(*listed, 0);
  }

  WindowState state(WindowId window) override {
    if (!is_native(window)) return x11_->state(window);
    const auto w = native(window);
    return w ? state_of(*w) : WindowState{};
  }
  std::uint32_t pid(WindowId window) override {
    if (!is_native(window)) return x11_->pid(window);
    const auto w = native(window);
    return w ? w->pid : 0;
  }
  std::string title(WindowId window) override {
    if (!is_native(window)) return x11_->title(window);
    const auto w = native(window);
    return w ? w->title : std::string();
  }
  std::vector<std::string> class_names(WindowId window) override {
    if (!is_native(window)) return x11_->class_names(window);
    const auto w = native(window);
    if (!w) return {};
    return {w->wm_class_instance.empty() ? w->wm_class : w->wm_class_instance, w->wm_class};
  }
  std::string role(WindowId window) override {
    return is_native(window) ? std::string() : x11_->role(window);
  }
  Rect frame_rect(WindowId window) override {
    if (!is_native(window)) return x11_->frame_rect(window);
    const auto w = native(window);
    return w ? w->frame : Rect{};
  }
  Rect client_rect(WindowId window) override {
    return is_native(window) ? frame_rect(window) : x11_->client_rect(window);
  }
  Rect monitor_rect(WindowId window) override {
    if (!is_native(window)) return x11_->monitor_rect(window);
    const auto w = native(window);
    return w ? nearest_monitor(x11_->monitor_areas(), w->frame).area : Rect{};
  }
  Rect work_area(WindowId window) override {
    if (!is_native(window)) return x11_->work_area(window);
    const auto w = native(window);
    return w ? nearest_monitor(x11_->monitor_areas(), w->frame).work : Rect{};
  }
  std::vector<Monitor> monitor_areas() override { return x11_->monitor_areas(); }

  WindowId window_under_pointer() override {
    auto text = shell_->text("Pointer");
    if (!text) return x11_->window_under_pointer();
    auto pointer = parse_pointer(*text);
    if (!pointer || !pointer->window) return 0;
    return list_id(*pointer->window);
  }
  double scale() override { return x11_->scale(); }
  std::string process_image(std::uint32_t pid) override { return x11_->process_image(pid); }
  std::uint32_t own_pid() override { return x11_->own_pid(); }
  WindowId focus_within(WindowId window) override {
    if (!is_native(window)) return x11_->focus_within(window);
    const auto w = native(window);
    return w && w->focus ? window : 0;
  }
  std::uint32_t idle_ms() override { return x11_->idle_ms(); }
  WindowManagerTraits window_manager() override { return x11_->window_manager(); }

  void activate(WindowId window) override {
    if (is_native(window)) {
      shell_->window(shell_id(window), "activate");
    } else if (!shell_->window(shell_of_x11(window), "activate")) {
      x11_->activate(window);
    }
  }
  void minimize(WindowId window) override { act(window, "minimize", &WindowList::minimize); }
  void maximize(WindowId window) override { act(window, "maximize", &WindowList::maximize); }
  void restore(WindowId window) override { act(window, "restore", &WindowList::restore); }
  void move_resize(WindowId window, int x, int y, int width, int height) override {
    if (!is_native(window)) return x11_->move_resize(window, x, y, width, height);
    shell_->move_resize(shell_id(window), {x, y, width, height});
  }
  int move(WindowId window, int x, int y) override {
    if (!is_native(window)) return x11_->move(window, x, y);
    const auto w = native(window);
    if (!w) return 1;
    return shell_->move_resize(w->id, {x, y, w->frame.width, w->frame.height}) ? 0 : 1;
  }
  bool close(WindowId window) override {
    if (!is_native(window)) return x11_->close(window);
    const auto w = native(window);
    return w && w->closable && shell_->window(w->id, "close");
  }
  void ping(WindowId window, std::chrono::milliseconds timeout) override {
    if (!is_native(window)) x11_->ping(window, timeout);
  }

 private:
  using Action = void (WindowList::*)(WindowId);
  void act(WindowId window, const char* action, Action x11_action) {
    if (is_native(window)) {
      shell_->window(shell_id(window), action);
    } else {
      (x11_.get()->*x11_action)(window);
    }
  }

  std::optional<ShellWindow> native(WindowId window) {
    auto listed = shell_windows(*shell_);
    if (!listed) return std::nullopt;
    for (auto& w : *listed) {
      if (w.wayland && w.id == shell_id(window)) return std::move(w);
    }
    return std::nullopt;
  }

  // The shell's id of an XWayland window; 0 when the shell does not list it.
  std::uint64_t shell_of_x11(WindowId window) {
    auto listed = shell_windows(*shell_);
    if (!listed) return 0;
    for (const auto& w : *listed) {
      if (!w.wayland && w.xid == window) return w.id;
    }
    return 0;
  }

  static std::vector<WindowId> ids_of(const WindowSnapshot& s) {
    std::vector<WindowId> ids;
    for (const auto& f : s.windows) ids.push_back(f.id);
    return ids;
  }

  static WindowFacts facts(const ShellWindow& w, const std::vector<Monitor>& monitors) {
    WindowFacts f;
    f.id = w.id | kNativeBit;
    f.state = state_of(w);
    f.pid = w.pid;
    f.title = w.title.substr(0, 4096);
    f.frame = w.frame;
    f.client = w.frame;
    f.monitor = nearest_monitor(monitors, w.frame).area;
    return f;
  }

  static Monitor nearest_monitor(const std::vector<Monitor>& monitors, Rect frame) {
    if (monitors.empty()) return {};
    const auto cx = std::int64_t{frame.x} + frame.width / 2;
    const auto cy = std::int64_t{frame.y} + frame.height / 2;
    const auto distance = [&](const Monitor& m) {
      const auto dx = std::max<std::int64_t>({m.area.x - cx, 0, cx - (m.area.x + m.area.width - 1)});
      const auto dy = std::max<std::int64_t>({m.area.y - cy, 0, cy - (m.area.y + m.area.height - 1)});
      return dx * dx + dy * dy;
    };
    return *std::min_element(monitors.begin(), monitors.end(), [&](const auto& a, const auto& b) {
      return distance(a) < distance(b);
    });
  }

  static WindowId list_id(const ShellWindow& w) { return w.wayland ? (w.id | kNativeBit) : w.xid; }

  static WindowId focus_of(const std::vector<ShellWindow>& listed, WindowId fallback) {
    for (const auto& w : listed) {
      if (w.focus) return w.minimized ? 0 : list_id(w);
    }
    return fallback;
  }

  // The shell's stacking order: native windows where it puts them, XWayland's among them as the
  // X11 list has them; any X11 window the shell does not list (yet) after them.
  static std::vector<WindowId> merged_ids(const std::vector<ShellWindow>& listed,
                                          const std::vector<WindowId>& x11) {
    const std::unordered_set<WindowId> known(x11.begin(), x11.end());
    std::unordered_set<WindowId> placed;
    std::vector<WindowId> out;
    for (const auto& w : listed) {
      if (w.wayland) {
        if (w.normal || w.transient) out.push_back(w.id | kNativeBit);
      } else if (known.count(w.xid) && placed.insert(w.xid).second) {
        out.push_back(w.xid);
      }
    }
    for (const auto id : x11) {
      if (!placed.count(id)) out.push_back(id);
    }
    return out;
  }

  std::unique_ptr<WindowList> x11_;
  std::shared_ptr<ShellService> shell_;
};

}  // namespace

WindowState state_of(const ShellWindow& w) {
  WindowState s;
  s.exists = true;
  s.owned = w.transient;
  s.tool = !w.normal || w.skip_taskbar;
  s.other_desktop = w.other_workspace;
  s.minimized = w.minimized;
  s.maximized = w.maximized;
  s.full_screen = w.fullscreen;
  s.ewmh = true;
  s.decorated = w.decorated;
  s.closable = w.closable;
  return s;
}

std::unique_ptr<WindowList> make_gnome_window_list(std::unique_ptr<WindowList> x11,
                                                   std::shared_ptr<ShellService> shell) {
  return std::make_unique<GnomeWindowList>(std::move(x11), std::move(shell));
}

}  // namespace velq::platform::gnome
