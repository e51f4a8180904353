// Keeps an override-redirect window above the windows that the window manager stacks: no manager
// stacks it, so a window mapped after it, or raised over it, would cover it. Each such window
// (not another override-redirect one: menus and tooltips of other programs stay on top) raises
// it again while it is shown.
// Internal to the GTK back end. Main thread only.
#pragma once

#include <gtk/gtk.h>

namespace velq::framework {

class KeptAbove {
 public:
  // Watches the realised override-redirect `window` for as long as it is realised; the root's
  // substructure events are read for it.
  static void attach(GtkWidget* window);
  // Puts `window` on top of every other window when it is shown.
  static void raise(GtkWidget* window);
};

}  // namespace velq::framework
