// The desktop's look where the shell paints it from the person's background settings
// (org.gnome.desktop.background) and never shows the root: the wallpaper and the colour go
// through those settings. What the person had is recorded in the data folder before the first
// change and given back exactly (a key that held no value of its own is reset) once the
// settings come back to the person's picture and colour, also by a later run after a crash.
// No OS headers here.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/background.h"

namespace velq::platform {

// The keys used: picture-uri, picture-uri-dark, primary-color, picture-options.
// Thread: the caller serialises calls.
class BackgroundKeys {
 public:
  virtual ~BackgroundKeys() = default;
  // The person's own value of `key`; none when the key has only its default.
  virtual std::optional<std::string> user_value(const std::string& key) = 0;
  // The value in effect (the person's, else the default).
  virtual std::string value(const std::string& key) = 0;
  // Sets the value, or with none drops the person's own; false when it is not taken.
  virtual bool set(const std::string& key, const std::optional<std::string>& value) = 0;
  // Sends the changes made so far on to the settings store.
  virtual void flush() = 0;
};

// The keys of org.gnome.desktop.background through GSettings; none when the schema is missing.
std::unique_ptr<BackgroundKeys> make_gsettings_background_keys();

// The background over `keys`, with the record "background-before-focus.json" in `data_folder`;
// the icon views are those of `icons`, which must outlive it.
std::unique_ptr<Background> make_gnome_background(std::unique_ptr<BackgroundKeys> keys,
                                                  std::filesystem::path data_folder,
                                                  Background& icons);

}  // namespace velq::platform
