#include "shell/settings.h"

#include "base/files.h"

namespace velq::shell {
namespace {

constexpr std::string_view kFields[] = {"shortcut", "shortcuts", "microphone", "edge",
                                        "device",   "folder",    "folders"};

Result<std::vector<std::vector<std::string>>> read_key_lists(const Json& v) {
  if (!v.is_array()) return unexpected(invalid_type(v, "a sequence"));
  std::vector<std::vector<std::string>> out;
  for (const Json& item : v) {
    auto list = read_string_list(item);
    if (!list) return unexpected(list.error());
    out.push_back(std::move(*list));
  }
  return out;
}

}  // namespace

Settings default_settings() { return Settings{}; }

Result<Settings> read_settings(const Json& value, const DuplicateKeys* duplicates) {
  auto record = RecordReader::open(value, "struct Settings", kFields, duplicates, true);
  if (!record) return unexpected(record.error());
  Settings s = default_settings();
  const auto text = [&](std::string_view key, std::string& out) -> Result<void> {
    if (const Json* v = record->get(key)) {
      auto r = read_string(*v);
      if (!r) return unexpected(r.error());
      out = std::move(*r);
    }
    return {};
  };
  const auto list = [&](std::string_view key, std::vector<std::string>& out) -> Result<void> {
    if (const Json* v = record->get(key)) {
      auto r = read_string_list(*v);
      if (!r) return unexpected(r.error());
      out = std::move(*r);
    }
    return {};
  };
  if (auto r = list("shortcut", s.shortcut); !r) return unexpected(r.error());
  if (const Json* v = record->get("shortcuts")) {
    auto r = read_key_lists(*v);
    if (!r) return unexpected(r.error());
    s.shortcuts = std::move(*r);
  }
  auto mic = read_optional_string(record->get("microphone"));
  if (!mic) return unexpected(mic.error());
  s.microphone = std::move(*mic);
  if (auto r = text("edge", s.edge); !r) return unexpected(r.error());
  if (auto r = text("device", s.device); !r) return unexpected(r.error());
  if (auto r = text("folder", s.folder); !r) return unexpected(r.error());
  if (auto r = list("folders", s.folders); !r) return unexpected(r.error());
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

Settings load_settings_file(const std::filesystem::path& path) {
  auto text = read_regular_file(path, kRecordFileLimit);
  if (!text) return default_settings();
  auto doc = parse_json(*text);
  if (!doc) return default_settings();
  auto s = read_settings(doc->value, doc->duplicates.get());
  return s ? std::move(*s) : default_settings();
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
    if (auto written = write_settings(file_, next); !written) {
      return unexpected(written.error());
    }
    current_.set(next);
    // Under the lock, so the pages receive the saves' events in the order of the saves.
    if (saved) saved(next);
  }
  return next;
}

}  // namespace velq::shell
