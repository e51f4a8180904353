#include "framework/app_windows.h"

#include "base/json.h"
#include "framework/app.h"

namespace velq::framework {
namespace {

std::optional<Rgba> parse_colour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  const auto byte = [&](std::size_t at) {
    return static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16));
  };
  return Rgba{byte(1), byte(3), byte(5), 255};
}

std::optional<Monitor> to_monitor(const std::optional<NamedMonitor>& m) {
  if (!m) return std::nullopt;
  return m->monitor;
}

// The payload as it was written, so records keep their own key order; null when it is not JSON.
std::string checked_json(const std::string& text) {
  return parse_json(text) ? text : std::string("null");
}

// The framework knows a window from its creation (before the main thread built it) until it is
// destroyed; a destroyed window is none, so the next creation makes a new one.
class WindowsByLabel final : public AppWindows {
 public:
  explicit WindowsByLabel(App& app) : app_(app) {}

  bool exists(std::string_view label) override { return app_.window(label) != nullptr; }
  std::vector<std::string> labels() override { return app_.window_labels(); }

  Result<void> create(const WindowSpec& spec) override {
    if (!app_.is_main_thread()) {
      Result<void> result = unexpected(std::string("the application has ended"));
      app_.run_on_main([&] { result = create(spec); });
      return result;
    }
    WindowOptions o;
    o.label = spec.label;
    o.page = spec.page;
    o.title = spec.title;
    o.width = spec.width;
    o.height = spec.height;
    if (spec.min_width > 0) o.min_width = spec.min_width;
    if (spec.min_height > 0) o.min_height = spec.min_height;
    o.decorations = false;  // the hub's page draws its own title bar; overlays have none
    o.resizable = !spec.overlay;
    o.transparent = spec.overlay;
    o.background = parse_colour(spec.background);
    o.always_on_top = spec.overlay;
    o.skip_taskbar = spec.overlay;
    o.focusable = spec.focusable;
    o.focus_on_show = spec.focusable;
    o.visible_on_all_desktops = spec.all_desktops;
    o.unmanaged = spec.unmanaged;
    o.visible = spec.visible;
    if (!spec.init_script.empty()) o.init_scripts.push_back({spec.init_script, true});
    o.on_navigation = spec.on_navigation;
    if (spec.on_page_load) {
      o.on_page_load = [hook = spec.on_page_load](PageLoad, const std::string& url) { hook(url); };
    }
    auto built = app_.create_window(std::move(o));
    if (!built) return unexpected(built.error());
    if (spec.on_close_request) (*built)->on_close_requested(spec.on_close_request);
    return {};
  }

  Result<void> set_click_through(std::string_view label, bool on) override {
    auto w = app_.window(label);
    if (!w) return unexpected("no window `" + std::string(label) + "`");
    w->set_click_through(on);
    return {};
  }
  void show(std::string_view label) override {
    if (auto w = app_.window(label)) w->show();
  }
  void set_decorated(std::string_view label, bool on) override {
    if (auto w = app_.window(label)) w->set_decorated(on);
  }
  void hide(std::string_view label) override {
    if (auto w = app_.window(label)) w->hide();
  }
  void unminimize(std::string_view label) override {
    if (auto w = app_.window(label)) w->unminimize();
  }
  void set_focus(std::string_view label) override {
    if (auto w = app_.window(label)) w->set_focus();
  }
  std::optional<bool> is_visible(std::string_view label) override {
    auto w = app_.window(label);
    return w ? w->is_visible() : std::nullopt;
  }
  void set_size(std::string_view label, std::uint32_t width, std::uint32_t height) override {
    if (auto w = app_.window(label)) w->set_size({width, height});
  }
  void set_position(std::string_view label, std::int32_t x, std::int32_t y) override {
    if (auto w = app_.window(label)) w->set_position({x, y});
  }
  std::optional<Point> outer_position(std::string_view label) override {
    auto w = app_.window(label);
    return w ? w->outer_position() : std::nullopt;
  }
  std::optional<Point> inner_position(std::string_view label) override {
    auto w = app_.window(label);
    return w ? w->inner_position() : std::nullopt;
  }
  std::optional<platform::WindowId> native_window(std::string_view label) override {
    auto w = app_.window(label);
    return w ? w->native_id() : std::nullopt;
  }
  std::optional<std::string> url(std::string_view label) override {
    auto w = app_.window(label);
    return w ? w->url() : std::nullopt;
  }
  void navigate(std::string_view label, const std::string& url) override {
    if (auto w = app_.window(label)) w->navigate(url);
  }
  void eval(std::string_view label, const std::string& script) override {
    if (auto w = app_.window(label)) w->eval(script);
  }
  void emit_to(std::string_view label, std::string_view event,
               const std::string& payload_json) override {
    app_.emit_to_text(std::string(label), std::string(event), checked_json(payload_json));
  }
  void emit_all(std::string_view event, const std::string& payload_json) override {
    app_.emit_text(std::string(event), checked_json(payload_json));
  }
  std::optional<Point> cursor_position() override { return app_.cursor_position(); }
  std::optional<Monitor> monitor_at(Point point) override {
    return to_monitor(app_.monitor_from_point(point.x, point.y));
  }
  std::optional<Monitor> primary_monitor() override { return to_monitor(app_.primary_monitor()); }
  void follow_monitors(std::function<std::vector<Monitor>()> work_areas,
                       std::function<void()> changed) override {
    app_.follow_monitors(std::move(work_areas), std::move(changed));
  }

 private:
  App& app_;
};

}  // namespace

std::unique_ptr<AppWindows> windows_by_label(App& app) {
  return std::make_unique<WindowsByLabel>(app);
}

}  // namespace velq::framework
