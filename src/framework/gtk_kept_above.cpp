#include "framework/gtk_kept_above.h"

// Xlib last: its macros must not reach the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace velq::framework {
namespace {

// Other top-level windows are restacked and mapped under the root: its substructure events
// tell of them. GDK keeps its own bits of the root's mask, so ours are added to what is there.
void watch_root(Display* display, ::Window root) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, root, &attributes)) return;
  if (attributes.your_event_mask & SubstructureNotifyMask) return;
  XSelectInput(display, root, attributes.your_event_mask | SubstructureNotifyMask);
}

GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* window = static_cast<GdkWindow*>(data);
  const XEvent* e = static_cast<const XEvent*>(native);
  const ::Window own = GDK_WINDOW_XID(window);
  const ::Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(window)));
  bool covered = false;
  if (e->type == ConfigureNotify) {
    const XConfigureEvent& c = e->xconfigure;
    covered = c.event == root && c.window != own && !c.override_redirect && c.above == own;
  } else if (e->type == MapNotify) {
    const XMapEvent& m = e->xmap;
    covered = m.event == root && m.window != own && !m.override_redirect;
  }
  if (covered && gdk_window_is_visible(window)) XRaiseWindow(GDK_WINDOW_XDISPLAY(window), own);
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void KeptAbove::attach(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  GdkWindow* root = gdk_screen_get_root_window(gdk_window_get_screen(window));
  watch_root(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(root));
  gdk_window_add_filter(nullptr, on_event, window);
  g_signal_connect(widget, "unrealize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     gdk_window_remove_filter(nullptr, on_event, gtk_widget_get_window(w));
                   }),
                   nullptr);
}

void KeptAbove::raise(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window && gdk_window_is_visible(window)) gdk_window_raise(window);
}

}  // namespace velq::framework
