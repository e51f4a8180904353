#include "framework/gtk_see_through.h"

#include <algorithm>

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

void SeeThroughRefresh::attach(GtkWidget* view) {
  auto* self = new SeeThroughRefresh(view);
  g_object_set_data_full(G_OBJECT(view), kKey, self,
                         [](gpointer data) { delete static_cast<SeeThroughRefresh*>(data); });
  g_signal_connect_after(view, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                           at_boundary("see-through view realised", [&] {
                             static_cast<SeeThroughRefresh*>(data)->on_realized();
                           });
                         }),
                         self);
  // Before the engine's own drawing, which it replaces while a copy is held.
  g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) {
                     return static_cast<gboolean>(at_boundary("see-through view drawn", false, [&] {
                       return static_cast<SeeThroughRefresh*>(data)->on_draw(cr);
                     }));
                   }),
                   self);
  g_signal_connect(view, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     at_boundary("see-through view unmapped",
                                 [&] { static_cast<SeeThroughRefresh*>(data)->on_unmapped(); });
                   }),
                   self);
  if (gtk_widget_get_realized(view)) self->on_realized();
}

SeeThroughRefresh::~SeeThroughRefresh() {
  if (renew_timer_) g_source_remove(renew_timer_);
  if (settle_timer_) g_source_remove(settle_timer_);
  drop_picture();
}

// Every invalidation of the view's window: the engine's page updates, exposes, our own resizes.
void SeeThroughRefresh::on_realized() {
  GdkWindow* window = gtk_widget_get_window(view_);
  if (!window) return;
  gdk_window_set_invalidate_handler(
      window, +[](GdkWindow* window, cairo_region_t* region) {
        at_boundary("see-through view invalidated", [&] {
          if (auto* self = of_window(window)) self->on_invalidated(region);
        });
      });
}

void SeeThroughRefresh::on_invalidated(const cairo_region_t* region) {
  if (own_) return;
  if (!renewing_) {
    fresh_ = false;  // laid over the fresh picture, or the page drew while nothing was asked
    schedule();
    return;
  }
  // The engine answers a renewal with two whole-view pictures, one per size; anything else
  // meanwhile is the page drawing, which may have landed on the new picture.
  cairo_rectangle_int_t box;
  cairo_region_get_extents(region, &box);
  const bool whole = box.x <= 0 && box.y <= 0 && box.x + box.width >= asked_.width &&
                     box.y + box.height >= asked_.height - 1;
  if (whole && fresh_seen_ < 2) {
    if (++fresh_seen_ < 2) return;
    // Copied once this update is done, unless the page draws again first.
    fresh_ = !again_;
    if (fresh_ && !copy_idle_) {
      copy_idle_ = g_idle_add_full(
          G_PRIORITY_HIGH, &fire<&SeeThroughRefresh::copy_idle_, &SeeThroughRefresh::copy_picture>,
          this, nullptr);
    }
    settled();
    return;
  }
  again_ = true;
}

bool SeeThroughRefresh::on_draw(cairo_t* cr) {
  if (copying_ || !picture_) return false;
  if (gtk_widget_get_allocated_width(view_) != picture_width_ ||
      gtk_widget_get_allocated_height(view_) != picture_height_) {
    return false;  // sized afresh by someone else: the engine's picture is new, so clean
  }
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, picture_, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return true;
}

void SeeThroughRefresh::on_unmapped() {
  // Hidden, the copy would only hold memory; when shown, the page is drawn afresh.
  drop_picture();
  fresh_ = false;
}

template <guint SeeThroughRefresh::*source, void (SeeThroughRefresh::*step)()>
gboolean SeeThroughRefresh::fire(gpointer data) {
  auto* self = static_cast<SeeThroughRefresh*>(data);
  self->*source = 0;
  at_boundary("see-through renewal", [&] { (self->*step)(); });
  return G_SOURCE_REMOVE;
}

void SeeThroughRefresh::schedule() {
  if (renew_timer_) return;
  const gint64 since = g_get_monotonic_time() - renewed_at_;
  const auto delay = static_cast<guint>(
      std::max<gint64>(kFirstDelay, (kMinPeriod - std::max<gint64>(since, 0)) / 1000));
  renew_timer_ = g_timeout_add(
      delay, &fire<&SeeThroughRefresh::renew_timer_, &SeeThroughRefresh::renew>, this);
}

void SeeThroughRefresh::renew() {
  if (renewing_) {
    again_ = true;
    return;
  }
  if (!gtk_widget_get_mapped(view_)) return;  // drawn afresh when shown
  gtk_widget_get_allocation(view_, &asked_);
  if (asked_.width < 1 || asked_.height < 2) return;
  renewing_ = true;
  again_ = false;
  fresh_seen_ = 0;
  renewed_at_ = g_get_monotonic_time();
  GtkAllocation shorter = asked_;
  shorter.height -= 1;
  own_ = true;
  gtk_widget_size_allocate(view_, &shorter);
  gtk_widget_size_allocate(view_, &asked_);
  own_ = false;
  settle_timer_ = g_timeout_add(
      kSettleLimit, &fire<&SeeThroughRefresh::settle_timer_, &SeeThroughRefresh::settled>, this);
}

void SeeThroughRefresh::settled() {
  if (settle_timer_) {
    g_source_remove(settle_timer_);
    settle_timer_ = 0;
  }
  renewing_ = false;
  if (again_) schedule();
  again_ = false;
}

// Copies the engine's fresh picture and shows the copy. Runs from the main loop, not inside the
// engine's update, so the engine draws as it does for any redraw.
void SeeThroughRefresh::copy_picture() {
  if (!fresh_ || !gtk_widget_get_mapped(view_)) return;
  GdkWindow* window = gtk_widget_get_window(view_);
  const int width = gtk_widget_get_allocated_width(view_);
  const int height = gtk_widget_get_allocated_height(view_);
  if (!window || width < 1 || height < 1) return;
  const int scale = gdk_window_get_scale_factor(window);
  cairo_surface_t* picture = gdk_window_create_similar_image_surface(
      window, CAIRO_FORMAT_ARGB32, width * scale, height * scale, scale);
  if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(picture);
    return;
  }
  cairo_t* cr = cairo_create(picture);
  copying_ = true;
  gtk_widget_draw(view_, cr);
  copying_ = false;
  cairo_destroy(cr);
  if (!fresh_ || renewing_) {
    // The page drew while the engine drew for us: the copy may hold that update.
    cairo_surface_destroy(picture);
    return;
  }
  fresh_ = false;
  drop_picture();
  picture_ = picture;
  picture_width_ = width;
  picture_height_ = height;
  own_ = true;
  gtk_widget_queue_draw(view_);
  own_ = false;
}

void SeeThroughRefresh::drop_picture() {
  if (copy_idle_) {
    g_source_remove(copy_idle_);
    copy_idle_ = 0;
  }
  if (picture_) cairo_surface_destroy(picture_);
  picture_ = nullptr;
}

}  // namespace velq::framework
