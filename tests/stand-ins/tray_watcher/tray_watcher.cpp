// A stand-in StatusNotifierWatcher on the session bus, as a desktop panel runs one. It takes the
// items that register, reads each one's properties and menu over D-Bus and prints them; lines on
// standard input then act on the last item:
//   activate            a primary click (Activate)
//   click LABEL         the menu item with that label is clicked (com.canonical.dbusmenu Event)
//   leave               gives up the watcher's name and ends, as a panel that goes away
//   release             gives up the watcher's name but stays connected
//   answer              answers the registrations held so far (see --hold)
//   probe               calls the item and its menu with wrong arguments and unknown menu ids;
//                       each must fail (or report the id) and the item must answer afterwards
//   host                a host registers (StatusNotifierHostRegistered), as a panel that starts
//                       showing items
// With --hold the watcher does not answer RegisterStatusNotifierItem until "answer"
// ("held SERVICE"), as a panel that hangs. With --no-host no host is registered until "host"
// (IsStatusNotifierHostRegistered false), as a watcher with no panel showing its items.
// Output lines: "watching", "registered SERVICE", "item KEY=VALUE ...", "menu ID LABEL",
// "done COMMAND" or "error TEXT".
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

struct Watcher {
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  guint owner = 0;
  std::string service, item_path = "/StatusNotifierItem", menu_path;
  std::map<std::string, int> menu_ids;  // label -> id
  std::string input;
  bool hold = false;
  bool host = true;
  std::vector<GDBusMethodInvocation*> held;
};

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

GVariant* call(Watcher& w, const std::string& path, const char* interface, const char* method,
               GVariant* args, std::string* error_text = nullptr) {
  GError* error = nullptr;
  GVariant* answer =
      g_dbus_connection_call_sync(w.bus, w.service.c_str(), path.c_str(), interface, method, args,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (error) {
    if (error_text) *error_text = error->message;
    g_error_free(error);
  }
  return answer;
}

std::string text_of(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    return g_variant_get_string(value, nullptr);
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    return g_variant_get_boolean(value) ? "true" : "false";
  }
  gchar* printed = g_variant_print(value, FALSE);
  std::string text = printed;
  g_free(printed);
  return text;
}

// Prints the item's properties (pixmaps as their sizes, the tool tip as its title) and its menu.
void read_item(Watcher& w) {
  std::string error;
  GVariant* all = call(w, w.item_path, "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "org.kde.StatusNotifierItem"), &error);
  if (!all) return say("error GetAll: " + error);
  GVariant* props = g_variant_get_child_value(all, 0);
  std::string line = "item";
  GVariantIter iter;
  g_variant_iter_init(&iter, props);
  const char* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    const std::string k = key;
    std::string shown;
    if (k == "IconPixmap") {
      GVariantIter pixmaps;
      g_variant_iter_init(&pixmaps, value);
      int width = 0, height = 0;
      GVariant* bytes = nullptr;
      while (g_variant_iter_next(&pixmaps, "(ii@ay)", &width, &height, &bytes)) {
        const bool whole = g_variant_get_size(bytes) == static_cast<gsize>(width) * height * 4;
        if (!shown.empty()) shown += ",";
        shown += std::to_string(width) + "x" + std::to_string(height) + (whole ? "" : "(short)");
        g_variant_unref(bytes);
      }
    } else if (k == "ToolTip") {
      const char* title = nullptr;
      g_variant_get(value, "(&sa(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
      shown = title;
    } else if (k == "Menu") {
      w.menu_path = shown = text_of(value);
    } else {
      shown = text_of(value);
    }
    if (!shown.empty()) line += " " + k + "=" + shown;
    g_variant_unref(value);
  }
  g_variant_unref(props);
  g_variant_unref(all);
  say(line);
  if (w.menu_path.empty()) return say("error the item names no menu");

  GVariant* layout = call(w, w.menu_path, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
  if (!layout) return say("error GetLayout: " + error);
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  w.menu_ids.clear();
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    int id = 0;
    GVariant* child_props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &id, &child_props, nullptr);
    const char* label = "";
    g_variant_lookup(child_props, "label", "&s", &label);
    w.menu_ids[label] = id;
    say("menu " + std::to_string(id) + " " + label);
    g_variant_unref(child_props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
}

// Child `i` of `tuple` as text; the tuple is freed.
std::string printed_child(GVariant* tuple, gsize i) {
  GVariant* child = g_variant_get_child_value(tuple, i);
  gchar* printed = g_variant_print(child, FALSE);
  std::string text = printed;
  g_free(printed);
  g_variant_unref(child);
  g_variant_unref(tuple);
  return text;
}

// Each call must fail; the text names the first that did not.
std::string probe(Watcher& w) {
  struct Bad {
    const char* what;
    bool menu;
    const char* method;
    GVariant* args;
  };
  GVariant* no_names = g_variant_new_strv(nullptr, 0);
  g_variant_ref_sink(no_names);
  const Bad kBad[] = {
      {"Activate(s)", false, "Activate", g_variant_new("(s)", "x")},
      {"ContextMenu()", false, "ContextMenu", nullptr},
      {"Scroll(ii)", false, "Scroll", g_variant_new("(ii)", 1, 2)},
      {"Event on id 99", true, "Event",
       g_variant_new("(isvu)", 99, "clicked", g_variant_new_int32(0), 0u)},
      {"Event on id -1", true, "Event",
       g_variant_new("(isvu)", -1, "clicked", g_variant_new_int32(0), 0u)},
      {"Event(i)", true, "Event", g_variant_new("(i)", 1)},
      {"GetLayout of id 99", true, "GetLayout", g_variant_new("(ii@as)", 99, -1, no_names)},
      {"GetProperty of id 7", true, "GetProperty", g_variant_new("(is)", 7, "label")},
      {"GetProperty of no name", true, "GetProperty", g_variant_new("(is)", 1, "nothing")},
      {"AboutToShow of id 99", true, "AboutToShow", g_variant_new("(i)", 99)},
      {"NoSuchMethod", true, "NoSuchMethod", nullptr},
  };
  g_variant_unref(no_names);
  std::string failed;
  for (const auto& bad : kBad) {
    GVariant* answer = call(w, bad.menu ? w.menu_path : w.item_path,
                            bad.menu ? "com.canonical.dbusmenu" : "org.kde.StatusNotifierItem",
                            bad.method, bad.args);
    if (answer) {
      g_variant_unref(answer);
      if (failed.empty()) failed = std::string(bad.what) + " was answered";
    }
  }
  // Groups name the unknown ids instead of failing.
  GVariant* events = call(w, w.menu_path, "com.canonical.dbusmenu", "EventGroup",
                          g_variant_new_parsed("([(99, 'clicked', <0>, uint32 0), "
                                               "(0, 'clicked', <0>, 0)],)"));
  if (!events) return "EventGroup failed";
  const std::string event_errors = printed_child(events, 0);
  if (event_errors != "[99]") return "EventGroup answered " + event_errors;
  GVariant* shows = call(w, w.menu_path, "com.canonical.dbusmenu", "AboutToShowGroup",
                         g_variant_new_parsed("([1, 99, -3],)"));
  if (!shows) return "AboutToShowGroup failed";
  const std::string show_errors = printed_child(shows, 1);
  if (show_errors != "[99, -3]") return "AboutToShowGroup answered " + show_errors;
  GVariant* id = call(w, w.item_path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"));
  if (!id) return "the item no longer answers";
  g_variant_unref(id);
  return failed;
}

void answer_held(Watcher& w);

void run_command(Watcher& w, const std::string& command) {
  std::string error;
  GVariant* answer = nullptr;
  if (command == "release") {
    g_bus_unown_name(w.owner);
    w.owner = 0;
    g_dbus_connection_flush_sync(w.bus, nullptr, nullptr);
    return say("done release");
  }
  if (command == "answer") {
    answer_held(w);
    return say("done answer");
  }
  if (command == "host") {
    w.host = true;
    g_dbus_connection_emit_signal(w.bus, nullptr, "/StatusNotifierWatcher", kName,
                                  "StatusNotifierHostRegistered", nullptr, nullptr);
    g_dbus_connection_flush_sync(w.bus, nullptr, nullptr);
    return say("done host");
  }
  if (command == "leave") {
    if (w.owner) g_bus_unown_name(w.owner);
    g_dbus_connection_flush_sync(w.bus, nullptr, nullptr);
    say("done leave");
    g_main_loop_quit(w.loop);
    return;
  }
  if (w.service.empty()) return say("error no item has registered");
  if (command == "activate") {
    answer = call(w, w.item_path, "org.kde.StatusNotifierItem", "Activate",
                  g_variant_new("(ii)", 0, 0), &error);
  } else if (command.rfind("click ", 0) == 0) {
    auto it = w.menu_ids.find(command.substr(6));
    if (it == w.menu_ids.end()) return say("error no menu item " + command.substr(6));
    answer = call(w, w.menu_path, "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", it->second, "clicked", g_variant_new_int32(0), 0u),
                  &error);
  } else if (command == "probe") {
    const std::string failed = probe(w);
    if (!failed.empty()) return say("error probe: " + failed);
    return say("done probe");
  } else {
    return say("error unknown command " + command);
  }
  if (!answer) return say("error " + command + ": " + error);
  g_variant_unref(answer);
  say("done " + command);
}

gboolean on_input(gint fd, GIOCondition, gpointer data) {
  auto& w = *static_cast<Watcher*>(data);
  char buffer[512];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) {
    g_main_loop_quit(w.loop);
    return G_SOURCE_REMOVE;
  }
  w.input.append(buffer, static_cast<std::size_t>(n));
  for (auto end = w.input.find('\n'); end != std::string::npos; end = w.input.find('\n')) {
    std::string line = w.input.substr(0, end);
    w.input.erase(0, end + 1);
    if (!line.empty()) run_command(w, line);
  }
  return G_SOURCE_CONTINUE;
}

void on_method(GDBusConnection* bus, const char* sender, const char*, const char*,
               const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
               gpointer data) {
  auto& w = *static_cast<Watcher*>(data);
  if (std::string(method) != "RegisterStatusNotifierItem") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  const char* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  // A path instead of a name means the item lives at that path of the sender.
  w.item_path = "/StatusNotifierItem";
  w.service = service;
  if (service[0] == '/') {
    w.item_path = service;
    w.service = sender;
  }
  if (w.hold) {
    w.held.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
    return say(std::string("held ") + service);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  say(std::string("registered ") + service);
  g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", kName,
                                "StatusNotifierItemRegistered", g_variant_new("(s)", service),
                                nullptr);
  read_item(w);
}

void answer_held(Watcher& w) {
  for (GDBusMethodInvocation* invocation : w.held) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_object_unref(invocation);
  }
  w.held.clear();
  g_dbus_connection_flush_sync(w.bus, nullptr, nullptr);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                      GError**, gpointer data) {
  auto& w = *static_cast<Watcher*>(data);
  const std::string n = name;
  if (n == "RegisteredStatusNotifierItems") {
    const char* items[] = {w.service.c_str(), nullptr};
    return g_variant_new_strv(items, w.service.empty() ? 0 : 1);
  }
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(w.host);
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  Watcher w;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--hold") w.hold = true;
    if (flag == "--no-host") w.host = false;
  }
  w.loop = g_main_loop_new(nullptr, FALSE);
  GError* error = nullptr;
  w.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!w.bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable kTable = {on_method, on_property, nullptr, {}};
  g_dbus_connection_register_object(w.bus, "/StatusNotifierWatcher", info->interfaces[0], &kTable,
                                    &w, nullptr, nullptr);
  w.owner = g_bus_own_name_on_connection(
      w.bus, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const char*, gpointer) { say("watching"); },
      [](GDBusConnection*, const char*, gpointer data) {
        say("error the watcher's name is taken");
        g_main_loop_quit(static_cast<Watcher*>(data)->loop);
      },
      &w, nullptr);
  g_unix_fd_add(0, G_IO_IN, on_input, &w);
  g_main_loop_run(w.loop);
  g_dbus_node_info_unref(info);
  g_object_unref(w.bus);
  return 0;
}
