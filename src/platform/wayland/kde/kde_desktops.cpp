#include "platform/wayland/kde/kde_desktops.h"

#include <gio/gio.h>

#include <map>
#include <mutex>

#include "base/hex.h"
#include "platform/wayland/kde/kde_windows.h"

namespace velq::platform {
namespace {

constexpr const char* kManagerPath = "/VirtualDesktopManager";
constexpr const char* kManager = "org.kde.KWin.VirtualDesktopManager";
constexpr auto kConfirm = std::chrono::milliseconds(2000);

struct KwinDesktop {
  int position = 0;  // from 0
  std::string id;
  std::string name;
};

class KdeVirtualDesktops final : public VirtualDesktops {
 public:
  explicit KdeVirtualDesktops(std::shared_ptr<KwinBus> bus) : bus_(std::move(bus)) {}

  Result<std::size_t> count() override {
    VELQ_ASSIGN_OR_RETURN(auto desktops, read());
    return desktops.size();
  }
  bool makes_desktops() override { return true; }

  Result<std::vector<VirtualDesktop>> list() override {
    VELQ_ASSIGN_OR_RETURN(auto desktops, read());
    std::vector<VirtualDesktop> out;
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& d : desktops) {
      auto own = own_names_.find(d.id);
      out.push_back({kwin_desktop_id(d.id), d.name, own != own_names_.end() ? own->second : ""});
    }
    return out;
  }

  Result<DesktopId> create() override {
    VELQ_ASSIGN_OR_RETURN(auto before, read());
    VELQ_RETURN_IF_ERROR(call(kManager, "createDesktop",
                              g_variant_new("(us)", static_cast<guint32>(before.size()), "")));
    std::optional<DesktopId> made;
    wait([&] {
      auto after = read();
      if (!after) return false;
      for (const auto& d : *after) {
        bool known = false;
        for (const auto& b : before) known = known || b.id == d.id;
        if (!known) made = kwin_desktop_id(d.id);
      }
      return made.has_value();
    });
    if (!made) return unexpected(std::string("KWin made no new desktop."));
    return *made;
  }

  // KWin keeps desktop names in the person's settings: ours stay with us.
  Result<void> rename(const DesktopId& desktop, const std::string& name) override {
    VELQ_ASSIGN_OR_RETURN(auto found, find(desktop));
    std::lock_guard<std::mutex> hold(mutex_);
    own_names_[found.id] = name;
    return {};
  }

  Result<void> remove(const DesktopId& desktop, const DesktopId& fallback) override {
    if (desktop == fallback)
      return unexpected(std::string("A desktop cannot fall back on itself."));
    VELQ_ASSIGN_OR_RETURN(auto gone, find(desktop));
    VELQ_ASSIGN_OR_RETURN(auto kept, find(fallback));
    VELQ_ASSIGN_OR_RETURN(auto now, current_kwin());
    if (now == gone.id) VELQ_RETURN_IF_ERROR(switch_kwin(kept.id));
    // Its windows go to the fallback before KWin spreads them its own way.
    auto moved = bus_->run_script(
        kwin_window_script("var cs = velqAll();\n"
                           "for (var i = 0; i < cs.length; i++)\n"
                           "  if (velqDesktopOf(cs[i]) === " +
                           std::to_string(gone.position + 1) + ") velqSetDesktop(cs[i], " +
                           std::to_string(kept.position + 1) +
                           ");\n"
                           "reply(true);"));
    if (!moved) return unexpected(moved.error());
    VELQ_RETURN_IF_ERROR(call(kManager, "removeDesktop", g_variant_new("(s)", gone.id.c_str())));
    const bool removed = wait([&] { return !find(desktop).has_value(); });
    if (!removed) return unexpected(std::string("KWin did not remove the desktop."));
    std::lock_guard<std::mutex> hold(mutex_);
    own_names_.erase(gone.id);
    return {};
  }

  Result<DesktopId> current() override {
    VELQ_ASSIGN_OR_RETURN(auto id, current_kwin());
    return kwin_desktop_id(id);
  }

  Result<void> switch_to(const DesktopId& desktop) override {
    VELQ_ASSIGN_OR_RETURN(auto found, find(desktop));
    return switch_kwin(found.id);
  }

  Result<std::optional<DesktopId>> window_desktop(DesktopWindow window) override {
    VELQ_ASSIGN_OR_RETURN(auto answer, on_window(window, "reply(velqDesktopOf(c));"));
    if (!answer.is_number_integer()) return unexpected(std::string("The window is gone."));
    const int position = answer.get<int>();
    if (position == 0) return std::optional<DesktopId>();
    VELQ_ASSIGN_OR_RETURN(auto desktops, read());
    for (const auto& d : desktops) {
      if (d.position + 1 == position) return std::optional<DesktopId>(kwin_desktop_id(d.id));
    }
    return unexpected(std::string("The window's desktop is not listed."));
  }

  Result<void> move_window(DesktopWindow window, const DesktopId& desktop) override {
    VELQ_ASSIGN_OR_RETURN(auto found, find(desktop));
    VELQ_ASSIGN_OR_RETURN(
        auto answer, on_window(window, "velqSetDesktop(c, " + std::to_string(found.position + 1) +
                                           ");\nreply(velqDesktopOf(c));"));
    if (!answer.is_number_integer() || answer.get<int>() != found.position + 1) {
      return unexpected(std::string("KWin did not move the window."));
    }
    return {};
  }

  Result<void> pin(DesktopWindow window) override {
    VELQ_ASSIGN_OR_RETURN(auto answer,
                          on_window(window, "c.onAllDesktops = true;\nreply(c.onAllDesktops);"));
    if (!answer.is_boolean() || !answer.get<bool>()) {
      return unexpected(std::string("KWin did not pin the window."));
    }
    return {};
  }

 private:
  template <class F>
  static bool wait(F check) {
    const auto deadline = std::chrono::steady_clock::now() + kConfirm;
    for (;;) {
      if (check()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_usleep(10000);
    }
  }

  // The reply of a call on the manager's object, to unref; the error text when there is none.
  Result<GVariant*> invoke(const char* interface, const char* method, GVariant* args,
                           const GVariantType* reply_type = nullptr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_->connection(), "org.kde.KWin", kManagerPath,
                                                  interface, method, args, reply_type,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      std::string text = std::string("KWin's desktops: ") + (error ? error->message : "no answer");
      g_clear_error(&error);
      return unexpected(std::move(text));
    }
    return reply;
  }

  Result<void> call(const char* interface, const char* method, GVariant* args) {
    VELQ_ASSIGN_OR_RETURN(auto reply, invoke(interface, method, args));
    g_variant_unref(reply);
    return {};
  }

  Result<GVariant*> property(const char* name) {
    VELQ_ASSIGN_OR_RETURN(auto reply,
                          invoke("org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", kManager, name), G_VARIANT_TYPE("(v)")));
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  Result<std::vector<KwinDesktop>> read() {
    VELQ_ASSIGN_OR_RETURN(auto value, property("desktops"));
    std::vector<KwinDesktop> out;
    // The position is an int in the introspection data, an unsigned on the wire.
    const bool signed_position = g_variant_is_of_type(value, G_VARIANT_TYPE("a(iss)"));
    if (signed_position || g_variant_is_of_type(value, G_VARIANT_TYPE("a(uss)"))) {
      GVariantIter iter;
      g_variant_iter_init(&iter, value);
      guint32 position = 0;
      const gchar* id = nullptr;
      const gchar* name = nullptr;
      while (g_variant_iter_next(&iter, signed_position ? "(i&s&s)" : "(u&s&s)", &position, &id,
                                 &name)) {
        out.push_back({static_cast<int>(position), id, name});
      }
    }
    g_variant_unref(value);
    if (out.empty()) return unexpected(std::string("KWin lists no desktops."));
    return out;
  }

  Result<KwinDesktop> find(const DesktopId& desktop) {
    VELQ_ASSIGN_OR_RETURN(auto desktops, read());
    for (auto& d : desktops) {
      if (kwin_desktop_id(d.id) == desktop) return d;
    }
    return unexpected(std::string("No such desktop."));
  }

  Result<std::string> current_kwin() {
    VELQ_ASSIGN_OR_RETURN(auto value, property("current"));
    std::string id = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                         ? g_variant_get_string(value, nullptr)
                         : "";
    g_variant_unref(value);
    return id;
  }

  Result<void> switch_kwin(const std::string& id) {
    VELQ_RETURN_IF_ERROR(
        call("org.freedesktop.DBus.Properties", "Set",
             g_variant_new("(ssv)", kManager, "current", g_variant_new_string(id.c_str()))));
    if (!wait([&] {
          auto now = current_kwin();
          return now && *now == id;
        })) {
      return unexpected(std::string("KWin did not switch desktops."));
    }
    return {};
  }

  // Runs `body` on the window as `c` (a native one by its id of ours, an XWayland one by its X11
  // id); the script's answer.
  Result<Json> on_window(DesktopWindow window, const std::string& body) {
    auto answer = bus_->run_script(
        kwin_window_script(kwin_find_window(window) + "if (!c) { reply(null); return; }\n" + body));
    if (!answer) return unexpected(answer.error());
    if (answer->is_null()) return unexpected(std::string("The window is gone."));
    return std::move(*answer);
  }

  std::shared_ptr<KwinBus> bus_;
  std::mutex mutex_;
  std::map<std::string, std::string> own_names_;
};

}  // namespace

DesktopId kwin_desktop_id(std::string_view kwin_id) {
  DesktopId id;
  std::size_t digits = 0;
  bool uuid = true;
  for (const char c : kwin_id) {
    if (c == '-' || c == '{' || c == '}') continue;
    const int d = hex_digit(c);
    if (d < 0 || digits == 32) {
      uuid = false;
      break;
    }
    id.bytes[digits / 2] =
        static_cast<std::uint8_t>(id.bytes[digits / 2] | (digits % 2 ? d : d << 4));
    ++digits;
  }
  if (uuid && digits == 32) return id;
  // FNV-1a, twice with different offsets, for the two halves.
  id = {};
  for (int half = 0; half < 2; ++half) {
    std::uint64_t h = half ? 0x6c62272e07bb0142ull : 0xcbf29ce484222325ull;
    for (const char c : kwin_id) {
      h ^= static_cast<std::uint8_t>(c);
      h *= 0x100000001b3ull;
    }
    for (int i = 0; i < 8; ++i) id.bytes[half * 8 + i] = static_cast<std::uint8_t>(h >> (8 * i));
  }
  return id;
}

std::unique_ptr<VirtualDesktops> make_kde_virtual_desktops(std::shared_ptr<KwinBus> bus) {
  return std::make_unique<KdeVirtualDesktops>(std::move(bus));
}

}  // namespace velq::platform
