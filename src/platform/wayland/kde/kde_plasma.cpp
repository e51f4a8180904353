#include "platform/wayland/kde/kde_plasma.h"

#include <gio/gio.h>

#include "base/json.h"

namespace velq::platform {
namespace {

// Every non-ASCII character escaped too: U+2028 and U+2029 end a line in older script engines.
std::string script_literal(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

class DbusPlasmaScripting final : public PlasmaScripting {
 public:
  explicit DbusPlasmaScripting(std::shared_ptr<KwinBus> bus) : bus_(std::move(bus)) {}

  Result<std::string> evaluate(const std::string& script) override {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_->connection(), "org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell",
        "evaluateScript", g_variant_new("(s)", script.c_str()), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
    if (!reply) {
      std::string text = error ? error->message : "no answer";
      g_clear_error(&error);
      return unexpected(std::move(text));
    }
    const gchar* printed = nullptr;
    g_variant_get(reply, "(&s)", &printed);
    std::string out = printed ? printed : "";
    g_variant_unref(reply);
    return out;
  }

 private:
  std::shared_ptr<KwinBus> bus_;
};

}  // namespace

std::unique_ptr<PlasmaScripting> make_plasma_scripting(std::shared_ptr<KwinBus> bus) {
  return std::make_unique<DbusPlasmaScripting>(std::move(bus));
}

Json plasma_wallpaper_json(const PlasmaWallpaper& w) {
  return {{"plugin", w.plugin},
          {"image", w.image ? Json(*w.image) : Json(nullptr)},
          {"color", w.color ? Json(*w.color) : Json(nullptr)}};
}

std::string plasma_read_script() {
  return R"js(var out = [];
var all = desktops();
function text(v) { return v === undefined || v === null || String(v) === "" ? null : String(v); }
for (var i = 0; i < all.length; ++i) {
  var d = all[i];
  d.currentConfigGroup = ["Wallpaper", d.wallpaperPlugin, "General"];
  out.push({plugin: String(d.wallpaperPlugin), image: text(d.readConfig("Image")),
            color: text(d.readConfig("Color"))});
}
print(JSON.stringify(out));
)js";
}

std::string plasma_write_script(const std::vector<PlasmaWallpaper>& wanted) {
  Json list = Json::array();
  for (const auto& w : wanted) list.push_back(plasma_wallpaper_json(w));
  return "var wanted = " + script_literal(list) + ";\n" + R"js(var all = desktops();
for (var i = 0; i < all.length && i < wanted.length; ++i) {
  var d = all[i], w = wanted[i];
  d.wallpaperPlugin = w.plugin;
  d.currentConfigGroup = ["Wallpaper", w.plugin, "General"];
  var keys = String(d.configKeys).split(",");
  // A value of none resets a key the group has; one it lacks stays away.
  if (w.image !== null || keys.indexOf("Image") >= 0) d.writeConfig("Image", w.image);
  if (w.color !== null || keys.indexOf("Color") >= 0) d.writeConfig("Color", w.color);
  if (typeof d.reloadConfig === "function") d.reloadConfig();
}
)js";
}

std::optional<std::vector<PlasmaWallpaper>> parse_plasma_wallpapers(std::string_view printed) {
  while (!printed.empty() && (printed.back() == '\n' || printed.back() == ' ')) {
    printed.remove_suffix(1);
  }
  auto doc = parse_json(printed);
  if (!doc || !doc->value.is_array() || doc->value.empty()) return std::nullopt;
  std::vector<PlasmaWallpaper> out;
  for (const Json& item : doc->value) {
    if (!item.is_object()) return std::nullopt;
    const auto plugin = item.find("plugin");
    if (plugin == item.end() || !plugin->is_string() || plugin->get<std::string>().empty()) {
      return std::nullopt;
    }
    PlasmaWallpaper w{plugin->get<std::string>(), {}, {}};
    for (auto [key, field] : {std::pair{"image", &w.image}, std::pair{"color", &w.color}}) {
      const auto value = item.find(key);
      if (value == item.end() || value->is_null()) continue;
      if (!value->is_string()) return std::nullopt;
      *field = value->get<std::string>();
    }
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace velq::platform
