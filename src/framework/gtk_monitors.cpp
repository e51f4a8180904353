// Monitors as GDK reports them, and the pointer through a display connection of our own.
#include "framework/gtk_app_impl.h"

// Xlib last: its macros must not reach the headers above.
#include <gdk/gdkx.h>

namespace velq::framework {
namespace {

bool same_monitors(const std::vector<NamedMonitor>& a, const std::vector<NamedMonitor>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].monitor == b[i].monitor) || a[i].primary != b[i].primary) return false;
  }
  return true;
}

}  // namespace

void GtkApp::refresh_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  std::vector<NamedMonitor> found;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    auto rect = [scale](const GdkRectangle& r) {
      return Rect{r.x * scale, r.y * scale, std::max(0, r.width * scale),
                  std::max(0, r.height * scale)};
    };
    const char* model = gdk_monitor_get_model(monitor);
    found.push_back(NamedMonitor{model ? model : "monitor " + std::to_string(i),
                                 Monitor{rect(area), rect(work), static_cast<double>(scale)},
                                 monitor == primary});
  }
  // No output marked primary: the first monitor is the primary one, as X itself treats it.
  bool any_primary = false;
  for (const auto& m : found) any_primary = any_primary || m.primary;
  if (!any_primary && !found.empty()) found.front().primary = true;
  // GDK trims only the primary monitor on X11 (unless the manager publishes _GTK_WORKAREAS): the
  // desktop's rule, which takes each dock's struts per monitor, decides when it is given.
  if (work_areas_) {
    const std::vector<Monitor> areas = work_areas_();
    for (auto& m : found) {
      for (const auto& area : areas) {
        if (area.area == m.monitor.area) m.monitor.work = area.work;
      }
    }
  }
  bool changed = false;
  {
    std::lock_guard<std::mutex> hold(monitors_mutex_);
    changed = !same_monitors(monitors_, found);
    monitors_ = std::move(found);
  }
  if (changed && monitors_changed_) monitors_changed_();
}

void GtkApp::follow_monitors(std::function<std::vector<Monitor>()> work_areas,
                             std::function<void()> changed) {
  work_areas_ = std::move(work_areas);
  refresh_monitors();  // the first look under the rule is no change of the monitors
  monitors_changed_ = std::move(changed);
}

std::vector<NamedMonitor> GtkApp::monitors() const {
  std::lock_guard<std::mutex> hold(monitors_mutex_);
  return monitors_;
}

std::optional<NamedMonitor> GtkApp::primary_monitor() const {
  std::lock_guard<std::mutex> hold(monitors_mutex_);
  for (const auto& m : monitors_) {
    if (m.primary) return m;
  }
  return std::nullopt;
}

std::optional<NamedMonitor> GtkApp::monitor_from_point(double x, double y) const {
  std::lock_guard<std::mutex> hold(monitors_mutex_);
  for (const auto& m : monitors_) {
    if (m.monitor.area.contains(x, y)) return m;
  }
  return std::nullopt;
}

std::optional<Point> GtkApp::cursor_position() const {
  // A connection of our own, so any thread can ask without the main loop.
  std::lock_guard<std::mutex> hold(pointer_mutex_);
  if (pointer_source_) return pointer_source_();
  if (!pointer_display_) {
    pointer_display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!pointer_display_) return std::nullopt;
  }
  ::Window root = DefaultRootWindow(pointer_display_), root_back = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(pointer_display_, root, &root_back, &child, &root_x, &root_y, &x, &y, &mask)) {
    return std::nullopt;
  }
  return Point{root_x, root_y};
}

void GtkApp::follow_pointer(std::function<std::optional<Point>()> position) {
  std::lock_guard<std::mutex> hold(pointer_mutex_);
  pointer_source_ = std::move(position);
}

}  // namespace velq::framework
