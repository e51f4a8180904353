#include "platform/wayland/kde/kde_kwin.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/hex.h"
#include "base/os_error.h"

namespace velq::platform {
namespace {

constexpr const char* kKwin = "org.kde.KWin";
constexpr const char* kReplyPath = "/com/velquor/dictation/KwinReply";
constexpr const char* kReplyInterface = "com.velquor.dictation.KwinReply";
constexpr const char* kReplyXml =
    "<node><interface name='com.velquor.dictation.KwinReply'><method name='Reply'>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/></method></interface></node>";

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The JSON text as a JavaScript string literal.
std::string js_string(std::string_view text) { return to_json_text(Json(std::string(text))); }

}  // namespace

struct KwinBus::Pending {
  std::string token;
  std::string kwin_owner;
  std::optional<std::string> answer;
};

std::string kwin_script_text(std::string_view body, std::string_view destination,
                             std::string_view path, std::string_view token) {
  std::string text = "(function () {\n  var replied = false;\n  function reply(value) {\n";
  text += "    if (replied) return;\n    replied = true;\n    callDBus(" + js_string(destination) +
          ", " + js_string(path) + ", " + js_string(kReplyInterface) + ", \"Reply\", " +
          js_string(token) + ", JSON.stringify(value === undefined ? null : value));\n  }\n";
  text += "  try {\n";
  text += body;
  text += "\n  } catch (e) {\n    reply({velq_error: String(e)});\n  }\n})();\n";
  return text;
}

Result<Json> kwin_script_answer(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return unexpected("KWin's script answered no JSON: " + doc.error());
  if (doc->value.is_object()) {
    auto it = doc->value.find("velq_error");
    if (it != doc->value.end()) {
      return unexpected("KWin's script failed: " +
                        (it->is_string() ? it->get<std::string>() : it->dump()));
    }
  }
  return std::move(doc->value);
}

void iterate_until(GMainContext* context, std::int64_t deadline) {
  GSource* timer = g_timeout_source_new(
      static_cast<guint>(std::max<gint64>(1, (deadline - g_get_monotonic_time()) / 1000)));
  g_source_set_callback(
      timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(timer, context);
  g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
}

Result<std::shared_ptr<KwinBus>> KwinBus::connect() {
  std::shared_ptr<KwinBus> bus(new KwinBus());
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return unexpected(error_text(error));
  bus->context_ = g_main_context_new();
  // Incoming calls (the scripts' replies) are dispatched in the bus's own context.
  g_main_context_push_thread_default(bus->context_);
  bus->connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (bus->connection_) {
    g_dbus_connection_set_exit_on_close(bus->connection_, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kReplyXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<KwinBus*>(data);
          const gchar* token = nullptr;
          const gchar* value = nullptr;
          g_variant_get(parameters, "(&s&s)", &token, &value);
          // Only KWin, answering the script that runs now, is heard.
          Pending* pending = self->pending_;
          if (pending && sender && pending->kwin_owner == sender && pending->token == token) {
            pending->answer = value;
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    bus->registration_ = g_dbus_connection_register_object(
        bus->connection_, kReplyPath, node->interfaces[0], &vtable, bus.get(), nullptr, &error);
    g_dbus_node_info_unref(node);
  }
  g_main_context_pop_thread_default(bus->context_);
  if (!bus->connection_ || !bus->registration_) return unexpected(error_text(error));
  const gchar* runtime = g_get_user_runtime_dir();
  std::string folder =
      std::string(runtime && *runtime ? runtime : g_get_tmp_dir()) + "/velq-kwin-XXXXXX";
  if (!g_mkdtemp_full(folder.data(), 0700)) return unexpected(os_error_text(errno));
  bus->folder_ = folder;
  return bus;
}

KwinBus::~KwinBus() {
  if (connection_) {
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (context_) {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }
  if (!folder_.empty()) g_rmdir(folder_.c_str());
}

Result<Json> KwinBus::run_script(std::string_view body, std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> hold(mutex_);
  GError* error = nullptr;
  GVariant* owner = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetNameOwner", g_variant_new("(s)", kKwin), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
      2000, nullptr, &error);
  if (!owner) return unexpected("KWin is not on the session bus: " + error_text(error));
  Pending pending;
  const gchar* owner_name = nullptr;
  g_variant_get(owner, "(&s)", &owner_name);
  pending.kwin_owner = owner_name;
  g_variant_unref(owner);
  pending.token = velq::random_token();

  const std::string plugin = "velq_" + std::to_string(getpid()) + "_" + std::to_string(++runs_);
  const std::string path = folder_ + "/" + plugin + ".js";
  const std::string text = kwin_script_text(body, g_dbus_connection_get_unique_name(connection_),
                                            kReplyPath, pending.token);
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return unexpected(os_error_text(errno));
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) {
      ::unlink(path.c_str());
      return unexpected(std::string("The KWin script could not be written."));
    }
  }
  auto call = [&](const char* object, const char* interface, const char* method,
                  GVariant* args) -> GVariant* {
    return g_dbus_connection_call_sync(connection_, kKwin, object, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  };
  GVariant* loaded = call("/Scripting", "org.kde.kwin.Scripting", "loadScript",
                          g_variant_new("(ss)", path.c_str(), plugin.c_str()));
  if (!loaded) {
    ::unlink(path.c_str());
    return unexpected("KWin did not load the script: " + error_text(error));
  }
  gint32 id = -1;
  g_variant_get(loaded, "(i)", &id);
  g_variant_unref(loaded);
  Result<Json> answer = unexpected(std::string("KWin did not run the script."));
  if (id >= 0) {
    pending_ = &pending;
    // KWin 5.27 puts the script at /<id>, Plasma 6 at /Scripting/Script<id>.
    GVariant* ran = nullptr;
    for (const std::string& object :
         {"/" + std::to_string(id), "/Scripting/Script" + std::to_string(id)}) {
      ran = call(object.c_str(), "org.kde.kwin.Script", "run", nullptr);
      if (ran) break;
      g_clear_error(&error);
    }
    if (ran) {
      g_variant_unref(ran);
      const gint64 deadline = g_get_monotonic_time() + limit.count() * 1000;
      while (!pending.answer && g_get_monotonic_time() < deadline)
        iterate_until(context_, deadline);
      answer = pending.answer ? kwin_script_answer(*pending.answer)
                              : unexpected(std::string("KWin's script did not answer in time."));
    }
    pending_ = nullptr;
  }
  GVariant* unloaded = call("/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                            g_variant_new("(s)", plugin.c_str()));
  if (unloaded) g_variant_unref(unloaded);
  g_clear_error(&error);
  ::unlink(path.c_str());
  return answer;
}

}  // namespace velq::platform
