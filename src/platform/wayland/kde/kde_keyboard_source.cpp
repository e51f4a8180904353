// The shortcuts through kglobalaccel, the service that KWin runs: each chord is an action of our
// component, its press and release come as the component's signals (the press again while the
// key repeats: dropped). Esc is an action of its own only while a dictation runs. A chord the
// person set for our action in System Settings wins over ours. kglobalaccel hands out only the
// chords registered with it: a shortcut being recorded is read from the keys typed into our own
// (XWayland) windows, through the X11 source.
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>

#include "platform/keyboard_hook.h"
#include "platform/wayland/kde/kde_keys.h"
#include "platform/wayland/kde/kde_kwin.h"
#include "platform/wayland/kde/kde_shortcuts.h"

namespace velq::platform {
namespace {

constexpr const char* kService = "org.kde.kglobalaccel";
constexpr const char* kComponent = "com.velquor.dictation";
constexpr const char* kComponentName = "Velquor Ziduviz";
constexpr const char* kEscAction = "escape";
constexpr std::int32_t kQtEscape = 0x01000000;
// kglobalaccel's setShortcut flags.
constexpr guint32 kSetPresent = 2;
constexpr guint32 kNoAutoloading = 4;
constexpr guint32 kIsDefault = 8;

GVariant* action_id(const std::string& action, const std::string& friendly) {
  const gchar* parts[] = {kComponent, action.c_str(), kComponentName, friendly.c_str()};
  return g_variant_new_strv(parts, 4);
}

std::vector<std::int32_t> keys_of(GVariant* reply) {
  std::vector<std::int32_t> keys;
  if (!reply) return keys;
  GVariant* list = g_variant_get_child_value(reply, 0);
  gsize n = 0;
  const gint32* values =
      static_cast<const gint32*>(g_variant_get_fixed_array(list, &n, sizeof(gint32)));
  keys.assign(values, values + n);
  g_variant_unref(list);
  g_variant_unref(reply);
  return keys;
}

class KdeKeyboardSource final : public KeyboardSource {
 public:
  ~KdeKeyboardSource() override {
    if (connection_) {
      for (const guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
      if (esc_registered_) unregister(kEscAction);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (context_) {
      while (g_main_context_iteration(context_, FALSE)) {
      }
      g_main_context_unref(context_);
    }
  }

  Result<void> open() override {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return fail(error);
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection_) {
      g_dbus_connection_set_exit_on_close(connection_, FALSE);
      for (const char* signal : {"globalShortcutPressed", "globalShortcutReleased"}) {
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            connection_, kService, "org.kde.kglobalaccel.Component", signal, nullptr, kComponent,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
      }
    }
    g_main_context_pop_thread_default(context_);
    if (!connection_) return fail(error);
    GVariant* ping = call("/kglobalaccel", "org.kde.KGlobalAccel", "allComponents", nullptr);
    if (!ping) return unexpected(std::string("kglobalaccel does not answer on the session bus."));
    g_variant_unref(ping);
    return {};
  }

  std::optional<RawKey> next(Millis timeout) override {
    const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
    while (events_.empty() && g_get_monotonic_time() < deadline) {
      if (recording_ && x11_) {
        if (auto key = x11_->next(Millis(10))) events_.push_back(*key);
        g_main_context_iteration(context_, FALSE);
        continue;
      }
      iterate_until(context_, deadline);
    }
    if (events_.empty()) return std::nullopt;
    RawKey key = events_.front();
    events_.pop_front();
    return key;
  }

  void hold_keys(bool esc, bool keyboard) override {
    if (keyboard != recording_) {
      recording_ = keyboard;
      if (keyboard && !x11_) {
        x11_ = make_keyboard_source();
        if (!x11_->open()) x11_.reset();
      }
      if (x11_) x11_->hold_keys(false, keyboard);
    }
    if (esc == esc_registered_) return;
    if (esc) {
      set_shortcut(kEscAction, "Stop the dictation", {kQtEscape}, kSetPresent | kNoAutoloading);
      esc_registered_ = true;
    } else {
      unregister(kEscAction);
      esc_registered_ = false;
      if (esc_down_) {
        esc_down_ = false;
        events_.push_back({27, 0, false, false});
      }
    }
  }

  bool key_down(std::uint32_t code) override {
    for (std::size_t i = 0; i < chords_.size(); ++i) {
      if (!down_[i]) continue;
      for (const std::uint32_t key : chords_[i]) {
        if (same_key(key, code)) return true;
      }
    }
    return code == 27 && esc_down_;
  }

  void watch_chords(const std::vector<std::vector<std::uint32_t>>& chords) override {
    for (std::size_t i = chords.size(); i < chords_.size(); ++i) unregister(shortcut_action(i));
    chords_ = chords;
    down_.assign(chords_.size(), false);
    for (std::size_t i = 0; i < chords_.size(); ++i) {
      const std::string action = shortcut_action(i);
      auto qt = kde_qt_chord(chords_[i]);
      if (!qt) {
        std::fprintf(stderr, "kglobalaccel: shortcut %zu has no Qt form; it is not registered\n",
                     i + 1);
        unregister(action);
        continue;
      }
      if (kde_modifiers_only(chords_[i])) {
        std::fprintf(stderr,
                     "kglobalaccel: shortcut %zu is modifier keys alone, which KWin does not "
                     "report; it is registered, and works once given a key besides them\n",
                     i + 1);
      }
      const std::string friendly = shortcut_friendly_name(i);
      GVariant* reg = call("/kglobalaccel", "org.kde.KGlobalAccel", "doRegister",
                           g_variant_new("(@as)", action_id(action, friendly)));
      if (reg) g_variant_unref(reg);
      const auto active = keys_of(call("/kglobalaccel", "org.kde.KGlobalAccel", "shortcut",
                                       g_variant_new("(@as)", action_id(action, friendly))));
      const auto fallback = keys_of(call("/kglobalaccel", "org.kde.KGlobalAccel", "defaultShortcut",
                                         g_variant_new("(@as)", action_id(action, friendly))));
      if (person_chose(active, fallback)) {
        set_shortcut(action, friendly, active, kSetPresent);
      } else {
        set_shortcut(action, friendly, {*qt}, kIsDefault);
        set_shortcut(action, friendly, {*qt}, kSetPresent | kNoAutoloading);
      }
    }
  }

 private:
  static Result<void> fail(GError* error) {
    std::string text = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return unexpected(std::move(text));
  }

  static bool same_key(std::uint32_t chord_key, std::uint32_t code) {
    auto side = [](std::uint32_t k) -> std::uint32_t {
      if (k == 160 || k == 161) return 16;
      if (k == 162 || k == 163) return 17;
      if (k == 164 || k == 165) return 18;
      if (k == 92) return 91;
      return k;
    };
    return side(chord_key) == side(code);
  }

  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, kService, path, interface, method, args, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    if (!reply) {
      std::fprintf(stderr, "kglobalaccel: %s: %s\n", method, error ? error->message : "?");
      g_clear_error(&error);
    }
    return reply;
  }

  void set_shortcut(const std::string& action, const std::string& friendly,
                    const std::vector<std::int32_t>& keys, guint32 flags) {
    GVariant* list = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, keys.data(), keys.size(),
                                               sizeof(std::int32_t));
    if (flags & kSetPresent) {
      GVariant* reg = call("/kglobalaccel", "org.kde.KGlobalAccel", "doRegister",
                           g_variant_new("(@as)", action_id(action, friendly)));
      if (reg) g_variant_unref(reg);
    }
    GVariant* reply = call("/kglobalaccel", "org.kde.KGlobalAccel", "setShortcut",
                           g_variant_new("(@as@aiu)", action_id(action, friendly), list, flags));
    if (reply) g_variant_unref(reply);
  }

  void unregister(const std::string& action) {
    GVariant* reply = call("/kglobalaccel", "org.kde.KGlobalAccel", "unregister",
                           g_variant_new("(ss)", kComponent, action.c_str()));
    if (reply) g_variant_unref(reply);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* parameters, gpointer data) {
    auto* self = static_cast<KdeKeyboardSource*>(data);
    const gchar* component = nullptr;
    const gchar* action = nullptr;
    gint64 stamp = 0;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssx)"))) return;
    g_variant_get(parameters, "(&s&sx)", &component, &action, &stamp);
    if (std::string_view(component) != kComponent) return;
    self->on_action(action, std::string_view(signal) == "globalShortcutPressed");
  }

  void on_action(std::string_view action, bool pressed) {
    if (action == kEscAction) {
      if (pressed == esc_down_) return;
      esc_down_ = pressed;
      events_.push_back({27, 0, pressed, false});
      return;
    }
    auto index = shortcut_index(action);
    if (!index || *index >= chords_.size() || down_[*index] == pressed) return;
    down_[*index] = pressed;
    const auto& chord = chords_[*index];
    if (pressed) {
      for (const std::uint32_t key : chord) events_.push_back({key, 0, true, false});
    } else {
      for (auto it = chord.rbegin(); it != chord.rend(); ++it)
        events_.push_back({*it, 0, false, false});
    }
  }

  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::vector<guint> subscriptions_;
  std::vector<std::vector<std::uint32_t>> chords_;
  std::vector<bool> down_;
  std::deque<RawKey> events_;
  bool esc_registered_ = false;
  bool esc_down_ = false;
  bool recording_ = false;
  std::unique_ptr<KeyboardSource> x11_;  // opened for the first recording
};

}  // namespace

std::unique_ptr<KeyboardSource> make_kde_keyboard_source() {
  return std::make_unique<KdeKeyboardSource>();
}

}  // namespace velq::platform
