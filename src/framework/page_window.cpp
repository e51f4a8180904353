// The window and webview modules of the framework's page commands: queries of the windows and
// monitors, the four window actions, and the web views with their developer tools.
#include "framework/grants.h"
#include "framework/gtk_app_impl.h"

namespace velq::framework {

namespace {

Json position_json(const Point& p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(const PhysicalSize& s) { return Json{{"width", s.width}, {"height", s.height}}; }
// A rectangle as the pages read one: its corner and its size.
Json rect_json(const Rect& r) {
  return Json{{"position", position_json(Point{r.x, r.y})},
              {"size", size_json(PhysicalSize{static_cast<std::uint32_t>(r.width),
                                              static_cast<std::uint32_t>(r.height)})}};
}

Json monitor_json(const std::optional<NamedMonitor>& m) {
  if (!m) return Json();
  const Monitor& g = m->monitor;
  Json out = rect_json(g.area);
  out["name"] = m->name;
  out["workArea"] = rect_json(g.work);
  out["scaleFactor"] = g.scale;
  return out;
}

template <class T, class F>
Json or_null(const std::optional<T>& value, F to_json) {
  return value ? to_json(*value) : Json();
}

// The window the call asks about: `label`, or the caller's own.
Result<std::shared_ptr<GtkWindowImpl>> target(PageCall& call) {
  VELQ_ASSIGN_OR_RETURN(auto label, call.optional_string("label"));
  if (!label) return std::static_pointer_cast<GtkWindowImpl>(call.window.shared_from_this());
  auto found = call.app.window_impl(*label);
  if (!found) return unexpected("window not found: `" + *label + "`");
  return found;
}

using WindowQuery = std::function<Json(PageCall&, GtkWindowImpl&, GtkWindow*)>;

// A query of a built window; a window not yet built (or gone) answers the error.
PageCommand query(WindowQuery read) {
  return [read = std::move(read)](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto w, target(call));
    GtkWidget* widget = w->widget();
    if (!widget) return unexpected("the window `" + w->label() + "` is not open");
    return read(call, *w, GTK_WINDOW(widget));
  };
}

bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & state) != 0;
}

std::optional<NamedMonitor> monitor_of(PageCall& call, GtkWindowImpl& w) {
  auto position = w.outer_position();
  auto size = w.outer_size();
  if (!position || !size) return std::nullopt;
  double cx = position->x + size->width / 2.0, cy = position->y + size->height / 2.0;
  if (auto m = call.app.monitor_from_point(cx, cy)) return m;
  return call.app.monitor_from_point(position->x, position->y);
}

std::string theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return "light";
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &name, nullptr);
  std::string theme_name = name ? name : "";
  g_free(name);
  bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
  return dark ? "dark" : "light";
}

Json webview_json(GtkWindowImpl& w) {
  return Json{{"label", w.label()}, {"windowLabel", w.label()},
              {"url", w.committed_url()}};
}

// The web view's allocation in its window, physical pixels.
std::optional<GdkRectangle> view_area(GtkWindowImpl& w) {
  if (!w.view() || !w.widget()) return std::nullopt;
  GtkAllocation area;
  gtk_widget_get_allocation(GTK_WIDGET(w.view()), &area);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(w.view()), w.widget(), 0, 0, &x, &y);
  int scale = gtk_widget_get_scale_factor(w.widget());
  return GdkRectangle{x * scale, y * scale, area.width * scale, area.height * scale};
}

Result<std::shared_ptr<GtkWindowImpl>> webview_target(PageCall& call) {
  auto w = target(call);
  if (!w) return w;
  if (!(*w)->view()) return unexpected("the web view `" + (*w)->label() + "` is not open");
  return w;
}

constexpr bool kDevtoolsBuilt =
#ifdef VELQ_DEVTOOLS
    true;
#else
    false;
#endif

}  // namespace

void add_window_commands(PageCommandTable& table) {
  auto window = [&table](std::string_view op, PageCommand command) {
    table[page_command_name("window", op)] = std::move(command);
  };
  window("get_all_windows", [](PageCall& call) -> Result<Json> {
    return Json(call.app.window_labels());
  });
  window("inner_position", query([](PageCall&, GtkWindowImpl& w, GtkWindow*) {
           return or_null(w.inner_position(), position_json);
         }));
  window("outer_position", query([](PageCall&, GtkWindowImpl& w, GtkWindow*) {
           return or_null(w.outer_position(), position_json);
         }));
  window("inner_size", query([](PageCall&, GtkWindowImpl& w, GtkWindow*) {
           return or_null(w.inner_size(), size_json);
         }));
  window("outer_size", query([](PageCall&, GtkWindowImpl& w, GtkWindow*) {
           return or_null(w.outer_size(), size_json);
         }));
  window("scale_factor", query([](PageCall&, GtkWindowImpl& w, GtkWindow*) {
           return Json(w.scale_factor());
         }));
  window("current_monitor", query([](PageCall& call, GtkWindowImpl& w, GtkWindow*) {
           return monitor_json(monitor_of(call, w));
         }));
  window("primary_monitor", [](PageCall& call) -> Result<Json> {
    return monitor_json(call.app.primary_monitor());
  });
  window("monitor_from_point", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto x, call.number("x"));
    VELQ_ASSIGN_OR_RETURN(auto y, call.number("y"));
    return monitor_json(call.app.monitor_from_point(x, y));
  });
  window("available_monitors", [](PageCall& call) -> Result<Json> {
    Json all = Json::array();
    for (const auto& m : call.app.monitors()) all.push_back(monitor_json(m));
    return all;
  });
  window("cursor_position", [](PageCall& call) -> Result<Json> {
    auto p = call.app.cursor_position();
    if (!p) return unexpected("the pointer position cannot be read");
    return position_json(*p);
  });
  window("title", query([](PageCall&, GtkWindowImpl&, GtkWindow* win) {
           const char* title = gtk_window_get_title(win);
           return Json(title ? title : "");
         }));
  window("theme", [](PageCall&) -> Result<Json> { return Json(theme()); });
  window("activity_name", [](PageCall&) -> Result<Json> {
    return unexpected(std::string("this desktop has no activities"));
  });
  window("scene_identifier", [](PageCall&) -> Result<Json> {
    return unexpected(std::string("this desktop has no scenes"));
  });
  auto flag = [&window](std::string_view op, std::function<bool(GtkWindowImpl&, GtkWindow*)> read) {
    window(op, query([read = std::move(read)](PageCall&, GtkWindowImpl& w, GtkWindow* win) {
             return Json(read(w, win));
           }));
  };
  flag("is_fullscreen",
       [](GtkWindowImpl&, GtkWindow* win) { return has_state(win, GDK_WINDOW_STATE_FULLSCREEN); });
  flag("is_minimized",
       [](GtkWindowImpl&, GtkWindow* win) { return has_state(win, GDK_WINDOW_STATE_ICONIFIED); });
  flag("is_maximized",
       [](GtkWindowImpl&, GtkWindow* win) { return gtk_window_is_maximized(win) != 0; });
  flag("is_focused",
       [](GtkWindowImpl&, GtkWindow* win) { return gtk_window_has_toplevel_focus(win) != 0; });
  flag("is_decorated",
       [](GtkWindowImpl&, GtkWindow* win) { return gtk_window_get_decorated(win) != 0; });
  flag("is_resizable", [](GtkWindowImpl& w, GtkWindow*) { return w.options().resizable; });
  flag("is_maximizable", [](GtkWindowImpl& w, GtkWindow*) { return w.options().resizable; });
  flag("is_minimizable", [](GtkWindowImpl&, GtkWindow*) { return true; });
  flag("is_closable",
       [](GtkWindowImpl&, GtkWindow* win) { return gtk_window_get_deletable(win) != 0; });
  flag("is_visible",
       [](GtkWindowImpl&, GtkWindow* win) { return gtk_widget_get_visible(GTK_WIDGET(win)) != 0; });
  flag("is_enabled",
       [](GtkWindowImpl&, GtkWindow* win) { return gtk_widget_get_sensitive(GTK_WIDGET(win)) != 0; });
  flag("is_always_on_top",
       [](GtkWindowImpl&, GtkWindow* win) { return has_state(win, GDK_WINDOW_STATE_ABOVE); });

  // Actions on the caller's own window only.
  auto action = [&window](std::string_view op, std::function<void(GtkWindowImpl&)> act) {
    window(op, [act = std::move(act)](PageCall& call) -> Result<Json> {
      act(call.window);
      return Json();
    });
  };
  // The drag region's double click: maximise when the window may be, else nothing.
  action("internal_toggle_maximize", [](GtkWindowImpl& w) {
    if (w.options().resizable) w.toggle_maximize();
  });
  action("close", [](GtkWindowImpl& w) { w.close(); });
  action("minimize", [](GtkWindowImpl& w) { w.minimize(); });
  action("start_dragging", [](GtkWindowImpl& w) { w.start_dragging(); });
  action("toggle_maximize", [](GtkWindowImpl& w) { w.toggle_maximize(); });

  auto webview = [&table](std::string_view op, PageCommand command) {
    table[page_command_name("webview", op)] = std::move(command);
  };
  webview("get_all_webviews", [](PageCall& call) -> Result<Json> {
    Json all = Json::array();
    for (const auto& w : call.app.all_windows()) {
      if (w->view()) all.push_back(webview_json(*w));
    }
    return all;
  });
  webview("webview_position", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto w, webview_target(call));
    auto area = view_area(*w);
    if (!area) return unexpected("the web view is not open");
    return position_json({area->x, area->y});
  });
  webview("webview_size", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto w, webview_target(call));
    auto area = view_area(*w);
    if (!area) return unexpected("the web view is not open");
    return size_json({static_cast<std::uint32_t>(area->width),
                      static_cast<std::uint32_t>(area->height)});
  });
  // Answers whether the developer tools are open afterwards.
  webview("internal_toggle_devtools", [](PageCall& call) -> Result<Json> {
    if (!kDevtoolsBuilt) return unexpected(std::string("the developer tools are off in this build"));
    WebKitWebView* view = call.window.view();
    if (!view) return unexpected(std::string("the web view is not open"));
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    constexpr const char* kOpen = "velq-devtools-open";
    bool open = g_object_get_data(G_OBJECT(inspector), kOpen) != nullptr;
    if (!g_object_get_data(G_OBJECT(inspector), "velq-devtools-hooked")) {
      g_object_set_data(G_OBJECT(inspector), "velq-devtools-hooked", GINT_TO_POINTER(1));
      g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector* inspector, gpointer) {
                         g_object_set_data(G_OBJECT(inspector), "velq-devtools-open", nullptr);
                       }),
                       nullptr);
    }
    if (open) {
      webkit_web_inspector_close(inspector);
      g_object_set_data(G_OBJECT(inspector), kOpen, nullptr);
    } else {
      webkit_web_inspector_show(inspector);
      g_object_set_data(G_OBJECT(inspector), kOpen, GINT_TO_POINTER(1));
    }
    return Json(!open);
  });
}

}  // namespace velq::framework
