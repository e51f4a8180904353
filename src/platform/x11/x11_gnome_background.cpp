#include "platform/x11/x11_gnome_background.h"

#include <gio/gio.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/hex.h"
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
    auto before = current_record();
    const bool persons = before && !path.empty() &&
                         (path == before->known.picture || path == before->shown.picture);
    if (!persons && !path.empty()) {
      std::error_code error;
      if (!std::filesystem::is_regular_file(path, error)) return false;
    }
    const std::uint32_t color = pending_color_.value_or(shown().color);
    if (!before && shown() == Shown{path, color}) {
      pending_color_.reset();
      return true;
    }
    if (!before && !(before = new_record())) return false;
    Changes changes;
    if (persons) {
      for (const char* key : {kUri, kDarkUri, kOptions}) changes.emplace_back(key, before->own(key));
    } else if (path.empty()) {
      changes = {{kOptions, "none"}, {kUri, ""}, {kDarkUri, ""}};
    } else {
      const std::string uri = file_uri(path);
      changes = {{kUri, uri}, {kDarkUri, uri}, {kOptions, "zoom"}};
    }
    if (pending_color_) changes.emplace_back(kColor, color_text(*pending_color_));
    pending_color_.reset();
    return apply(*before, changes);
  }

  std::uint32_t color() override { return pending_color_.value_or(shown().color); }

  // Behind the person's own picture the colour waits for the wallpaper to go: their setting is
  // not changed for a colour that would not show. Their colour given back is the one they last
  // set, also during the session.
  void set_color(std::uint32_t colorref) override {
    auto before = current_record();
    if (!before && !shown().picture.empty()) {
      pending_color_ = colorref;
      return;
    }
    pending_color_.reset();
    const std::string wanted =
        before && colorref == before->known.color ? before->value(kColor) : color_text(colorref);
    if (shown().color == colorref_of(wanted)) return;
    if (!before && !(before = new_record())) return;
    (void)apply(*before, {{kColor, wanted}});
  }

 private:
  using Changes = std::vector<std::pair<const char*, std::optional<std::string>>>;

  struct Record {
    // key: {"own": the person's own value or null, "value": the value in effect for them,
    // "put": the value this program left}
    Json keys;
    Shown shown;  // what the person's values show
    Shown known;  // what they showed when first recorded: what callers saved as theirs
    std::optional<std::string> own(const char* key) const {
      const Json& own = keys[key]["own"];
      return own.is_string() ? std::optional<std::string>(own.get<std::string>()) : std::nullopt;
    }
    std::string value(const char* key) const { return keys[key]["value"].get<std::string>(); }
    void update_shown() { shown = shown_by(value(kUri), value(kOptions), value(kColor)); }
  };

  Shown shown() {
    return shown_by(keys_->value(kUri), keys_->value(kOptions), keys_->value(kColor));
  }

  // The person's keys, recorded before our first change; none when no sound record is kept. A
  // record is only what this program writes: a value of the person's own is the one in effect.
  std::optional<Record> read_record() const {
    auto text = read_regular_file(record_, kRecordFileLimit);
    if (!text) return std::nullopt;
    auto doc = parse_json(*text);
    if (!doc || !doc->value.is_object()) return std::nullopt;
    const Json& root = doc->value;
    Record r{Json::object(), {}, {}};
    for (const char* key : kKeys) {
      const auto entry = root.find(key);
      if (entry == root.end() || !entry->is_object()) return std::nullopt;
      const auto own = entry->find("own"), value = entry->find("value"), put = entry->find("put");
      if (own == entry->end() || value == entry->end() || put == entry->end() ||
          !value->is_string() || !put->is_string() ||
          !(own->is_null() || (own->is_string() && *own == *value))) {
        return std::nullopt;
      }
      r.keys[key] = {{"own", *own}, {"value", *value}, {"put", *put}};
    }
    const auto known = root.find("known");
    if (known == root.end() || !known->is_object()) return std::nullopt;
    const auto picture = known->find("picture"), color = known->find("color");
    if (picture == known->end() || !picture->is_string() || color == known->end() ||
        !color->is_number_integer() || *color < 0 || *color > 0xFFFFFF) {
      return std::nullopt;
    }
    r.known = {picture->get<std::string>(), color->get<std::uint32_t>()};
    r.update_shown();
    return r;
  }

  // The record with what the person changed since this program's last change taken in as
  // theirs, key by key: their change wins over what was recorded before it.
  std::optional<Record> current_record() {
    auto r = read_record();
    if (!r) return r;
    bool changed = false;
    for (const char* key : kKeys) {
      const std::string now = keys_->value(key);
      if (now == r->keys[key]["put"].get<std::string>()) continue;
      const auto own = keys_->user_value(key);
      r->keys[key] = {{"own", own ? Json(*own) : Json(nullptr)}, {"value", now}, {"put", now}};
      changed = true;
    }
    if (changed) {
      r->update_shown();
      (void)write_record(*r);
    }
    return r;
  }

  bool write_record(const Record& r) {
    Json doc = r.keys;
    doc["known"] = {{"picture", r.known.picture}, {"color", r.known.color}};
    return write_file_replacing(record_, to_json_text(doc)).has_value();
  }

  // The person's keys as they are now, recorded before the first change.
  std::optional<Record> new_record() {
    Record r{Json::object(), {}, {}};
    for (const char* key : kKeys) {
      const auto own = keys_->user_value(key);
      const std::string value = keys_->value(key);
      r.keys[key] = {{"own", own ? Json(*own) : Json(nullptr)}, {"value", value}, {"put", value}};
    }
    r.update_shown();
    r.known = r.shown;
    if (!write_record(r)) return std::nullopt;
    return r;
  }

  // Makes the changes (a value of none drops the person's own: the recorded value comes back),
  // what they leave recorded first, so a later call tells the person's changes from ours.
  bool apply(Record& r, const Changes& changes) {
    for (const auto& [key, value] : changes) {
      r.keys[key]["put"] = value ? *value : r.value(key);
    }
    if (!write_record(r)) return false;
    bool taken = true;
    for (const auto& [key, value] : changes) taken = keys_->set(key, value) && taken;
    keys_->flush();
    settle(r);
    return taken;
  }

  // Back at the person's picture and colour: their keys exactly as they were, and no record.
  void settle(const Record& before) {
    if (shown() != before.shown) return;
    bool taken = true;
    for (const char* key : kKeys) taken = keys_->set(key, before.own(key)) && taken;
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
