// The user's settings: the record, settings.json, and the one save path that every change takes.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"

namespace velq::shell {

struct Settings {
  std::vector<std::string> shortcut = {"Ctrl", "Win"};
  std::vector<std::vector<std::string>> shortcuts;
  std::optional<std::string> microphone;
  std::string edge = "left";
  std::string device;
  std::string folder;
  std::vector<std::string> folders;

  bool operator==(const Settings&) const = default;
};

Settings default_settings();

// The settings as they act in a session whose keyboard source reports a chord of modifier keys
// alone or not (`modifier_chords`): where it does not, the default shortcut that the person has
// kept is Ctrl+Win+Space; a chord the person chose is kept as it is.
Settings settings_in_effect(const Settings& settings, bool modifier_chords);

// Reads a Settings value: an object (unknown keys skipped, absent keys defaulted) or an array of
// the members in field order. Errors: "invalid type: {}, expected struct Settings", member type
// errors, and "duplicate field `{}`" when `duplicates` (from parse_json) says a key repeats.
Result<Settings> read_settings(const Json& value, const DuplicateKeys* duplicates = nullptr);

// settings.json's text: the whole record, two-space pretty form, no final newline.
std::string settings_file_text(const Settings& settings);
// The record in the compact form of answers and events, keys in field order.
OrderedJson settings_json(const Settings& settings);

// The settings in force at start-up: the file read strictly, or all defaults on any failure.
// `unreadable` (if given) tells whether a regular file was there that gave no record.
Settings load_settings_file(const std::filesystem::path& path, bool* unreadable = nullptr);

// Moves an unreadable settings file aside to the same name with ".bad" added (replacing an older
// one), so that what replaces it loses nothing the person had. The OS error text on failure.
Result<void> keep_unreadable_settings(const std::filesystem::path& path);

// Writes the file through a temporary file beside it; the OS error text on failure.
Result<void> write_settings(const std::filesystem::path& path, const Settings& settings);

// `shortcut` then every list of `shortcuts`, copied as they are.
std::vector<std::vector<std::string>> shortcut_list(const Settings& settings);

// The settings in memory and their file. Every save runs exclusively: one lock is held across
// copying the current record, changing it, writing the file and replacing the record, so two
// saves never leave memory and file from different saves.
// Thread: any.
class SettingsStore {
 public:
  explicit SettingsStore(std::filesystem::path file, Settings initial = default_settings());

  Settings get() const { return current_.copy(); }
  const std::filesystem::path& file() const { return file_; }

  // Applies `change` to a copy of the current record, writes it, then makes it current.
  // On a write failure nothing in memory changes and the OS error text is answered.
  // `saved` (if set) runs after the replacement, still under the save lock, with the saved
  // record; it must not save again.
  Result<Settings> update(const std::function<void(Settings&)>& change,
                          const std::function<void(const Settings&)>& saved = {});

  // The first start's save of the current record; an unreadable file found at start
  // (`set_aside`) is kept beside it first. On failure the record stays in memory, unsaved()
  // gives the sentence for the person, and every later save tries both again.
  Result<void> save_first(bool set_aside);
  // The sentence saying what could not be saved; none once the settings are on disk.
  std::optional<std::string> unsaved() const { return unsaved_.copy(); }

 private:
  std::filesystem::path file_;
  std::mutex save_lock_;
  Guarded<Settings> current_;
  bool set_aside_ = false;  // under save_lock_: the unreadable file is still to be kept
  Guarded<std::optional<std::string>> unsaved_;
};

}  // namespace velq::shell
