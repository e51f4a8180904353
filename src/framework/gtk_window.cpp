#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/hex.h"
#include "framework/boundary.h"
#include "framework/bridge_scripts.h"
#include "framework/gtk_app_impl.h"
#include "framework/gtk_kept_above.h"
#include "framework/gtk_see_through.h"

// Xlib last: its macros must not reach the headers above.
#include <gdk/gdkx.h>

namespace velq::framework {

namespace {

int to_logical(double physical, int scale) {
  return static_cast<int>(std::lround(physical / std::max(scale, 1)));
}

std::string page_address(const std::string& page) {
  if (page.find("://") != std::string::npos || page.starts_with("about:")) return page;
  return std::string(kLocalOrigin) + (page.starts_with('/') ? "" : "/") + page;
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(GtkApp& app, WindowOptions options)
    : app_(app), options_(std::move(options)), click_through_(options_.click_through) {}

GtkWindowImpl::~GtkWindowImpl() { close_channels(); }

void GtkWindowImpl::request(std::function<void(GtkWindowImpl&)> action) {
  if (gone_) return;
  if (app_.is_main_thread() && built_) {
    action(*this);
    return;
  }
  app_.post([weak = weak_from_this(), action = std::move(action)] {
    auto self = weak.lock();
    if (self && self->built_ && !self->gone_) action(*self);
  });
}

void GtkWindowImpl::on_web_process_ended() {
  const auto pause = crash_reloads_.on_crash(std::chrono::steady_clock::now());
  if (!pause) {
    if (crash_reloads_.in_a_row() == CrashReloads::kMostInARow && !crash_note_written_) {
      crash_note_written_ = true;
      std::fprintf(stderr, "window %s: the web process ended %d times in a row; not reloaded\n",
                   options_.label.c_str(), CrashReloads::kMostInARow);
    }
    return;
  }
  crash_note_written_ = false;
  auto* weak = new std::weak_ptr<GtkWindowImpl>(weak_from_this());
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(pause->count()),
      +[](gpointer data) -> gboolean {
        at_boundary("page reload", [&] {
          auto self = static_cast<std::weak_ptr<GtkWindowImpl>*>(data)->lock();
          if (self && self->built_ && !self->gone_) webkit_web_view_reload(self->view_);
        });
        return G_SOURCE_REMOVE;
      },
      weak, +[](gpointer data) { delete static_cast<std::weak_ptr<GtkWindowImpl>*>(data); });
}

void GtkWindowImpl::build(WebKitWebView* related) {
  const WindowOptions& o = options_;
  GtkWindow* win =
      GTK_WINDOW(gtk_window_new(o.unmanaged ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL));
  window_ = GTK_WIDGET(win);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, std::max(1, static_cast<int>(std::lround(o.width))),
                              std::max(1, static_cast<int>(std::lround(o.height))));
  if (o.min_width || o.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(std::lround(o.min_width.value_or(0)));
    geometry.min_height = static_cast<int>(std::lround(o.min_height.value_or(0)));
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (o.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, rgba);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  gtk_window_set_decorated(win, o.decorations);
  // A frameless window stays GTK-resizable: GTK ignores the program's own resizes otherwise,
  // and without a frame the person cannot resize it anyway.
  if (o.decorations) gtk_window_set_resizable(win, o.resizable);
  gtk_window_set_keep_above(win, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, o.skip_taskbar);
  gtk_window_set_accept_focus(win, o.focusable);
  gtk_window_set_focus_on_map(win, o.focusable && o.focus_on_show);
  if (o.visible_on_all_desktops) gtk_window_stick(win);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler,
                                                                         kBridgeWorld);
  auto add_script = [ucm](const char* source, bool top_only, const char* world) {
    auto frames =
        top_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source, frames,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 nullptr, nullptr)
              : webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                       nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  };
  add_script(kRelay, true, kBridgeWorld);
  add_script(kPageRuntime, true, nullptr);
  for (const auto& init : o.init_scripts)
    add_script(init.source.c_str(), init.main_frame_only, nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::velq",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                     auto* w = static_cast<GtkWindowImpl*>(self);
                     at_boundary("page message", [&] { w->app_.on_script_message(*w, value, reply); });
                     return TRUE;
                   }),
                   this);

  WebKitSettings* settings =
      app_.settings(o.transparent && app_.see_through_always_composited());
  if (related) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
        "user-content-manager", ucm, "is-controlled-by-automation", app_.automation(), nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", app_.context(), "settings", settings,
        "user-content-manager", ucm, "is-controlled-by-automation", app_.automation(), nullptr));
  }
  g_object_unref(ucm);
  if (o.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else if (o.background) {
    GdkRGBA colour = {o.background->r / 255.0, o.background->g / 255.0, o.background->b / 255.0,
                      o.background->a / 255.0};
    webkit_web_view_set_background_color(view_, &colour);
  }
  if (!o.focusable) gtk_widget_set_can_focus(GTK_WIDGET(view_), FALSE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     at_boundary("page load", [&] {
                       static_cast<GtkWindowImpl*>(self)->on_load_changed(event);
                     });
                   }),
                   this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     at_boundary("page address",
                                 [&] { static_cast<GtkWindowImpl*>(self)->on_uri_changed(); });
                   }),
                   this);
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                     return at_boundary("navigation", gboolean(FALSE), [&] {
                       return static_cast<GtkWindowImpl*>(self)->on_decide_policy(decision, type);
                     });
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                  gpointer self) {
                     at_boundary("web process ended", [&] {
                       static_cast<GtkWindowImpl*>(self)->on_web_process_ended();
                     });
                   }),
                   this);
  // Pages never open alert, confirm, prompt or leave-page boxes: each is answered as dismissed.
  g_signal_connect(view_, "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer) -> gboolean {
                     auto type = webkit_script_dialog_get_dialog_type(dialog);
                     if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
                         type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
                       webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
                     }
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return at_boundary("window close", gboolean(FALSE), [&] {
                       return static_cast<GtkWindowImpl*>(self)->close_allowed() ? FALSE : TRUE;
                     });
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     at_boundary("window destroyed",
                                 [&] { static_cast<GtkWindowImpl*>(self)->on_destroyed(); });
                   }),
                   this);
  auto refresh = +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
    at_boundary("window state", [&] { static_cast<GtkWindowImpl*>(self)->refresh_snapshot(); });
    return FALSE;
  };
  g_signal_connect(window_, "configure-event", G_CALLBACK(refresh), this);
  // GTK sets the input shape again when it maps a window: ours goes on after it.
  g_signal_connect(window_, "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     at_boundary("window mapped", [&] {
                       auto* w = static_cast<GtkWindowImpl*>(self);
                       w->apply_click_through();
                       w->refresh_snapshot();
                     });
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(refresh), this);
  if (o.transparent && !app_.see_through_always_composited())
    SeeThroughRefresh::attach(view_);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(refresh), this);

  webkit_web_view_load_uri(view_, page_address(o.page).c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_realize(window_);
  if (o.unmanaged && o.always_on_top) KeptAbove::attach(window_);
  apply_click_through();
  built_ = true;
  if (o.visible) gtk_widget_show(window_);
  refresh_snapshot();
}

void GtkWindowImpl::on_destroyed() {
  gone_ = true;
  built_ = false;
  window_ = nullptr;
  view_ = nullptr;
  close_channels();
  app_.release_page(this, std::nullopt);
  {
    std::lock_guard<std::mutex> hold(snapshot_mutex_);
    snapshot_ = WindowSnapshot{};
  }
  app_.forget_window(options_.label, this);
}

void GtkWindowImpl::refresh_snapshot() const {
  if (!window_) return;
  WindowSnapshot s;
  int scale = gtk_widget_get_scale_factor(window_);
  s.scale = scale;
  s.visible = gtk_widget_get_visible(window_) != 0;
  if (GdkWindow* gw = gtk_widget_get_window(window_)) {
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    s.inner_position = Point{x * scale, y * scale};
    s.inner_size = PhysicalSize{static_cast<std::uint32_t>(gdk_window_get_width(gw) * scale),
                                static_cast<std::uint32_t>(gdk_window_get_height(gw) * scale)};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gw, &frame);
    s.outer_position = Point{frame.x * scale, frame.y * scale};
    s.outer_size = PhysicalSize{static_cast<std::uint32_t>(frame.width * scale),
                                static_cast<std::uint32_t>(frame.height * scale)};
    s.minimized = (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    s.xid = static_cast<std::uint64_t>(GDK_WINDOW_XID(gw));
  }
  if (!committed_.empty()) {
    s.url = committed_;
  } else if (view_ && webkit_web_view_get_uri(view_)) {
    s.url = webkit_web_view_get_uri(view_);
  }
  std::lock_guard<std::mutex> hold(snapshot_mutex_);
  snapshot_ = std::move(s);
}

WindowSnapshot GtkWindowImpl::snapshot() const {
  if (app_.is_main_thread() && built_ && !gone_) refresh_snapshot();
  std::lock_guard<std::mutex> hold(snapshot_mutex_);
  return snapshot_;
}

void GtkWindowImpl::show() {
  request([](GtkWindowImpl& w) {
    gtk_widget_show(w.window_);
    if (w.options_.unmanaged && w.options_.always_on_top) KeptAbove::raise(w.window_);
    w.apply_click_through();
    w.refresh_snapshot();
  });
}

void GtkWindowImpl::hide() {
  request([](GtkWindowImpl& w) {
    gtk_widget_hide(w.window_);
    w.refresh_snapshot();
  });
}

void GtkWindowImpl::unminimize() {
  request([](GtkWindowImpl& w) { gtk_window_deiconify(GTK_WINDOW(w.window_)); });
}

void GtkWindowImpl::set_focus() {
  request([](GtkWindowImpl& w) {
    GdkWindow* gw = gtk_widget_get_window(w.window_);
    // A real server time: openbox refuses focus requests stamped "current time".
    guint32 time = gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(w.window_), time);
  });
}

// GTK sizes and places windows in logical pixels: at an integer scale above 1 a physical value
// goes to the nearest multiple of the scale (an X-level move or resize would be undone by GTK).
void GtkWindowImpl::set_size(PhysicalSize inner) {
  request([inner](GtkWindowImpl& w) {
    int scale = gtk_widget_get_scale_factor(w.window_);
    gtk_window_resize(GTK_WINDOW(w.window_), std::max(1, to_logical(inner.width, scale)),
                      std::max(1, to_logical(inner.height, scale)));
  });
}

void GtkWindowImpl::set_position(Point outer) {
  request([outer](GtkWindowImpl& w) {
    int scale = gtk_widget_get_scale_factor(w.window_);
    gtk_window_move(GTK_WINDOW(w.window_), to_logical(outer.x, scale), to_logical(outer.y, scale));
  });
}

void GtkWindowImpl::apply_click_through() {
  GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gw) return;
  if (click_through_) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gw, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
  }
}

void GtkWindowImpl::set_click_through(bool on) {
  request([on](GtkWindowImpl& w) {
    w.click_through_ = on;
    w.apply_click_through();
  });
}

void GtkWindowImpl::set_always_on_top(bool on) {
  request([on](GtkWindowImpl& w) { gtk_window_set_keep_above(GTK_WINDOW(w.window_), on); });
}

void GtkWindowImpl::set_decorated(bool on) {
  request([on](GtkWindowImpl& w) { gtk_window_set_decorated(GTK_WINDOW(w.window_), on); });
}

void GtkWindowImpl::set_visible_on_all_desktops(bool on) {
  request([on](GtkWindowImpl& w) {
    if (on) {
      gtk_window_stick(GTK_WINDOW(w.window_));
    } else {
      gtk_window_unstick(GTK_WINDOW(w.window_));
    }
  });
}

void GtkWindowImpl::eval(std::string script) {
  request([script = std::move(script)](GtkWindowImpl& w) {
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkWindowImpl::navigate(std::string url) {
  request([url = page_address(url)](GtkWindowImpl& w) {
    webkit_web_view_load_uri(w.view_, url.c_str());
  });
}

bool GtkWindowImpl::close_allowed() {
  if (!close_hook_) return true;
  auto hook = close_hook_;  // the hook may replace itself
  try {
    return !hook();
  } catch (...) {
    return false;
  }
}

void GtkWindowImpl::close() {
  request([](GtkWindowImpl& w) {
    if (w.close_allowed() && w.window_) gtk_widget_destroy(w.window_);
  });
}

void GtkWindowImpl::destroy() {
  request([](GtkWindowImpl& w) { gtk_widget_destroy(w.window_); });
}

void GtkWindowImpl::minimize() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

void GtkWindowImpl::toggle_maximize() {
  if (!window_) return;
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

void GtkWindowImpl::start_dragging() {
  if (!window_) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  int x = 0, y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

std::optional<Point> GtkWindowImpl::outer_position() const {
  return snapshot().outer_position;
}
std::optional<Point> GtkWindowImpl::inner_position() const {
  return snapshot().inner_position;
}
std::optional<PhysicalSize> GtkWindowImpl::outer_size() const { return snapshot().outer_size; }
std::optional<PhysicalSize> GtkWindowImpl::inner_size() const { return snapshot().inner_size; }
std::optional<bool> GtkWindowImpl::is_visible() const { return snapshot().visible; }
std::optional<bool> GtkWindowImpl::is_minimized() const { return snapshot().minimized; }
double GtkWindowImpl::scale_factor() const { return snapshot().scale; }
std::optional<std::string> GtkWindowImpl::url() const { return snapshot().url; }
std::optional<std::uint64_t> GtkWindowImpl::native_id() const { return snapshot().xid; }

void GtkWindowImpl::on_close_requested(std::function<bool()> hook) {
  request([hook = std::move(hook)](GtkWindowImpl& w) mutable { w.close_hook_ = std::move(hook); });
}

void GtkWindowImpl::on_load_changed(WebKitLoadEvent event) {
  const char* uri = webkit_web_view_get_uri(view_);
  std::string address = uri ? uri : "";
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      loading_ = true;
      load_committed_ = false;
      if (options_.on_page_load) options_.on_page_load(PageLoad::kStarted, address);
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      // A new document: the old page's channels end with it.
      loading_ = false;
      load_committed_ = true;
      committed_ = address;
      ++generation_;
      close_channels();
      app_.release_page(this, generation_);
      refresh_snapshot();
      if (options_.on_page_load) options_.on_page_load(PageLoad::kCommitted, address);
      break;
    case WEBKIT_LOAD_FINISHED:
      loading_ = false;
      // Same-document changes the page made while it loaded (a script's replaceState) were not
      // taken then; the finished page's address includes them.
      if (load_committed_) follow_address(uri);
      if (options_.on_page_load) options_.on_page_load(PageLoad::kFinished, address);
      break;
  }
}

void GtkWindowImpl::on_uri_changed() {
  // Same-document navigations (history.pushState, fragments) change the address without a
  // commit. A provisional load's address is not the page's until it commits, so none is taken
  // while a load runs (the end of the load looks again), and only one of the page's own origin.
  if (loading_ || webkit_web_view_is_loading(view_)) return;
  follow_address(webkit_web_view_get_uri(view_));
}

void GtkWindowImpl::follow_address(const char* uri) {
  if (!uri || committed_.empty() || committed_ == uri) return;
  if (url_origin(uri) != url_origin(committed_)) return;
  committed_ = uri;
  refresh_snapshot();
}

bool GtkWindowImpl::on_decide_policy(WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !options_.on_navigation) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const char* uri =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  // A hook that fails could not judge the page: it does not load.
  bool allowed = false;
  try {
    allowed = options_.on_navigation(uri ? uri : "");
  } catch (...) {
    allowed = false;
  }
  if (allowed) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

std::shared_ptr<PageStream> GtkWindowImpl::channel(std::uint64_t id, std::uint64_t generation) {
  std::lock_guard<std::mutex> hold(channels_mutex_);
  if (generation != generation_ || gone_) {
    auto closed = std::make_shared<PageStream>(id, std::string());
    closed->close();
    return closed;
  }
  auto& stream = channels_[id];
  if (!stream) stream = std::make_shared<PageStream>(id, random_token());
  return stream;
}

std::shared_ptr<PageStream> GtkWindowImpl::find_channel(std::uint64_t id) {
  std::lock_guard<std::mutex> hold(channels_mutex_);
  auto it = channels_.find(id);
  return it == channels_.end() ? nullptr : it->second;
}

void GtkWindowImpl::close_channels() {
  std::map<std::uint64_t, std::shared_ptr<PageStream>> old;
  std::map<std::string, PendingUpload> uploads;
  {
    std::lock_guard<std::mutex> hold(channels_mutex_);
    old.swap(channels_);
    uploads.swap(uploads_);
  }
  for (auto& [id, stream] : old) stream->close();
}

std::string GtkWindowImpl::expect_upload(std::uint64_t generation, PendingUpload upload) {
  std::lock_guard<std::mutex> hold(channels_mutex_);
  if (generation != generation_ || gone_) return {};
  std::string token = random_token();
  uploads_.emplace(token, std::move(upload));
  return token;
}

std::optional<GtkWindowImpl::PendingUpload> GtkWindowImpl::take_upload(const std::string& token) {
  std::lock_guard<std::mutex> hold(channels_mutex_);
  auto node = uploads_.extract(token);
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

}  // namespace velq::framework
