#include "framework/gtk_see_through_shape.h"

#include <algorithm>

#include "framework/boundary.h"
#include "framework/drawn_bands.h"

// Xlib last: its macros must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace velq::framework {
namespace {

bool has_shape_extension(Display* display) {
  int event_base = 0, error_base = 0;
  return XShapeQueryExtension(display, &event_base, &error_base);
}

}  // namespace

SeeThroughShape::SeeThroughShape(GtkWidget* window)
    : window_(window), screen_(gtk_widget_get_screen(window)) {
  // The view, and so this, may outlive the window by a snapshot on its way.
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  composited_handler_ = g_signal_connect(
      screen_, "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer self) {
        at_boundary("compositing changed", [&] { static_cast<SeeThroughShape*>(self)->apply(); });
      }),
      this);
  apply();
}

SeeThroughShape::~SeeThroughShape() {
  g_signal_handler_disconnect(screen_, composited_handler_);
  if (window_)
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

void SeeThroughShape::follow(cairo_surface_t* picture, bool beyond_drawn) {
  GdkWindow* window = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!window) return;
  const int scale = gdk_window_get_scale_factor(window);
  AlphaPicture p;
  p.area_width = gdk_window_get_width(window) * scale;
  p.area_height = gdk_window_get_height(window) * scale;
  if (cairo_image_surface_get_format(picture) == CAIRO_FORMAT_ARGB32) {
    cairo_surface_flush(picture);
    p.data = cairo_image_surface_get_data(picture);
    p.width = cairo_image_surface_get_width(picture);
    p.height = cairo_image_surface_get_height(picture);
    p.stride = cairo_image_surface_get_stride(picture);
    if (!beyond_drawn) {
      p.area_width = std::min(p.area_width, p.width);
      p.area_height = std::min(p.area_height, p.height);
    }
  }  // else opaque: all of it drawn
  drawn_ = drawn_bands(p);
  apply();
}

void SeeThroughShape::clear() {
  drawn_.clear();
  apply();
}

void SeeThroughShape::apply() {
  GdkWindow* window = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  if (!has_shape_extension(display)) return;
  std::optional<std::vector<Rect>> wanted;
  if (!gdk_screen_is_composited(screen_)) wanted = drawn_;
  if (wanted == applied_) return;
  const ::Window xid = GDK_WINDOW_XID(window);
  if (!wanted) {
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> rects;
    rects.reserve(wanted->size());
    for (const Rect& r : *wanted) {
      rects.push_back({static_cast<short>(r.x), static_cast<short>(r.y),
                       static_cast<unsigned short>(r.width),
                       static_cast<unsigned short>(r.height)});
    }
    XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, YXBanded);
  }
  applied_ = std::move(wanted);
}

}  // namespace velq::framework
