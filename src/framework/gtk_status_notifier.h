// The tray icon as a StatusNotifierItem on the session bus, with its menu exported over
// com.canonical.dbusmenu: the form the desktops' panels look for (KDE Plasma, GNOME's
// AppIndicator extension, XFCE, Cinnamon, MATE, LXQt). Internal to the framework.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace velq::framework {

// Main thread only: every D-Bus request is answered on the main loop.
class StatusNotifier {
 public:
  struct Handlers {
    std::function<void()> activate;                   // a primary click on the item
    std::function<void(const std::string&)> chosen;   // a menu item, by its id
    std::function<void()> context_menu;               // the host asks the item to open its menu
    // Whether a panel shows the item: a watcher took it and has a host registered (true), or
    // there is no watcher, it left, or it has no host (false). Told again on each change.
    std::function<void(bool)> shown;
  };

  // Watches the session bus for a StatusNotifierWatcher and registers with each one that
  // appears. `icon` is borrowed for the object's life.
  StatusNotifier(GDBusConnection* bus, GdkPixbuf* icon, const TrayOptions& options,
                 Handlers handlers);
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  // The session bus, or null when there is none (then only the XEmbed icon can serve).
  static GDBusConnection* session_bus();
  // Whether a StatusNotifierWatcher owns its name on `bus` right now.
  static bool watcher_present(GDBusConnection* bus);
  // Whether a watcher runs and says a host (a panel that shows items) is registered with it.
  static bool host_present(GDBusConnection* bus);

 private:
  void on_watcher(bool present);
  void register_with_watcher();
  // Asks the watcher whether a host is registered, and tells `shown`.
  void ask_host();
  // Calls the watcher; `answered` gets the answer (its own, or null on failure) on the main loop
  // unless the object has gone or the watcher has changed since.
  using Answered = void (*)(StatusNotifier*, std::uint64_t round, GVariant* answer);
  void call_watcher(const char* interface, const char* method, GVariant* parameters,
                    const GVariantType* reply, Answered answered);
  // The answer to a Get of IsStatusNotifierHostRegistered (consumed; null for none).
  static bool host_answer(GVariant* answer);
  GVariant* item_property(const char* name) const;
  GVariant* menu_property(const char* name) const;
  void item_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
  void menu_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
  GVariant* menu_item_properties(int id) const;
  GVariant* menu_layout(int id) const;

  GDBusConnection* bus_;
  GdkPixbuf* icon_;
  TrayOptions options_;
  Handlers handlers_;
  std::string name_;
  guint item_object_ = 0;
  guint menu_object_ = 0;
  guint watch_ = 0;
  std::uint64_t watcher_round_ = 0;  // counts the watcher's comings and goings
  std::uint64_t taken_round_ = 0;    // the round whose watcher took the item; 0 for none
  guint host_signals_ = 0;
  GCancellable* cancel_ = nullptr;
};

}  // namespace velq::framework
