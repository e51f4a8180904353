// The application's own tray icon (GtkStatusIcon) and its menu.
#include "framework/boundary.h"
#include "framework/gtk_app_impl.h"

namespace velq::framework {

void GtkApp::remove_tray() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (tray_) {
    gtk_status_icon_set_visible(GTK_STATUS_ICON(tray_), FALSE);
    g_object_unref(tray_);
    tray_ = nullptr;
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (tray_menu_) {
    gtk_widget_destroy(tray_menu_);
    tray_menu_ = nullptr;
  }
}

Result<void> GtkApp::create_tray(TrayOptions options) {
  if (!icon_) return unexpected(std::string(kNoIconError));
  remove_tray();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  tray_options_ = std::move(options);
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(icon_);
  tray_ = G_OBJECT(icon);
  gtk_status_icon_set_name(icon, tray_options_.id.c_str());
  gtk_status_icon_set_title(icon, tray_options_.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon, tray_options_.tooltip.c_str());
  tray_menu_ = gtk_menu_new();
  for (const auto& item : tray_options_.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    g_object_set_data_full(G_OBJECT(entry), "velq-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer self) {
                       at_boundary("tray menu", [&] {
                         auto* app = static_cast<GtkApp*>(self);
                         std::string id = static_cast<const char*>(
                             g_object_get_data(G_OBJECT(entry), "velq-id"));
                         if (app->tray_options_.on_menu) app->tray_options_.on_menu(id);
                       });
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), entry);
  }
  gtk_widget_show_all(tray_menu_);
  // The menu opens on a right click only; a left click reports its release.
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                     gtk_menu_popup_at_pointer(GTK_MENU(static_cast<GtkApp*>(self)->tray_menu_),
                                               nullptr);
                   }),
                   this);
  g_signal_connect(
      icon, "button-release-event",
      G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
        auto* app = static_cast<GtkApp*>(self);
        if (event->button == 1 && event->type == GDK_BUTTON_RELEASE &&
            app->tray_options_.on_left_release) {
          at_boundary("tray click", app->tray_options_.on_left_release);
        }
        return TRUE;
      }),
      this);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return {};
}

}  // namespace velq::framework
