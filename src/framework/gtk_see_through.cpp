#include "framework/gtk_see_through.h"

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
  if (gtk_widget_get_realized(view)) self->on_realized();
}

SeeThroughRefresh::~SeeThroughRefresh() {
  if (renew_timer_) g_source_remove(renew_timer_);
  if (settle_timer_) g_source_remove(settle_timer_);
}

// Every invalidation of the view's window: the engine's page updates, exposes, our own resizes.
void SeeThroughRefresh::on_realized() {
  GdkWindow* window = gtk_widget_get_window(view_);
  if (!window) return;
  gdk_window_set_invalidate_handler(
      window, +[](GdkWindow* window, cairo_region_t* region) {
        at_boundary("see-through view drawn", [&] {
          if (auto* self = of_window(window)) self->on_invalidated(region);
        });
      });
}

void SeeThroughRefresh::on_invalidated(const cairo_region_t* region) {
  if (resizing_) return;
  if (!renewing_) {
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
    if (++fresh_seen_ == 2) settled();
    return;
  }
  again_ = true;
}

template <guint SeeThroughRefresh::*timer, void (SeeThroughRefresh::*step)()>
gboolean SeeThroughRefresh::fire(gpointer data) {
  auto* self = static_cast<SeeThroughRefresh*>(data);
  self->*timer = 0;
  at_boundary("see-through renewal", [&] { (self->*step)(); });
  return G_SOURCE_REMOVE;
}

void SeeThroughRefresh::schedule() {
  if (renew_timer_) return;
  renew_timer_ = g_timeout_add(
      kRenewDelay, &fire<&SeeThroughRefresh::renew_timer_, &SeeThroughRefresh::renew>, this);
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
  GtkAllocation shorter = asked_;
  shorter.height -= 1;
  resizing_ = true;
  gtk_widget_size_allocate(view_, &shorter);
  gtk_widget_size_allocate(view_, &asked_);
  resizing_ = false;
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

}  // namespace velq::framework
