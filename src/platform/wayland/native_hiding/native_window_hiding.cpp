#include "platform/wayland/native_hiding/native_window_hiding.h"

#include <gio/gio.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>

#include "base/files.h"
#include "base/json.h"

namespace velq::platform {
namespace {

constexpr int kBusCallLimitMs = 3000;

std::optional<std::uint32_t> bus_name_pid(const char* name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kBusCallLimitMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return pid;
}

// The start time of `pid` in clock ticks after boot: the 22nd field of its stat, counted after
// the name in parentheses (which may hold spaces and parentheses itself).
std::optional<std::string> start_time(std::uint32_t pid) {
  auto stat = read_regular_file("/proc/" + std::to_string(pid) + "/stat", 64 * 1024);
  if (!stat) return std::nullopt;
  const auto name_end = stat->rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(name_end + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  return field;
}

class NativeWindowHiding final : public WindowHiding {
 public:
  NativeWindowHiding(std::unique_ptr<NativeWindows> native, std::unique_ptr<WindowHiding> x11,
                     std::filesystem::path record)
      : native_(std::move(native)), x11_(std::move(x11)), record_(std::move(record)) {}

  void hide(WindowId window) override {
    if (!native_->is_native(window)) return x11_->hide(window);
    std::lock_guard<std::mutex> hold(mutex_);
    const auto id = native_->lasting_id(window);
    if (!id || !native_->hide(window)) return;
    load();
    if (hidden_.insert(*id).second) save();
  }

  void show(WindowId window) override {
    if (!native_->is_native(window)) return x11_->show(window);
    std::lock_guard<std::mutex> hold(mutex_);
    native_->show(window);
    const auto id = native_->lasting_id(window);
    load();
    if (id && hidden_.erase(*id)) save();
  }

  void show_marked() override {
    x11_->show_marked();
    std::lock_guard<std::mutex> hold(mutex_);
    load();
    for (const auto& id : hidden_) {
      if (const WindowId window = native_->window_of(id)) native_->show(window);
    }
    hidden_.clear();
    // Without the instance the record cannot be told to be this compositor's: kept for a run
    // that can tell.
    if (!instance_) return;
    std::error_code ec;
    std::filesystem::remove(record_, ec);
    if (ec) std::fprintf(stderr, "hidden windows: %s: %s\n", record_.c_str(), ec.message().c_str());
  }

  bool is_window(WindowId window) override {
    if (!native_->is_native(window)) return x11_->is_window(window);
    std::lock_guard<std::mutex> hold(mutex_);
    return native_->is_window(window);
  }
  std::uint32_t owner_pid(WindowId window) override {
    if (!native_->is_native(window)) return x11_->owner_pid(window);
    std::lock_guard<std::mutex> hold(mutex_);
    return native_->owner_pid(window);
  }
  bool is_dialog(WindowId window) override {
    if (!native_->is_native(window)) return x11_->is_dialog(window);
    std::lock_guard<std::mutex> hold(mutex_);
    return native_->is_dialog(window);
  }

 private:
  // Once: the windows an earlier run of ours hid on this compositor instance. A record of
  // another instance names windows that are gone; it is replaced at the next change.
  void load() {
    if (loaded_) return;
    loaded_ = true;
    instance_ = native_->instance();
    if (!instance_) {
      std::fprintf(stderr, "hidden windows: the compositor cannot be told; kept for this run\n");
    }
    auto text = read_regular_file(record_, kRecordFileLimit);
    if (!text) return;  // none yet
    auto record = parse_hidden_windows(*text);
    if (!record) {
      std::fprintf(stderr, "hidden windows: %s is damaged; read as empty\n", record_.c_str());
      return;
    }
    if (instance_ && record->compositor == *instance_) {
      hidden_.insert(record->windows.begin(), record->windows.end());
    }
  }

  void save() {
    if (!instance_) return;
    HiddenWindowsRecord record{*instance_, {hidden_.begin(), hidden_.end()}};
    if (auto written = write_file_replacing(record_, hidden_windows_text(record)); !written) {
      std::fprintf(stderr, "hidden windows: %s: %s\n", record_.c_str(), written.error().c_str());
    }
  }

  std::unique_ptr<NativeWindows> native_;
  std::unique_ptr<WindowHiding> x11_;
  const std::filesystem::path record_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::optional<std::string> instance_;
  std::set<std::string> hidden_;  // lasting ids
};

}  // namespace

std::string hidden_windows_text(const HiddenWindowsRecord& record) {
  Json windows = Json::array();
  for (const auto& w : record.windows) windows.push_back(w);
  return to_json_text(Json{{"compositor", record.compositor}, {"windows", windows}});
}

std::optional<HiddenWindowsRecord> parse_hidden_windows(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc || !doc->value.is_object()) return std::nullopt;
  const Json& v = doc->value;
  const auto compositor = v.find("compositor");
  const auto windows = v.find("windows");
  if (compositor == v.end() || !compositor->is_string() || windows == v.end() ||
      !windows->is_array()) {
    return std::nullopt;
  }
  HiddenWindowsRecord record{compositor->get<std::string>(), {}};
  for (const auto& w : *windows) {
    if (!w.is_string()) return std::nullopt;
    record.windows.push_back(w.get<std::string>());
  }
  return record;
}

std::optional<std::string> bus_name_owner_instance(const char* name) {
  const auto pid = bus_name_pid(name);
  if (!pid || *pid == 0) return std::nullopt;
  const auto started = start_time(*pid);
  auto boot = read_regular_file("/proc/sys/kernel/random/boot_id", 4096);
  if (!started || !boot) return std::nullopt;
  while (!boot->empty() && (boot->back() == '\n' || boot->back() == ' ')) boot->pop_back();
  return *boot + "/" + std::to_string(*pid) + "/" + *started;
}

std::unique_ptr<WindowHiding> make_native_window_hiding(std::unique_ptr<NativeWindows> native,
                                                        std::unique_ptr<WindowHiding> x11,
                                                        std::filesystem::path record) {
  return std::make_unique<NativeWindowHiding>(std::move(native), std::move(x11),
                                              std::move(record));
}

}  // namespace velq::platform
