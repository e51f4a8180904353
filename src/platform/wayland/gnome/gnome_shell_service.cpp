#include <gio/gio.h>

#include <mutex>

#include "platform/wayland/gnome/gnome_shell.h"

namespace velq::platform::gnome {
namespace {

constexpr int kCallTimeoutMs = 5000;
constexpr int kScreenshotTimeoutMs = 20000;

class GioShellService final : public ShellService {
 public:
  GioShellService() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~GioShellService() override {
    if (bus_) g_object_unref(bus_);
  }

  bool loaded() override {
    GVariant* reply = call_on("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameHasOwner",
                              g_variant_new("(s)", std::string(kBusName).c_str()),
                              G_VARIANT_TYPE("(b)"), kCallTimeoutMs, nullptr);
    if (!reply) return false;
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has;
  }

  Result<std::string> text(const char* method) override {
    std::string error;
    GVariant* reply = call(method, nullptr, G_VARIANT_TYPE("(s)"), kCallTimeoutMs, &error);
    if (!reply) return unexpected(std::move(error));
    const gchar* s = nullptr;
    g_variant_get(reply, "(&s)", &s);
    std::string out = s;
    g_variant_unref(reply);
    return out;
  }

  bool window(std::uint64_t id, const char* action) override {
    return boolean("Window", g_variant_new("(ts)", id, action));
  }
  bool move_resize(std::uint64_t id, Rect f) override {
    return boolean("MoveResize", g_variant_new("(tiiii)", id, f.x, f.y, f.width, f.height));
  }
  bool switch_workspace(int index) override {
    return boolean("SwitchWorkspace", g_variant_new("(i)", index));
  }
  int move_to_workspace(std::uint64_t id, int index) override {
    GVariant* reply = call("MoveToWorkspace", g_variant_new("(ti)", id, index),
                           G_VARIANT_TYPE("(i)"), kCallTimeoutMs, nullptr);
    if (!reply) return -1;
    gint32 out = -1;
    g_variant_get(reply, "(i)", &out);
    g_variant_unref(reply);
    return out;
  }
  bool remove_workspace(int index) override {
    return boolean("RemoveWorkspace", g_variant_new("(i)", index));
  }

  Result<std::vector<std::uint8_t>> screenshot() override {
    std::string error;
    GVariant* reply = call("Screenshot", nullptr, G_VARIANT_TYPE("(ay)"), kScreenshotTimeoutMs,
                           &error);
    if (!reply) return unexpected(std::move(error));
    GVariant* bytes = g_variant_get_child_value(reply, 0);
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(
        g_variant_get_fixed_array(bytes, &size, sizeof(guint8)));
    std::vector<std::uint8_t> out(data, data + size);
    g_variant_unref(bytes);
    g_variant_unref(reply);
    return out;
  }

  bool keys(const std::vector<ShellKey>& events) override {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(bub)"));
    for (const auto& e : events) {
      g_variant_builder_add(&b, "(bub)", e.keyval, e.code, e.pressed);
    }
    return boolean("Keys", g_variant_new("(a(bub))", &b));
  }

  bool pointer_move(int x, int y) override {
    return boolean("PointerMove", g_variant_new("(ii)", x, y));
  }
  bool pointer_button(int button, bool pressed) override {
    return boolean("PointerButton", g_variant_new("(ub)", static_cast<guint32>(button), pressed));
  }
  bool pointer_scroll(bool up) override {
    return boolean("PointerScroll", g_variant_new("(b)", up));
  }

 private:
  bool boolean(const char* method, GVariant* args) {
    GVariant* reply = call(method, args, G_VARIANT_TYPE("(b)"), kCallTimeoutMs, nullptr);
    if (!reply) return false;
    gboolean done = FALSE;
    g_variant_get(reply, "(b)", &done);
    g_variant_unref(reply);
    return done;
  }

  GVariant* call(const char* method, GVariant* args, const GVariantType* type, int timeout,
                 std::string* error) {
    return call_on(std::string(kBusName).c_str(), std::string(kObjectPath).c_str(),
                   std::string(kBusName).c_str(), method, args, type, timeout, error);
  }

  GVariant* call_on(const char* dest, const char* path, const char* iface, const char* method,
                    GVariant* args, const GVariantType* type, int timeout, std::string* error) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!bus_) {
      if (args) g_variant_unref(g_variant_ref_sink(args));
      if (error) *error = "No session bus.";
      return nullptr;
    }
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, dest, path, iface, method, args, type,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout,
                                                  nullptr, &e);
    if (!reply) {
      if (error) *error = e ? e->message : "The shell did not answer.";
      if (e) g_error_free(e);
    }
    return reply;
  }

  std::mutex mutex_;
  GDBusConnection* bus_;
};

}  // namespace

std::unique_ptr<ShellService> make_shell_service() {
  return std::make_unique<GioShellService>();
}

}  // namespace velq::platform::gnome
