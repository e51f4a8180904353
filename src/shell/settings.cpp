#include "shell/settings.h"

#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "base/os_error.h"

namespace velq::shell {
namespace {

constexpr std::string_view kFields[] = {"shortcut", "shortcuts", "microphone", "edge",
                                        "device",   "folder",    "folders"};

Result<std::vector<std::vector<std::string>>> read_key_lists(const Json& v) {
  if (!v.is_array()) return unexpected(invalid_type(v, "a sequence"));
  std::vector<std::vector<std::string>> out;
  for (const Json& item : v) {
    VELQ_ASSIGN_OR_RETURN(auto list, read_string_list(item));
    out.push_back(std::move(list));
  }
  return out;
}

}  // namespace

Settings default_settings() { return Settings{}; }

Settings settings_in_effect(const Settings& settings, bool modifier_chords) {
  Settings in_effect = settings;
  if (!modifier_chords && settings.shortcut == default_settings().shortcut) {
    in_effect.shortcut = {"Ctrl", "Win", "Space"};
  }
  return in_effect;
}

Result<Settings> read_settings(const Json& value, const DuplicateKeys* duplicates) {
  VELQ_ASSIGN_OR_RETURN(auto record,
                        RecordReader::open(value, "struct Settings", kFields, duplicates, true));
  Settings s = default_settings();
  const auto text = [&](std::string_view key, std::string& out) -> Result<void> {
    if (const Json* v = record.get(key)) {
      VELQ_ASSIGN_OR_RETURN(auto r, read_string(*v));
      out = std::move(r);
    }
    return {};
  };
  const auto list = [&](std::string_view key, std::vector<std::string>& out) -> Result<void> {
    if (const Json* v = record.get(key)) {
      VELQ_ASSIGN_OR_RETURN(auto r, read_string_list(*v));
      out = std::move(r);
    }
    return {};
  };
  VELQ_RETURN_IF_ERROR(list("shortcut", s.shortcut));
  if (const Json* v = record.get("shortcuts")) {
    VELQ_ASSIGN_OR_RETURN(auto r, read_key_lists(*v));
    s.shortcuts = std::move(r);
  }
  VELQ_ASSIGN_OR_RETURN(auto mic, read_optional_string(record.get("microphone")));
  s.microphone = std::move(mic);
  VELQ_RETURN_IF_ERROR(text("edge", s.edge));
  VELQ_RETURN_IF_ERROR(text("device", s.device));
  VELQ_RETURN_IF_ERROR(text("folder", s.folder));
  VELQ_RETURN_IF_ERROR(list("folders", s.folders));
  return s;
}

OrderedJson settings_json(const Settings& s) {
  OrderedJson j = OrderedJson::object();
  j["shortcut"] = s.shortcut;
  j["shortcuts"] = OrderedJson::array();
  for (const auto& keys : s.shortcuts) j["shortcuts"].push_back(keys);
  j["microphone"] = s.microphone ? OrderedJson(*s.microphone) : OrderedJson(nullptr);
  j["edge"] = s.edge;
  j["device"] = s.device;
  j["folder"] = s.folder;
  j["folders"] = s.folders;
  return j;
}

std::string settings_file_text(const Settings& s) { return to_pretty_json_text(settings_json(s)); }

Settings load_settings_file(const std::filesystem::path& path, bool* unreadable) {
  bool bad = true;
  Settings out = default_settings();
  if (auto text = read_regular_file(path, kRecordFileLimit)) {
    if (auto doc = parse_json(*text)) {
      if (auto s = read_settings(doc->value, doc->duplicates.get())) {
        out = std::move(*s);
        bad = false;
      }
    }
  } else {
    std::error_code error;
    bad = std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
  }
  if (unreadable) *unreadable = bad;
  return out;
}

Result<void> keep_unreadable_settings(const std::filesystem::path& path) {
  std::filesystem::path kept = path;
  kept += ".bad";
  if (std::rename(path.c_str(), kept.c_str()) != 0 && errno != ENOENT) {
    return unexpected(last_os_error());
  }
  return {};
}

Result<void> write_settings(const std::filesystem::path& path, const Settings& s) {
  return write_file_replacing(path, settings_file_text(s));
}

std::vector<std::vector<std::string>> shortcut_list(const Settings& s) {
  std::vector<std::vector<std::string>> out;
  out.push_back(s.shortcut);
  out.insert(out.end(), s.shortcuts.begin(), s.shortcuts.end());
  return out;
}

SettingsStore::SettingsStore(std::filesystem::path file, Settings initial)
    : file_(std::move(file)), current_(std::move(initial)) {}

Result<Settings> SettingsStore::update(const std::function<void(Settings&)>& change,
                                       const std::function<void(const Settings&)>& saved) {
  Settings next;
  {
    std::lock_guard<std::mutex> exclusive(save_lock_);
    next = current_.copy();
    change(next);
    if (set_aside_) {
      VELQ_RETURN_IF_ERROR(keep_unreadable_settings(file_));
      set_aside_ = false;
    }
    VELQ_RETURN_IF_ERROR(write_settings(file_, next));
    current_.set(next);
    unsaved_.set(std::nullopt);
    // Under the lock, so the pages receive the saves' events in the order of the saves.
    if (saved) saved(next);
  }
  return next;
}

Result<void> SettingsStore::save_first(bool set_aside) {
  {
    std::lock_guard<std::mutex> exclusive(save_lock_);
    set_aside_ = set_aside;
  }
  auto saved = update([](Settings&) {});
  if (saved) return {};
  const std::string folder = file_.parent_path().empty() ? "." : file_.parent_path().string();
  unsaved_.set("Velquor Ziduviz could not save your settings in " + folder + ": " + saved.error() +
               "; it tries again every minute.");
  return unexpected(saved.error());
}

}  // namespace velq::shell
