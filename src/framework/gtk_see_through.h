// Clean pictures for a see-through web view drawn without GPU compositing.
//
// Drawn that way, the engine lays each page update over the picture it keeps for the view, so
// what a see-through page stops drawing (a hidden element, an element's old place, the darker
// end of a fade) stays on screen, and a half-clear area that is drawn again (glass under a
// spinner) grows darker with every update: no redraw of the window clears it, only a picture of
// another size starts clean. So once the page has changed what it draws, the view is sized one
// pixel shorter and back, and the engine draws the whole page afresh into a new picture of the
// view's own size. A copy of that fresh picture is what the window shows, until the next one:
// the updates laid over it in between never reach the screen. While a page keeps changing (an
// animation), fresh pictures come at most every kMinPeriod, so it moves at that rate.
// Internal to the GTK back end. Main thread only.
#pragma once

#include <gtk/gtk.h>

namespace velq::framework {

class SeeThroughRefresh {
 public:
  // From the first page change after a still spell to the new picture being asked for, in
  // milliseconds: a frame, so that the updates of one change go into one picture.
  static constexpr guint kFirstDelay = 16;
  // Shortest time between two renewals' starts, in microseconds.
  static constexpr gint64 kMinPeriod = 50'000;
  // Longest wait for the engine's two fresh pictures before the renewal counts as done.
  static constexpr guint kSettleLimit = 1000;

  // Watches `view` (a web view) from its realisation on; the watcher goes with the view.
  static void attach(GtkWidget* view);

  SeeThroughRefresh(const SeeThroughRefresh&) = delete;
  SeeThroughRefresh& operator=(const SeeThroughRefresh&) = delete;
  ~SeeThroughRefresh();

 private:
  explicit SeeThroughRefresh(GtkWidget* view) : view_(view) {}

  void on_realized();
  void on_invalidated(const cairo_region_t* region);
  bool on_draw(cairo_t* cr);
  void on_unmapped();
  void schedule();
  void renew();
  void settled();
  void copy_picture();
  void drop_picture();
  // A one-shot source's callback: clears `source`, then runs `step`.
  template <guint SeeThroughRefresh::*source, void (SeeThroughRefresh::*step)()>
  static gboolean fire(gpointer data);

  GtkWidget* view_;
  bool own_ = false;       // inside our own size changes and redraws: their invalidations are ours
  bool copying_ = false;   // drawing the engine's picture into the copy
  bool renewing_ = false;  // waiting for the engine's fresh pictures
  bool again_ = false;     // the page changed while renewing: renew once more after
  bool fresh_ = false;     // the engine's picture is fresh: nothing was laid over it yet
  int fresh_seen_ = 0;     // whole-view updates seen since the renewal (two are ours)
  GtkAllocation asked_{};  // the view's allocation when renewing
  gint64 renewed_at_ = 0;  // monotonic time of the last renewal's start
  cairo_surface_t* picture_ = nullptr;  // the copy shown, of the view's size then
  int picture_width_ = 0;
  int picture_height_ = 0;
  guint renew_timer_ = 0;
  guint settle_timer_ = 0;
  guint copy_idle_ = 0;
};

}  // namespace velq::framework
