#include "platform/wayland/gnome/gnome_extension.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "base/json.h"
#include "platform/wayland/gnome/gnome_shell.h"

namespace velq::platform::gnome {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int major_of(const std::string& version) {
  // "43.9", "GNOME Shell 45.2", "46.alpha"
  const auto digit = version.find_first_of("0123456789");
  return digit == std::string::npos ? 0 : std::atoi(version.c_str() + digit);
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> extension_files(
    const std::vector<std::string>& callers, int shell_major) {
  const auto& src = extension_sources();
  OrderedJson metadata = OrderedJson::parse(src.metadata, nullptr, false);
  if (!metadata.is_object()) return unexpected("The built-in metadata.json is not a JSON object.");
  metadata["velq-callers"] = callers;
  const bool module = shell_major >= 45;
  std::string body(src.body);
  if (module) body += "\nexport {makeService};\n";
  return std::vector<std::pair<std::string, std::string>>{
      {"metadata.json", to_pretty_json_text(metadata) + "\n"},
      {"body.js", std::move(body)},
      {"extension.js", std::string(module ? src.entry_module : src.entry_imports)},
  };
}

Result<bool> install_extension(const std::filesystem::path& extensions_folder,
                               const std::vector<std::string>& callers, int shell_major) {
  auto files = extension_files(callers, shell_major);
  if (!files) return unexpected(files.error());
  const auto folder = extensions_folder / std::string(kExtensionUuid);
  bool changed = false;
  for (const auto& [name, bytes] : *files) {
    const auto path = folder / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && read_all(path) == bytes) continue;
    if (auto written = write_file_replacing(path, bytes); !written) {
      return unexpected(written.error());
    }
    changed = true;
  }
  return changed;
}

int shell_major_version() {
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      int major = 0;
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        major = major_of(g_variant_get_string(value, nullptr));
      }
      g_variant_unref(value);
      g_variant_unref(reply);
      if (major > 0) return major;
    }
  }
  gchar* out = nullptr;
  const gchar* argv[] = {"gnome-shell", "--version", nullptr};
  int major = 0;
  if (g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                   nullptr, &out, nullptr, nullptr, nullptr) &&
      out) {
    major = major_of(out);
  }
  g_free(out);
  return major;
}

bool enable_extension() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE) : nullptr;
  if (!schema) return false;
  g_settings_schema_unref(schema);
  GSettings* settings = g_settings_new("org.gnome.shell");
  const std::string uuid(kExtensionUuid);
  const auto listed = [&](const char* key) {
    gchar** list = g_settings_get_strv(settings, key);
    bool found = false;
    for (gchar** p = list; p && *p; ++p) found = found || uuid == *p;
    return std::pair{found, list};
  };
  auto [disabled, disabled_list] = listed("disabled-extensions");
  g_strfreev(disabled_list);
  auto [enabled, list] = listed("enabled-extensions");
  if (!enabled && !disabled) {
    std::vector<const gchar*> next;
    for (gchar** p = list; p && *p; ++p) next.push_back(*p);
    next.push_back(uuid.c_str());
    next.push_back(nullptr);
    g_settings_set_strv(settings, "enabled-extensions", next.data());
    g_settings_sync();
  }
  g_strfreev(list);
  g_object_unref(settings);
  return true;
}

}  // namespace velq::platform::gnome
