/* A GTK 3 window for the Wayland sessions' tests, run with GDK_BACKEND=wayland so that it is a
 * native client: a text view whose whole text is written to FILE (replaced whole) on each change.
 *
 *     native_window TITLE FILE
 */
#include <gtk/gtk.h>
#include <stdio.h>

static const char *record_path;

static void changed(GtkTextBuffer *buffer, gpointer unused) {
  (void)unused;
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  gchar *tmp = g_strconcat(record_path, ".new", NULL);
  if (g_file_set_contents(tmp, text, -1, NULL)) rename(tmp, record_path);
  g_free(tmp);
  g_free(text);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    fprintf(stderr, "usage: native_window TITLE FILE\n");
    return 2;
  }
  record_path = argv[2];
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
  GtkWidget *view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
