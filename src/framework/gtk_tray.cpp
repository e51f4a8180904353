// The application's own tray icon, in one of two forms: a StatusNotifierItem while a
// StatusNotifierWatcher with a host runs on the session bus (what today's panels show), else the
// XEmbed GtkStatusIcon (trays such as tint2's or an XEmbed system tray). The form follows the
// watcher and its host as they come and go, so exactly one icon is shown.
#include "framework/boundary.h"
#include "framework/gtk_app_impl.h"
#include "framework/gtk_status_notifier.h"

// Xlib last: its macros must not reach the headers above.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace velq::framework {

// Set on the icon's X window: gtk_status_icon_set_name makes a shown icon's window anew, and GTK
// then counts the old window's pending configure request against the new one (a Gdk-CRITICAL
// when the new window is configured).
void name_status_icon(GtkStatusIcon* icon, const std::string& name) {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const guint32 window = gtk_status_icon_get_x11_window_id(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!window) return;
  std::string both = name;
  XClassHint hint{both.data(), both.data()};
  XSetClassHint(GDK_DISPLAY_XDISPLAY(display), window, &hint);
}

void GtkApp::remove_tray() {
  notifier_.reset();
  notifier_shown_ = false;
  told_shown_.reset();
  hide_status_icon();
  if (tray_menu_) {
    gtk_widget_destroy(tray_menu_);
    tray_menu_ = nullptr;
  }
}

void GtkApp::hide_status_icon() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (tray_) {
    gtk_status_icon_set_visible(GTK_STATUS_ICON(tray_), FALSE);
    g_object_unref(tray_);
    tray_ = nullptr;
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void GtkApp::tell_tray_shown() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool shown =
      notifier_shown_ || (tray_ && gtk_status_icon_is_embedded(GTK_STATUS_ICON(tray_)));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (told_shown_ == shown) return;
  told_shown_ = shown;
  if (tray_options_.on_shown) at_boundary("tray shown", [&] { tray_options_.on_shown(shown); });
}

void GtkApp::popup_tray_menu() {
  if (tray_menu_) gtk_menu_popup_at_pointer(GTK_MENU(tray_menu_), nullptr);
}

void GtkApp::show_status_icon() {
  if (tray_) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(icon_);
  tray_ = G_OBJECT(icon);
  name_status_icon(icon, tray_options_.id);
  gtk_status_icon_set_title(icon, tray_options_.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon, tray_options_.tooltip.c_str());
  // The menu opens on a right click only; a left click reports its release.
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                     static_cast<GtkApp*>(self)->popup_tray_menu();
                   }),
                   this);
  // A system tray embeds the icon (or lets it go) some time after it is made.
  g_signal_connect(icon, "notify::embedded", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     static_cast<GtkApp*>(self)->tell_tray_shown();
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
}

Result<void> GtkApp::create_tray(TrayOptions options) {
  if (!icon_) return unexpected(std::string(kNoIconError));
  remove_tray();
  tray_options_ = std::move(options);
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

  GDBusConnection* bus = StatusNotifier::session_bus();
  if (bus) {
    // Asked now, so a desktop whose panel shows items never sees the XEmbed icon flash by.
    const bool watched = StatusNotifier::host_present(bus);
    StatusNotifier::Handlers handlers;
    handlers.activate = [this] {
      if (tray_options_.on_left_release) tray_options_.on_left_release();
    };
    handlers.chosen = [this](const std::string& id) {
      if (tray_options_.on_menu) tray_options_.on_menu(id);
    };
    handlers.context_menu = [this] { popup_tray_menu(); };
    handlers.shown = [this](bool shown) {
      notifier_shown_ = shown;
      if (shown) {
        hide_status_icon();
      } else {
        show_status_icon();
      }
      tell_tray_shown();
    };
    notifier_ = std::make_unique<StatusNotifier>(bus, icon_, tray_options_, std::move(handlers));
    g_object_unref(bus);
    if (watched) {
      notifier_shown_ = true;
      tell_tray_shown();
      return {};
    }
  }
  show_status_icon();
  tell_tray_shown();
  return {};
}

}  // namespace velq::framework
