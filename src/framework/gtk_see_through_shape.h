// The shape of a see-through window where no compositing manager runs (no owner of
// _NET_WM_CM_S<screen>). There the X server shows a window's clear pixels black, so the window's
// bounding shape (XShape; the input region is clipped by it too) is cut to the pixels its page
// draws, taken from each new snapshot of the page. Under a compositor the window has no shape.
// It follows a compositor that starts or stops while it runs.
// Internal to the GTK back end. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "base/geometry.h"

namespace velq::framework {

class SeeThroughShape {
 public:
  // `window`: the realised top-level window; it outlives this.
  explicit SeeThroughShape(GtkWidget* window);
  SeeThroughShape(const SeeThroughShape&) = delete;
  SeeThroughShape& operator=(const SeeThroughShape&) = delete;
  ~SeeThroughShape();

  // A new snapshot of the page, laid at the window's top-left corner. `beyond_drawn`: the window
  // area right of and below it is drawn too (the engine's classic scrollbars), not merely not
  // yet in a snapshot.
  void follow(cairo_surface_t* picture, bool beyond_drawn);
  // Nothing of the page is shown (hidden, or no snapshot yet since it was shown).
  void clear();

 private:
  void apply();

  GtkWidget* window_;  // none once destroyed
  GdkScreen* screen_;
  gulong composited_handler_ = 0;
  std::vector<Rect> drawn_;  // physical pixels, in YX bands
  // What the X window holds: none is no shape.
  std::optional<std::vector<Rect>> applied_;
};

}  // namespace velq::framework
