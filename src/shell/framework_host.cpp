#include "shell/framework_host.h"

#include "base/workers.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace velq::shell {
namespace {

std::optional<framework::Rgba> parse_colour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  const auto byte = [&](std::size_t at) {
    return static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16));
  };
  return framework::Rgba{byte(1), byte(3), byte(5), 255};
}

Monitor to_monitor(const framework::Monitor& m) {
  return Monitor{m.work_area.position.x, m.work_area.position.y, m.work_area.size.width,
                 m.work_area.size.height, m.scale_factor};
}

std::optional<PointI> to_point(const std::optional<framework::PhysicalPosition>& p) {
  if (!p) return std::nullopt;
  return PointI{p->x, p->y};
}

// The payload as it was written, so records keep their own key order; null when it is not JSON.
std::string checked_json(const std::string& text) {
  return parse_json(text) ? text : std::string("null");
}

// Tasks and threads run on the shared workers, so a call's task does not wait for a thread to
// start. A thread that cannot be started ends the application, as a failed start-up does.
void start_detached(std::function<void()> body) {
  try {
    Workers::shared().run(std::move(body));
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::_Exit(101);
  }
}

}  // namespace

// The framework knows a window from its creation (before the main thread built it) until it is
// destroyed; a destroyed window is none, so the next ensure makes a new one.
std::shared_ptr<framework::Window> FrameworkHost::window(std::string_view label) {
  return app_->window(label);
}

bool FrameworkHost::window_exists(std::string_view label) { return window(label) != nullptr; }

Result<void> FrameworkHost::create_window(const WindowSpec& spec) {
  // From another thread the window is built on the main thread before this returns, so the
  // caller's next request (placement, pinning) finds it with its native window.
  if (!app_->is_main_thread()) {
    Result<void> result = unexpected(std::string("the application has ended"));
    app_->run_on_main([&] { result = create_window(spec); });
    return result;
  }
  framework::WindowOptions o;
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
  o.visible = spec.visible;
  if (!spec.init_script.empty()) o.init_scripts.push_back({spec.init_script, true});
  o.on_navigation = spec.on_navigation;
  if (spec.on_page_load) {
    o.on_page_load = [hook = spec.on_page_load](framework::PageLoad, const std::string& url) {
      hook(url);
    };
  }
  auto built = app_->create_window(std::move(o));
  if (!built) return unexpected(built.error());
  if (spec.on_close_request) (*built)->on_close_requested(spec.on_close_request);
  return {};
}

Result<void> FrameworkHost::set_click_through(std::string_view label, bool on) {
  auto w = window(label);
  if (!w) return unexpected("no window `" + std::string(label) + "`");
  w->set_click_through(on);
  return {};
}

void FrameworkHost::show(std::string_view label) {
  if (auto w = window(label)) w->show();
}
void FrameworkHost::hide(std::string_view label) {
  if (auto w = window(label)) w->hide();
}
void FrameworkHost::unminimize(std::string_view label) {
  if (auto w = window(label)) w->unminimize();
}
void FrameworkHost::set_focus(std::string_view label) {
  if (auto w = window(label)) w->set_focus();
}
std::optional<bool> FrameworkHost::is_visible(std::string_view label) {
  auto w = window(label);
  return w ? w->is_visible() : std::nullopt;
}
void FrameworkHost::set_size(std::string_view label, std::uint32_t width, std::uint32_t height) {
  if (auto w = window(label)) w->set_size({width, height});
}
void FrameworkHost::set_outer_position(std::string_view label, std::int32_t x, std::int32_t y) {
  if (auto w = window(label)) w->set_position({x, y});
}
std::optional<PointI> FrameworkHost::outer_position(std::string_view label) {
  auto w = window(label);
  return w ? to_point(w->outer_position()) : std::nullopt;
}
std::optional<PointI> FrameworkHost::inner_position(std::string_view label) {
  auto w = window(label);
  return w ? to_point(w->inner_position()) : std::nullopt;
}
std::optional<NativeWindow> FrameworkHost::native_window(std::string_view label) {
  auto w = window(label);
  return w ? w->native_id() : std::nullopt;
}
std::optional<std::string> FrameworkHost::current_url(std::string_view label) {
  auto w = window(label);
  return w ? w->url() : std::nullopt;
}
void FrameworkHost::navigate(std::string_view label, const std::string& url) {
  if (auto w = window(label)) w->navigate(url);
}
void FrameworkHost::eval(std::string_view label, const std::string& script) {
  if (auto w = window(label)) w->eval(script);
}
void FrameworkHost::emit_to(std::string_view label, std::string_view event,
                            const std::string& payload_json) {
  app_->emit_to_text(std::string(label), std::string(event), checked_json(payload_json));
}
void FrameworkHost::emit_all(std::string_view event, const std::string& payload_json) {
  app_->emit_text(std::string(event), checked_json(payload_json));
}
std::optional<PointF> FrameworkHost::cursor_position() {
  auto p = app_->cursor_position();
  if (!p) return std::nullopt;
  return PointF{double(p->x), double(p->y)};
}
std::optional<Monitor> FrameworkHost::monitor_at(PointF point) {
  auto m = app_->monitor_from_point(point.x, point.y);
  if (!m) return std::nullopt;
  return to_monitor(*m);
}
std::optional<Monitor> FrameworkHost::primary_monitor() {
  auto m = app_->primary_monitor();
  if (!m) return std::nullopt;
  return to_monitor(*m);
}

// The async runtime's tasks are threads of their own: a task may block (a tool call, the
// folder picker, the sign-in wait) without holding up any other.
void FrameworkHost::spawn(std::function<void()> task) { start_detached(std::move(task)); }
void FrameworkHost::start_thread(std::function<void()> body) { start_detached(std::move(body)); }

bool FrameworkHost::has_default_icon() { return app_->has_default_icon(); }

Result<void> FrameworkHost::create_tray(const TraySpec& spec) {
  framework::TrayOptions o;
  o.id = spec.id;
  o.tooltip = spec.tooltip;
  for (const auto& [id, text] : spec.items) o.items.push_back({id, text});
  o.on_menu = spec.on_menu;
  o.on_left_release = spec.on_left_click;
  return app_->create_tray(std::move(o));
}

Result<void> FrameworkHost::enable_autostart() { return app_->autostart_enable(); }

std::optional<std::string> FrameworkHost::pick_folder_dialog(const std::string& title) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    std::optional<std::string> folder;
  };
  auto wait = std::make_shared<Wait>();
  app_->pick_folder(title, std::nullopt, [wait](std::optional<std::filesystem::path> chosen) {
    std::lock_guard<std::mutex> hold(wait->mutex);
    if (chosen) wait->folder = chosen->string();
    wait->answered = true;
    wait->done.notify_all();
  });
  std::unique_lock<std::mutex> lock(wait->mutex);
  wait->done.wait(lock, [&] { return wait->answered; });
  return wait->folder;
}

void FrameworkHost::exit(int code) { app_->exit(code); }

void FrameworkHost::without_buddy(const std::function<void()>& copy) {
  auto buddy = window("buddy");
  bool was_visible = false;
  if (buddy) {
    app_->run_on_main([&] {
      was_visible = buddy->is_visible().value_or(false);
      if (was_visible) buddy->hide();
    });
  }
  // The compositor still shows the old picture for a few frames after the unmap.
  if (was_visible) std::this_thread::sleep_for(std::chrono::milliseconds(60));
  copy();
  if (was_visible) app_->run_on_main([&] { buddy->show(); });
}

}  // namespace velq::shell
