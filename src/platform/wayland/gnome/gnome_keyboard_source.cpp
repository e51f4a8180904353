// The push-to-talk keys in a GNOME Wayland session: the shortcuts' chords grabbed as the shell's
// accelerators by our extension, whose signals say when one is pressed and let go (whatever
// window has the focus, native or not), Escape grabbed only while a dictation runs, and the next
// chord handed over for shortcut recording.
#include <gio/gio.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "platform/wayland/gnome/gnome_backends.h"

namespace velq::platform::gnome {
namespace {

constexpr std::uint32_t kEsc = 27;

class GnomeKeyboardSource final : public KeyboardSource {
 public:
  explicit GnomeKeyboardSource(std::unique_ptr<KeyboardSource> x11) : x11_(std::move(x11)) {}

  ~GnomeKeyboardSource() override {
    if (bus_) {
      if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
      if (shell_) {
        call("GrabEscape", g_variant_new("(b)", FALSE));
        call("RecordChord", g_variant_new("(b)", FALSE));
        call("WatchChords", g_variant_new_strv(nullptr, 0), true);
      }
      g_object_unref(bus_);
    }
    if (context_) g_main_context_unref(context_);
  }

  Result<void> open() override {
    auto service = make_shell_service();
    if (!service->loaded()) return x11_->open();
    shell_ = true;
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_) {
      subscription_ = g_dbus_connection_signal_subscribe(
          bus_, std::string(kBusName).c_str(), std::string(kBusName).c_str(), nullptr,
          std::string(kObjectPath).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this,
          nullptr);
    }
    g_main_context_pop_thread_default(context_);
    if (!bus_) return unexpected(std::string("No session bus for the shell's shortcuts."));
    return {};
  }

  std::optional<RawKey> next(Millis timeout) override {
    if (!shell_) return x11_->next(timeout);
    if (events_.empty()) {
      // Blocks until a signal comes or the time is up.
      bool timed_out = false;
      GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<long long>(0, timeout.count())));
      g_source_set_callback(
          timer, [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
          },
          &timed_out, nullptr);
      g_source_attach(timer, context_);
      while (events_.empty() && !timed_out) g_main_context_iteration(context_, TRUE);
      g_source_destroy(timer);
      g_source_unref(timer);
      if (events_.empty()) return std::nullopt;
    }
    RawKey key = events_.front();
    events_.pop_front();
    return key;
  }

  void hold_keys(bool esc, bool keyboard) override {
    if (!shell_) return x11_->hold_keys(esc, keyboard);
    if (esc != esc_) {
      esc_ = esc;
      call("GrabEscape", g_variant_new("(b)", esc));
    }
    if (keyboard != recording_) {
      recording_ = keyboard;
      call("RecordChord", g_variant_new("(b)", keyboard));
    }
  }

  bool key_down(std::uint32_t code) override {
    if (!shell_) return x11_->key_down(code);
    const auto sided = [&](std::uint32_t a, std::uint32_t l, std::uint32_t r) {
      return code == a && (down_.count(a) || down_.count(l) || down_.count(r));
    };
    return down_.count(code) || sided(16, 160, 161) || sided(17, 162, 163) ||
           sided(18, 164, 165);
  }

  void watch_chords(const std::vector<std::vector<std::uint32_t>>& chords) override {
    if (!shell_) return x11_->watch_chords(chords);
    chords_.clear();
    std::vector<std::string> accels;
    for (const auto& chord : chords) {
      if (auto accel = chord_accelerator(chord); accel && !chords_.count(*accel)) {
        chords_[*accel] = chord;
        accels.push_back(*accel);
      }
    }
    std::vector<const gchar*> list;
    for (const auto& a : accels) list.push_back(a.c_str());
    call("WatchChords", g_variant_new_strv(list.data(), static_cast<gssize>(list.size())), true);
  }

 private:
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* name, GVariant* params, gpointer self) {
    static_cast<GnomeKeyboardSource*>(self)->signal(name, params);
  }

  void signal(const std::string& name, GVariant* params) {
    if (name == "Recorded" && g_variant_is_of_type(params, G_VARIANT_TYPE("(au)"))) {
      GVariantIter* it = nullptr;
      g_variant_get(params, "(au)", &it);
      std::vector<std::uint32_t> codes;
      guint32 keyval = 0;
      while (g_variant_iter_next(it, "u", &keyval)) {
        if (const auto code = keyval_virtual_key(keyval)) codes.push_back(*code);
      }
      g_variant_iter_free(it);
      for (const auto c : codes) events_.push_back({c, 0, true, false});
      for (auto c = codes.rbegin(); c != codes.rend(); ++c) events_.push_back({*c, 0, false, false});
      return;
    }
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) return;
    const gchar* accel = nullptr;
    g_variant_get(params, "(&s)", &accel);
    const bool pressed = name == "ChordPressed";
    if (!pressed && name != "ChordReleased") return;
    std::vector<std::uint32_t> chord;
    if (std::string(accel) == "Escape") {
      chord = {kEsc};
    } else if (const auto it = chords_.find(accel); it != chords_.end()) {
      chord = it->second;
    } else {
      return;
    }
    if (pressed) {
      for (const auto c : chord) {
        if (down_.insert(c).second) events_.push_back({c, 0, true, false});
      }
    } else {
      for (auto c = chord.rbegin(); c != chord.rend(); ++c) {
        if (down_.erase(*c)) events_.push_back({*c, 0, false, false});
      }
    }
  }

  void call(const char* method, GVariant* args, bool tuple_wrap = false) {
    if (!bus_) return;
    if (tuple_wrap) args = g_variant_new_tuple(&args, 1);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, std::string(kBusName).c_str(), std::string(kObjectPath).c_str(),
        std::string(kBusName).c_str(), method, args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }

  std::unique_ptr<KeyboardSource> x11_;
  bool shell_ = false;
  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::deque<RawKey> events_;
  std::map<std::string, std::vector<std::uint32_t>> chords_;
  std::set<std::uint32_t> down_;
  bool esc_ = false;
  bool recording_ = false;
};

}  // namespace

std::unique_ptr<KeyboardSource> make_gnome_keyboard_source(std::unique_ptr<KeyboardSource> x11) {
  return std::make_unique<GnomeKeyboardSource>(std::move(x11));
}

}  // namespace velq::platform::gnome
