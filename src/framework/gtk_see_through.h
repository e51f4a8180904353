// Clean pictures for a see-through web view drawn without GPU compositing.
//
// Drawn that way, the engine lays each page update over the picture it keeps for the view, so
// what a see-through page stops drawing (a hidden element, an element's old place, the darker
// end of a fade) stays on screen, and a half-clear area drawn again (glass under a spinner)
// grows darker with every update. So once the page has changed what it draws, the engine is
// asked for a snapshot of the visible page (with its selection) on a clear background, a whole
// picture drawn afresh, and the window shows that snapshot over the engine's picture until the
// next one (nothing before the first one since the window was shown, but the engine's own
// picture while the page loads). While a page keeps changing (an animation), snapshots come at
// most every kMinPeriod, so it moves at that rate. Without a compositor, the window's shape
// follows each snapshot (SeeThroughShape).
// Internal to the GTK back end. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "framework/gtk_see_through_shape.h"

namespace velq::framework {

class SeeThroughRefresh {
 public:
  // From the first page change after a still spell to the snapshot being asked for, in
  // milliseconds: a frame, so that the updates of one change go into one snapshot.
  static constexpr guint kFirstDelay = 16;
  // Shortest time between two snapshots being asked for, in microseconds.
  static constexpr gint64 kMinPeriod = 50'000;

  // Watches `view` from its realisation on; the watcher goes with the view.
  static void attach(WebKitWebView* view);

  SeeThroughRefresh(const SeeThroughRefresh&) = delete;
  SeeThroughRefresh& operator=(const SeeThroughRefresh&) = delete;
  ~SeeThroughRefresh();

 private:
  explicit SeeThroughRefresh(WebKitWebView* view) : view_(view) {}

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  void on_realized();
  void on_invalidated(const cairo_region_t* region);
  void on_draw(cairo_t* cr);
  void on_load(WebKitLoadEvent event);
  void on_unmapped();
  void schedule();
  void take();
  void taken(cairo_surface_t* picture);
  bool fits(cairo_surface_t* picture) const;
  void redraw(const cairo_region_t* region);
  void drop_picture();

  WebKitWebView* view_;
  bool own_ = false;     // inside our own redraw: its invalidation is ours
  bool taking_ = false;  // a snapshot is on its way
  bool again_ = false;   // the page changed while it was taken: take another after
  bool blank_ = true;    // shown clear until the first snapshot since the view was shown
  gint64 asked_at_ = 0;  // monotonic time the last snapshot was asked for
  int asked_width_ = 0, asked_height_ = 0;  // the view's size then, in pixels
  cairo_surface_t* picture_ = nullptr;      // the last snapshot, shown over the engine's picture
  cairo_region_t* changed_ = cairo_region_create();        // invalidated since the last ask
  cairo_region_t* asked_changed_ = cairo_region_create();  // invalidated before it
  guint timer_ = 0;
  std::unique_ptr<SeeThroughShape> shape_;  // from the realisation on
};

}  // namespace velq::framework
