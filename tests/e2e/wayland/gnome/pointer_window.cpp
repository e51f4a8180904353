// A small GTK window for pointer tests: titled by its first argument, it prints each button and
// wheel event it receives as one line ("press 1 120 84", "release 1 320 134", "double 1",
// "scroll up"), positions in the window's own pixels, and exits when stdin closes.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->type == GDK_2BUTTON_PRESS) {
    std::printf("double %u\n", event->button);
  } else if (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE) {
    std::printf("%s %u %d %d\n", event->type == GDK_BUTTON_PRESS ? "press" : "release",
                event->button, static_cast<int>(event->x), static_cast<int>(event->y));
  }
  std::fflush(stdout);
  return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  // One line a notch (the window asks for no smooth scrolling).
  if (event->direction == GDK_SCROLL_UP || event->direction == GDK_SCROLL_DOWN) {
    std::printf("scroll %s\n", event->direction == GDK_SCROLL_UP ? "up" : "down");
    std::fflush(stdout);
  }
  return TRUE;
}

gboolean stdin_closed(GIOChannel*, GIOCondition, gpointer) {
  gtk_main_quit();
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Pointer target");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK);
  g_signal_connect(area, "button-press-event", G_CALLBACK(on_button), nullptr);
  g_signal_connect(area, "button-release-event", G_CALLBACK(on_button), nullptr);
  g_signal_connect(area, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_HUP | G_IO_ERR), stdin_closed, nullptr);
  gtk_widget_show_all(window);
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
