#include "framework/gtk_status_notifier.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "framework/boundary.h"

namespace velq::framework {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// One pixmap of the a(iiay) form: ARGB32 pixels, in network byte order.
GVariant* pixmap(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<guchar> argb(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      guchar* out = argb.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      out[0] = alpha ? p[3] : 255;
      out[1] = p[0];
      out[2] = p[1];
      out[3] = p[2];
    }
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", width, height, bytes);
}

// The icon at its own size and, for a large one, also at 32 px, so a panel need not scale far.
GVariant* pixmaps(GdkPixbuf* icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (icon) {
    g_variant_builder_add_value(&builder, pixmap(icon));
    if (gdk_pixbuf_get_width(icon) > 32 || gdk_pixbuf_get_height(icon) > 32) {
      GdkPixbuf* small = gdk_pixbuf_scale_simple(icon, 32, 32, GDK_INTERP_BILINEAR);
      if (small) {
        g_variant_builder_add_value(&builder, pixmap(small));
        g_object_unref(small);
      }
    }
  }
  return g_variant_builder_end(&builder);
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

GDBusConnection* StatusNotifier::session_bus() {
  // Only an address that is set: GIO would otherwise try to start a bus of its own.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return nullptr;
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

bool StatusNotifier::watcher_present(GDBusConnection* bus) {
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!answer) return false;
  gboolean owned = FALSE;
  g_variant_get(answer, "(b)", &owned);
  g_variant_unref(answer);
  return owned;
}

bool StatusNotifier::host_present(GDBusConnection* bus) {
  if (!watcher_present(bus)) return false;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  return host_answer(answer);
}

bool StatusNotifier::host_answer(GVariant* answer) {
  // A watcher that does not tell is taken to have its host, as one that took the item.
  if (!answer) return true;
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  const bool host =
      !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(answer);
  return host;
}

StatusNotifier::StatusNotifier(GDBusConnection* bus, GdkPixbuf* icon, const TrayOptions& options,
                               Handlers handlers)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      icon_(icon),
      options_(options),
      handlers_(std::move(handlers)),
      cancel_(g_cancellable_new()) {
  static std::atomic<int> serial{0};
  name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
          std::to_string(++serial);
  // The well-known name first, so the item is whole when a watcher looks at it.
  GVariant* owned = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name_.c_str(), 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (owned) g_variant_unref(owned);

  static const GDBusInterfaceVTable kItemTable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        at_boundary("tray item", [&] {
          static_cast<StatusNotifier*>(self)->item_call(method, parameters, invocation);
        });
      },
      [](GDBusConnection*, const char*, const char*, const char*, const char* name,
         GError** error, gpointer self) -> GVariant* {
        GVariant* value = at_boundary("tray item", static_cast<GVariant*>(nullptr), [&] {
          return static_cast<StatusNotifier*>(self)->item_property(name);
        });
        // GIO requires an error with every null answer.
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "no property %s", name);
        return value;
      },
      nullptr, {}};
  static const GDBusInterfaceVTable kMenuTable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        at_boundary("tray menu", [&] {
          static_cast<StatusNotifier*>(self)->menu_call(method, parameters, invocation);
        });
      },
      [](GDBusConnection*, const char*, const char*, const char*, const char* name,
         GError** error, gpointer self) -> GVariant* {
        GVariant* value = at_boundary("tray menu", static_cast<GVariant*>(nullptr), [&] {
          return static_cast<StatusNotifier*>(self)->menu_property(name);
        });
        // GIO requires an error with every null answer.
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "no property %s", name);
        return value;
      },
      nullptr, {}};
  item_object_ = g_dbus_connection_register_object(
      bus_, kItemPath, g_dbus_node_info_lookup_interface(node_info(), "org.kde.StatusNotifierItem"),
      &kItemTable, this, nullptr, nullptr);
  menu_object_ = g_dbus_connection_register_object(
      bus_, kMenuPath, g_dbus_node_info_lookup_interface(node_info(), "com.canonical.dbusmenu"),
      &kMenuTable, this, nullptr, nullptr);
  watch_ = g_bus_watch_name_on_connection(
      bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer self) {
        at_boundary("tray watcher", [&] { static_cast<StatusNotifier*>(self)->on_watcher(true); });
      },
      [](GDBusConnection*, const char*, gpointer self) {
        at_boundary("tray watcher", [&] { static_cast<StatusNotifier*>(self)->on_watcher(false); });
      },
      this, nullptr);
  // A panel that starts or stops showing items tells the watcher, which says so.
  host_signals_ = g_dbus_connection_signal_subscribe(
      bus_, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*,
         gpointer self) {
        const std::string_view s = signal;
        if (s != "StatusNotifierHostRegistered" && s != "StatusNotifierHostUnregistered") return;
        at_boundary("tray watcher", [&] {
          auto* notifier = static_cast<StatusNotifier*>(self);
          if (notifier->taken_round_ == notifier->watcher_round_) notifier->ask_host();
        });
      },
      this, nullptr);
}

StatusNotifier::~StatusNotifier() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (watch_) g_bus_unwatch_name(watch_);
  if (host_signals_) g_dbus_connection_signal_unsubscribe(bus_, host_signals_);
  if (item_object_) g_dbus_connection_unregister_object(bus_, item_object_);
  if (menu_object_) g_dbus_connection_unregister_object(bus_, menu_object_);
  // Releasing the name is what tells a watcher the item has gone.
  GVariant* released = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ReleaseName", g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (released) g_variant_unref(released);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

void StatusNotifier::on_watcher(bool present) {
  // A watcher's change makes every answer still on its way stale.
  ++watcher_round_;
  if (present) {
    register_with_watcher();
  } else if (handlers_.shown) {
    handlers_.shown(false);
  }
}

void StatusNotifier::register_with_watcher() {
  call_watcher(kWatcherName, "RegisterStatusNotifierItem", g_variant_new("(s)", name_.c_str()),
               nullptr, [](StatusNotifier* notifier, std::uint64_t round, GVariant* answer) {
                 if (answer) {
                   g_variant_unref(answer);
                   notifier->taken_round_ = round;
                   notifier->ask_host();
                 } else if (notifier->handlers_.shown) {
                   notifier->handlers_.shown(false);
                 }
               });
}

void StatusNotifier::ask_host() {
  call_watcher("org.freedesktop.DBus.Properties", "Get",
               g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
               G_VARIANT_TYPE("(v)"), [](StatusNotifier* notifier, std::uint64_t, GVariant* answer) {
                 const bool host = host_answer(answer);
                 if (notifier->handlers_.shown) notifier->handlers_.shown(host);
               });
}

void StatusNotifier::call_watcher(const char* interface, const char* method, GVariant* parameters,
                                  const GVariantType* reply, Answered answered) {
  struct Pending {
    StatusNotifier* notifier;
    std::uint64_t round;
    Answered answered;
  };
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, interface, method, parameters, reply,
      G_DBUS_CALL_FLAGS_NONE, 5000, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* answer =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        StatusNotifier* notifier = pending->notifier;
        // Cancelled: the object is gone. An answer from a watcher that has since left (or been
        // replaced) says nothing of now.
        if (cancelled || pending->round != notifier->watcher_round_) {
          if (answer) g_variant_unref(answer);
          return;
        }
        at_boundary("tray watcher", [&] { pending->answered(notifier, pending->round, answer); });
      },
      new Pending{this, watcher_round_, answered});
}

GVariant* StatusNotifier::item_property(const char* name) const {
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(options_.id.c_str());
  if (n == "Title") return g_variant_new_string(options_.tooltip.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return pixmaps(icon_);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return no_pixmaps();
  if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" ||
      n == "AttentionIconName" || n == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (n == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), options_.tooltip.c_str(), "");
  }
  // A primary click is the item's own (it shows the hub); the menu is for the secondary one.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

void StatusNotifier::item_call(const char* method, GVariant*, GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const std::string_view m = method;
  if (m == "Activate" && handlers_.activate) handlers_.activate();
  if (m == "ContextMenu" && handlers_.context_menu) handlers_.context_menu();
}

GVariant* StatusNotifier::menu_property(const char* name) const {
  const std::string_view n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

// Menu ids: 0 is the root, item i of the options is i + 1.
GVariant* StatusNotifier::menu_item_properties(int id) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    const auto& item = options_.items[static_cast<std::size_t>(id - 1)];
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.text.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

GVariant* StatusNotifier::menu_layout(int id) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0) {
    for (std::size_t i = 0; i < options_.items.size(); ++i) {
      g_variant_builder_add(&children, "v", menu_layout(static_cast<int>(i) + 1));
    }
  }
  return g_variant_new("(i@a{sv}@av)", id, menu_item_properties(id),
                       g_variant_builder_end(&children));
}

void StatusNotifier::menu_call(const char* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation) {
  const std::string_view m = method;
  const int count = static_cast<int>(options_.items.size());
  const auto known = [count](int id) { return id >= 0 && id <= count; };
  const auto unknown_id = [invocation](int id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no menu item %d", id);
  };
  if (m == "GetLayout") {
    int parent = 0, depth = 0;
    g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
    if (!known(parent)) return unknown_id(parent);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", 1u, menu_layout(parent)));
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    int id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      if (known(id)) g_variant_builder_add(&out, "(i@a{sv})", id, menu_item_properties(id));
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  } else if (m == "GetProperty") {
    int id = 0;
    const char* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    if (!known(id)) return unknown_id(id);
    GVariant* props = menu_item_properties(id);
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    g_variant_unref(g_variant_ref_sink(props));
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no property %s", name);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (m == "Event" || m == "EventGroup") {
    std::vector<int> clicked, errors;
    const auto take = [&](int id, const char* event) {
      if (!known(id)) {
        errors.push_back(id);
      } else if (id > 0 && std::string_view(event) == "clicked") {
        clicked.push_back(id);
      }
    };
    if (m == "Event") {
      int id = 0;
      const char* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      if (!known(id)) return unknown_id(id);
      take(id, event);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      int id = 0;
      const char* event = nullptr;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
        take(id, event);
      }
      g_variant_iter_free(events);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("ai"));
      for (int e : errors) g_variant_builder_add(&out, "i", e);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &out));
    }
    // After the answer is on its way: "quit" may end the loop.
    for (int id : clicked) {
      if (handlers_.chosen) handlers_.chosen(options_.items[static_cast<std::size_t>(id - 1)].id);
    }
  } else if (m == "AboutToShow") {
    int id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!known(id)) return unknown_id(id);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai)", &ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    int id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      if (!known(id)) g_variant_builder_add(&errors, "i", id);
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  &errors));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

}  // namespace velq::framework
