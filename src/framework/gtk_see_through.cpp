#include "framework/gtk_see_through.h"

#include <algorithm>
#include <utility>

#include "framework/boundary.h"

namespace velq::framework {
namespace {

constexpr char kKey[] = "velq-see-through-refresh";

SeeThroughRefresh* of_window(GdkWindow* window) {
  gpointer widget = nullptr;
  gdk_window_get_user_data(window, &widget);
  if (!widget || !G_IS_OBJECT(widget)) return nullptr;
  return static_cast<SeeThroughRefresh*>(g_object_get_data(G_OBJECT(widget), kKey));
}

}  // namespace

void SeeThroughRefresh::attach(WebKitWebView* view) {
  auto* self = new SeeThroughRefresh(view);
  g_object_set_data_full(G_OBJECT(view), kKey, self,
                         [](gpointer data) { delete static_cast<SeeThroughRefresh*>(data); });
  g_signal_connect_after(view, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                           at_boundary("see-through view realised", [&] {
                             static_cast<SeeThroughRefresh*>(data)->on_realized();
                           });
                         }),
                         self);
  // After the engine's own drawing, which the snapshot covers.
  g_signal_connect_after(view, "draw",
                         G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                           at_boundary("see-through view drawn",
                                       [&] { static_cast<SeeThroughRefresh*>(data)->on_draw(cr); });
                           return FALSE;
                         }),
                         self);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     at_boundary("see-through page loading",
                                 [&] { static_cast<SeeThroughRefresh*>(data)->on_load(event); });
                   }),
                   self);
  g_signal_connect(view, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     at_boundary("see-through view mapped",
                                 [&] { static_cast<SeeThroughRefresh*>(data)->schedule(); });
                   }),
                   self);
  g_signal_connect(view, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     at_boundary("see-through view unmapped",
                                 [&] { static_cast<SeeThroughRefresh*>(data)->on_unmapped(); });
                   }),
                   self);
  if (gtk_widget_get_realized(GTK_WIDGET(view))) self->on_realized();
}

// A snapshot on its way holds the view (its task does), so this runs only once none is.
SeeThroughRefresh::~SeeThroughRefresh() {
  if (timer_) g_source_remove(timer_);
  drop_picture();
  cairo_region_destroy(changed_);
  cairo_region_destroy(asked_changed_);
}

// Every invalidation of the view's window: the engine's page updates, exposes, our own redraws.
void SeeThroughRefresh::on_realized() {
  GdkWindow* window = gtk_widget_get_window(widget());
  if (!window) return;
  if (!shape_) shape_ = std::make_unique<SeeThroughShape>(gtk_widget_get_toplevel(widget()));
  gdk_window_set_invalidate_handler(
      window, +[](GdkWindow* window, cairo_region_t* region) {
        at_boundary("see-through view invalidated", [&] {
          if (auto* self = of_window(window)) self->on_invalidated(region);
        });
      });
}

void SeeThroughRefresh::on_invalidated(const cairo_region_t* region) {
  if (own_) return;
  cairo_region_union(changed_, region);
  if (taking_) {
    again_ = true;  // the snapshot may have been drawn before this change
    return;
  }
  schedule();
}

void SeeThroughRefresh::on_draw(cairo_t* cr) {
  const bool drawn = picture_ && fits(picture_);
  // Sized afresh, the engine's picture is new, so clean, until the next snapshot; while the page
  // loads, no snapshot comes, and what the engine draws is better than nothing.
  if (!drawn && (!blank_ || webkit_web_view_is_loading(view_))) return;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (drawn) {
    // The page's visible part: classic scrollbars, outside it, stay as the engine drew them.
    const int scale = gtk_widget_get_scale_factor(widget());
    cairo_rectangle(cr, 0, 0, cairo_image_surface_get_width(picture_) / scale,
                    cairo_image_surface_get_height(picture_) / scale);
    cairo_clip(cr);
    cairo_set_source_surface(cr, picture_, 0, 0);
  } else {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  }
  cairo_paint(cr);
  // What the view holds besides its page (a dialog of the engine's) goes on top again, where the
  // snapshot went over it.
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  std::pair<GtkContainer*, cairo_t*> call(GTK_CONTAINER(view_), cr);
  gtk_container_forall(
      call.first,
      +[](GtkWidget* child, gpointer data) {
        auto* call = static_cast<std::pair<GtkContainer*, cairo_t*>*>(data);
        gtk_container_propagate_draw(call->first, child, call->second);
      },
      &call);
  cairo_restore(cr);
}

void SeeThroughRefresh::on_load(WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The last page's snapshot would cover the new one until its load ends. The new page's own
    // drawing redraws the view (asking a redraw here holds up the load, as a snapshot would).
    drop_picture();
    blank_ = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    schedule();
  }
}

void SeeThroughRefresh::on_unmapped() {
  // Hidden, the snapshot would only hold memory. The engine's picture may still hold what it
  // laid over it, so when shown the view stays clear until the first snapshot.
  drop_picture();
  blank_ = true;
  if (shape_) shape_->clear();
}

void SeeThroughRefresh::schedule() {
  if (timer_) return;
  const gint64 since = std::max<gint64>(g_get_monotonic_time() - asked_at_, 0);
  const auto delay = static_cast<guint>(std::max<gint64>(kFirstDelay, (kMinPeriod - since) / 1000));
  timer_ = g_timeout_add(
      delay,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<SeeThroughRefresh*>(data);
        self->timer_ = 0;
        at_boundary("see-through snapshot", [&] { self->take(); });
        return G_SOURCE_REMOVE;
      },
      this);
}

void SeeThroughRefresh::take() {
  if (!gtk_widget_get_mapped(widget())) return;  // drawn afresh when shown
  // A snapshot waits on the page's rendering, so asked for while loading, it slows the load: the
  // load's end asks for one instead.
  if (webkit_web_view_is_loading(view_)) return;
  if (taking_) {
    again_ = true;
    return;
  }
  taking_ = true;
  again_ = false;
  // What changed up to now is what this snapshot renews on screen.
  std::swap(changed_, asked_changed_);
  cairo_region_subtract(changed_, changed_);
  asked_at_ = g_get_monotonic_time();
  const int scale = gtk_widget_get_scale_factor(widget());
  asked_width_ = gtk_widget_get_allocated_width(widget()) * scale;
  asked_height_ = gtk_widget_get_allocated_height(widget()) * scale;
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE,
      static_cast<WebKitSnapshotOptions>(WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND |
                                         WEBKIT_SNAPSHOT_OPTIONS_INCLUDE_SELECTION_HIGHLIGHTING),
      nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        cairo_surface_t* picture =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) g_error_free(error);
        at_boundary("see-through snapshot taken",
                    [&] { static_cast<SeeThroughRefresh*>(data)->taken(picture); });
      },
      this);
}

// Takes `picture` (or none, when the engine could not draw it).
void SeeThroughRefresh::taken(cairo_surface_t* picture) {
  taking_ = false;
  const bool shown = gtk_widget_get_mapped(widget());
  if (picture && shown && fits(picture)) {
    // Elsewhere the last snapshot shows what this one does; after none, or another size, all.
    const bool whole =
        !picture_ ||
        cairo_image_surface_get_width(picture_) != cairo_image_surface_get_width(picture) ||
        cairo_image_surface_get_height(picture_) != cairo_image_surface_get_height(picture);
    drop_picture();
    picture_ = picture;
    blank_ = false;
    const int scale = gtk_widget_get_scale_factor(widget());
    cairo_surface_set_device_scale(picture_, scale, scale);
    cairo_region_union(asked_changed_, changed_);
    redraw(whole ? nullptr : asked_changed_);
    // Taken at the view's present size, what lies beyond it is the engine's own (scrollbars);
    // taken before a resize, it is not drawn yet.
    if (shape_) {
      shape_->follow(picture_,
                     asked_width_ == gtk_widget_get_allocated_width(widget()) * scale &&
                         asked_height_ == gtk_widget_get_allocated_height(widget()) * scale);
    }
  } else {
    // Hidden meanwhile; or none (the page is gone, say), or larger than the view (sized afresh
    // meanwhile, which asks for another): the engine's own picture is what there is.
    if (picture) cairo_surface_destroy(picture);
    if (shown && (blank_ || !picture)) {
      drop_picture();
      blank_ = false;
      redraw(nullptr);
    }
  }
  if (again_ && shown) schedule();
  again_ = false;
}

// Whether `picture` fits the view, in pixels: the page's visible part, which is all of it unless
// it shows classic scrollbars.
bool SeeThroughRefresh::fits(cairo_surface_t* picture) const {
  if (cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_IMAGE) return false;
  const int scale = gtk_widget_get_scale_factor(widget());
  const int width = cairo_image_surface_get_width(picture);
  const int height = cairo_image_surface_get_height(picture);
  return width > 0 && height > 0 && width <= gtk_widget_get_allocated_width(widget()) * scale &&
         height <= gtk_widget_get_allocated_height(widget()) * scale;
}

// Redraws `region` of the view, or all of it.
void SeeThroughRefresh::redraw(const cairo_region_t* region) {
  own_ = true;
  if (region)
    gtk_widget_queue_draw_region(widget(), region);
  else
    gtk_widget_queue_draw(widget());
  own_ = false;
}

void SeeThroughRefresh::drop_picture() {
  if (picture_) cairo_surface_destroy(picture_);
  picture_ = nullptr;
}

}  // namespace velq::framework
