#include "platform/x11/x11_gnome_background.h"

#include <gio/gio.h>

#include <cstdio>
#include <utility>

#include "base/files.h"
#include "base/json.h"

namespace velq::platform {
namespace {

constexpr const char* kUri = "picture-uri";
constexpr const char* kDarkUri = "picture-uri-dark";
constexpr const char* kColor = "primary-color";
constexpr const char* kOptions = "picture-options";
constexpr const char* kKeys[] = {kUri, kDarkUri, kColor, kOptions};
constexpr const char* kRecordName = "background-before-focus.json";

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// What a picture-uri shows as a wallpaper text: the file's path, or the address itself when it
// names no local file.
std::string picture_text(const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  std::string out = path ? path : uri;
  g_free(path);
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rrggbb" or "#rgb" as 0x00BBGGRR; black for any other form.
std::uint32_t colorref_of(const std::string& text) {
  if (text.size() != 7 && text.size() != 4) return 0;
  if (text[0] != '#') return 0;
  const bool short_form = text.size() == 4;
  std::uint32_t out = 0;
  for (int channel = 0; channel < 3; ++channel) {
    int value = 0;
    for (int digit = 0; digit < (short_form ? 1 : 2); ++digit) {
      const int d = hex_digit(text[1 + channel * (short_form ? 1 : 2) + digit]);
      if (d < 0) return 0;
      value = value * 16 + d;
    }
    if (short_form) value *= 17;
    out |= static_cast<std::uint32_t>(value) << (8 * channel);
  }
  return out;
}

std::string color_text(std::uint32_t colorref) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colorref & 0xFF, (colorref >> 8) & 0xFF,
                (colorref >> 16) & 0xFF);
  return text;
}

class GSettingsKeys final : public BackgroundKeys {
 public:
  GSettingsKeys(GSettings* settings, GSettingsSchema* schema)
      : settings_(settings), schema_(schema) {}
  ~GSettingsKeys() override {
    g_object_unref(settings_);
    g_settings_schema_unref(schema_);
  }
  GSettingsKeys(const GSettingsKeys&) = delete;
  GSettingsKeys& operator=(const GSettingsKeys&) = delete;

  std::optional<std::string> user_value(const std::string& key) override {
    if (!has(key)) return std::nullopt;
    GVariant* own = g_settings_get_user_value(settings_, key.c_str());
    if (!own) return std::nullopt;
    std::optional<std::string> out;
    if (g_variant_is_of_type(own, G_VARIANT_TYPE_STRING)) {
      out = g_variant_get_string(own, nullptr);
    }
    g_variant_unref(own);
    return out;
  }

  std::string value(const std::string& key) override {
    if (!has(key)) return {};
    gchar* text = g_settings_get_string(settings_, key.c_str());
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }

  bool set(const std::string& key, const std::optional<std::string>& value) override {
    if (!has(key)) return true;  // a key this version of the schema lacks is not used
    if (!value) {
      g_settings_reset(settings_, key.c_str());
      return true;
    }
    return g_settings_set_string(settings_, key.c_str(), value->c_str()) != FALSE;
  }

  void flush() override { g_settings_sync(); }

 private:
  bool has(const std::string& key) { return g_settings_schema_has_key(schema_, key.c_str()); }

  GSettings* settings_;
  GSettingsSchema* schema_;
};

// What the keys show: the picture (empty for none) and the colour.
struct Shown {
  std::string picture;
  std::uint32_t color = 0;
  bool operator==(const Shown&) const = default;
};

Shown shown_by(const std::string& uri, const std::string& options, const std::string& color) {
  return {options == "none" || uri.empty() ? std::string() : picture_text(uri),
          colorref_of(color)};
}

class GnomeBackground final : public Background {
 public:
  GnomeBackground(std::unique_ptr<BackgroundKeys> keys, std::filesystem::path data_folder,
                  Background& icons)
      : keys_(std::move(keys)), record_(data_folder / kRecordName), icons_(icons) {}

  IconView icons() override { return icons_.icons(); }
  void hide_icons() override { icons_.hide_icons(); }
  void show_icons() override { icons_.show_icons(); }

  std::optional<std::string> current_wallpaper() override { return shown().picture; }
  bool shows_wallpaper() override { return !shown().picture.empty(); }

  bool shows_own(const std::string& path) override {
    return read_record() && keys_->value(kOptions) != "none" &&
           keys_->value(kUri) == file_uri(path);
  }

  bool set_wallpaper(const std::string& path) override {
    const auto before = read_record();
    const bool persons = before && !path.empty() && path == before->shown.picture;
    if (!persons && !path.empty()) {
      std::error_code error;
      if (!std::filesystem::is_regular_file(path, error)) return false;
    }
    const std::uint32_t color = pending_color_.value_or(shown().color);
    const Shown wanted{path, color};
    if (!before && shown() == wanted) {
      pending_color_.reset();
      return true;
    }
    if (!before && !write_record()) return false;
    bool taken = true;
    if (persons) {
      for (const char* key : {kUri, kDarkUri, kOptions}) {
        taken = keys_->set(key, before->own(key)) && taken;
      }
    } else if (path.empty()) {
      taken = keys_->set(kOptions, "none") && keys_->set(kUri, "") && keys_->set(kDarkUri, "");
    } else {
      const std::string uri = file_uri(path);
      taken = keys_->set(kUri, uri) && keys_->set(kDarkUri, uri) && keys_->set(kOptions, "zoom");
    }
    if (pending_color_) taken = keys_->set(kColor, color_text(*pending_color_)) && taken;
    pending_color_.reset();
    keys_->flush();
    settle();
    return taken;
  }

  std::uint32_t color() override { return pending_color_.value_or(shown().color); }

  // Behind the person's own picture the colour waits for the wallpaper to go: their setting is
  // not changed for a colour that would not show.
  void set_color(std::uint32_t colorref) override {
    const bool ours = read_record().has_value();
    if (!ours && !shown().picture.empty()) {
      pending_color_ = colorref;
      return;
    }
    pending_color_.reset();
    if (shown().color == colorref) return;
    if (!ours && !write_record()) return;
    (void)keys_->set(kColor, color_text(colorref));
    keys_->flush();
    settle();
  }

 private:
  struct Record {
    Json keys;  // key: {"own": its own value or null, "value": the value in effect}
    Shown shown;
    std::optional<std::string> own(const char* key) const {
      const Json& own = keys[key]["own"];
      return own.is_string() ? std::optional<std::string>(own.get<std::string>()) : std::nullopt;
    }
  };

  Shown shown() {
    return shown_by(keys_->value(kUri), keys_->value(kOptions), keys_->value(kColor));
  }

  // The person's keys, recorded before our first change; none when no record of them is kept.
  std::optional<Record> read_record() const {
    auto text = read_regular_file(record_, kRecordFileLimit);
    if (!text) return std::nullopt;
    auto doc = parse_json(*text);
    if (!doc || !doc->value.is_object()) return std::nullopt;
    Record r{std::move(doc->value), {}};
    for (const char* key : kKeys) {
      const auto entry = r.keys.find(key);
      if (entry == r.keys.end() || !entry->is_object()) return std::nullopt;
      const auto own = entry->find("own"), value = entry->find("value");
      if (own == entry->end() || !(own->is_null() || own->is_string()) ||
          value == entry->end() || !value->is_string()) {
        return std::nullopt;
      }
    }
    const auto value = [&](const char* key) { return r.keys[key]["value"].get<std::string>(); };
    r.shown = shown_by(value(kUri), value(kOptions), value(kColor));
    return r;
  }

  bool write_record() {
    Json keys = Json::object();
    for (const char* key : kKeys) {
      const auto own = keys_->user_value(key);
      keys[key] = {{"own", own ? Json(*own) : Json(nullptr)}, {"value", keys_->value(key)}};
    }
    return write_file_replacing(record_, to_json_text(keys)).has_value();
  }

  // Back at the person's picture and colour: their keys exactly as they were, and no record.
  void settle() {
    const auto before = read_record();
    if (!before || shown() != before->shown) return;
    bool taken = true;
    for (const char* key : kKeys) taken = keys_->set(key, before->own(key)) && taken;
    keys_->flush();
    std::error_code error;
    if (taken) std::filesystem::remove(record_, error);
  }

  std::unique_ptr<BackgroundKeys> keys_;
  std::filesystem::path record_;
  Background& icons_;
  std::optional<std::uint32_t> pending_color_;  // set while the person's picture shows
};

}  // namespace

std::unique_ptr<BackgroundKeys> make_gsettings_background_keys() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.background", TRUE)
             : nullptr;
  if (!schema) return nullptr;
  for (const char* key : {kUri, kColor, kOptions}) {
    if (!g_settings_schema_has_key(schema, key)) {
      g_settings_schema_unref(schema);
      return nullptr;
    }
  }
  return std::make_unique<GSettingsKeys>(g_settings_new_full(schema, nullptr, nullptr), schema);
}

std::unique_ptr<Background> make_gnome_background(std::unique_ptr<BackgroundKeys> keys,
                                                  std::filesystem::path data_folder,
                                                  Background& icons) {
  return std::make_unique<GnomeBackground>(std::move(keys), std::move(data_folder), icons);
}

}  // namespace velq::platform
