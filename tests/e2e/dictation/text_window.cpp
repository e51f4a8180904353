// A small GTK text window for paste tests: titled by its first argument, it prints its whole
// text as one JSON string a line whenever the text changes, and exits when stdin closes.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

void print_text(GtkTextBuffer* buffer, gpointer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string line = "\"";
  for (const char* c = text; *c; ++c) {
    if (*c == '"' || *c == '\\') line += '\\';
    if (*c == '\n') {
      line += "\\n";
      continue;
    }
    line += *c;
  }
  g_free(text);
  std::printf("%s\"\n", line.c_str());
  std::fflush(stdout);
}

gboolean stdin_closed(GIOChannel*, GIOCondition, gpointer) {
  gtk_main_quit();
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Paste target");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  gtk_window_move(GTK_WINDOW(window), 400, 300);
  GtkWidget* view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed",
                   G_CALLBACK(print_text), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_HUP | G_IO_ERR), stdin_closed, nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
