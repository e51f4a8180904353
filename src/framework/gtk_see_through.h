// Clean pictures for a see-through web view drawn without GPU compositing.
//
// Drawn that way, the engine lays each page update over the picture it keeps for the view, so
// what a see-through page stops drawing (a hidden element, an element's old place, the darker
// end of a fade) would stay on screen: no redraw of the window clears it, only a picture of
// another size starts clean. So once the page has changed what it draws, the view is sized one
// pixel shorter and back at once, and the engine draws the whole page afresh into a new
// picture of the view's own size. While a page keeps changing (an animation) that happens at
// most every kRenewDelay, so what it leaves behind lasts no longer than that.
// Internal to the GTK back end. Main thread only.
#pragma once

#include <gtk/gtk.h>

namespace velq::framework {

class SeeThroughRefresh {
 public:
  // Time from the first page change seen to the new picture being asked for, in milliseconds.
  static constexpr guint kRenewDelay = 60;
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
  void schedule();
  void renew();
  void settled();
  // A one-shot timer's callback: clears `timer`, then runs `step`.
  template <guint SeeThroughRefresh::*timer, void (SeeThroughRefresh::*step)()>
  static gboolean fire(gpointer data);

  GtkWidget* view_;
  bool resizing_ = false;  // inside our own size changes: their invalidations are ours
  bool renewing_ = false;  // waiting for the engine's fresh pictures
  bool again_ = false;     // the page changed while renewing: renew once more after
  int fresh_seen_ = 0;     // whole-view updates seen since the renewal (two are ours)
  GtkAllocation asked_{};  // the view's allocation when renewing
  guint renew_timer_ = 0;
  guint settle_timer_ = 0;
};

}  // namespace velq::framework
