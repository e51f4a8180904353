#include "framework/gtk_kept_above.h"

#include <algorithm>
#include <vector>

// Xlib last: its macros must not reach the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace velq::framework {
namespace {

std::vector<GdkWindow*> g_kept;  // realised windows kept above; main thread
bool g_filtering = false;        // the event filter is in
bool g_watching = false;         // the root's substructure events were asked for here

bool substructure_event(int type) {
  switch (type) {
    case CirculateNotify:
    case ConfigureNotify:
    case CreateNotify:
    case DestroyNotify:
    case GravityNotify:
    case MapNotify:
    case ReparentNotify:
    case UnmapNotify:
      return true;
    default:
      return false;
  }
}

// Whether `e`, reported on the root, puts a managed window over `window`: mapped (on top), or
// restacked directly above it.
bool covers(const XEvent& e, GdkWindow* window) {
  const ::Window own = GDK_WINDOW_XID(window);
  if (e.type == ConfigureNotify) {
    return e.xconfigure.window != own && !e.xconfigure.override_redirect &&
           e.xconfigure.above == own;
  }
  return e.type == MapNotify && e.xmap.window != own && !e.xmap.override_redirect;
}

// The root's substructure events: only ours to read. GDK takes every event on a window it knows
// for one of that window's own, and would handle another window's map or unmap as the root's.
GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer) {
  const XEvent& e = *static_cast<const XEvent*>(native);
  if (!substructure_event(e.type)) return GDK_FILTER_CONTINUE;
  if (e.xany.window != GDK_WINDOW_XID(gdk_get_default_root_window())) return GDK_FILTER_CONTINUE;
  for (GdkWindow* window : g_kept) {
    if (covers(e, window) && gdk_window_is_visible(window))
      XRaiseWindow(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window));
  }
  return g_watching ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

void KeptAbove::attach(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  if (!g_filtering) {
    g_filtering = true;
    GdkWindow* root = gdk_screen_get_root_window(gdk_window_get_screen(window));
    Display* display = GDK_WINDOW_XDISPLAY(window);
    // GDK keeps its own bits of the root's mask: ours are added to what is there.
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, GDK_WINDOW_XID(root), &attributes) &&
        !(attributes.your_event_mask & SubstructureNotifyMask)) {
      XSelectInput(display, GDK_WINDOW_XID(root),
                   attributes.your_event_mask | SubstructureNotifyMask);
      g_watching = true;
    }
    gdk_window_add_filter(nullptr, on_event, nullptr);
  }
  g_kept.push_back(window);
  g_signal_connect(widget, "unrealize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     std::erase(g_kept, gtk_widget_get_window(w));
                   }),
                   nullptr);
}

void KeptAbove::raise(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window && gdk_window_is_visible(window)) gdk_window_raise(window);
}

}  // namespace velq::framework
