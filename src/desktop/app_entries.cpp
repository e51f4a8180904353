#include "desktop/app_entries.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "desktop/program_start.h"

namespace velq::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSkipWords[] = {"uninstall", "readme", "help", "documentation"};

std::string unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    switch (value[++i]) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      default:  // kept for the Exec rules, which have escapes of their own
        out.push_back('\\');
        out.push_back(value[i]);
    }
  }
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool ends_with_desktop(const std::string& name) {
  return name.size() > 8 && ascii_lower(name).ends_with(".desktop");
}

std::vector<std::string> split_list(std::string_view value) {
  std::vector<std::string> out;
  while (!value.empty()) {
    const auto semi = value.find(';');
    if (semi != 0) out.emplace_back(value.substr(0, semi));
    if (semi == std::string_view::npos) break;
    value.remove_prefix(semi + 1);
  }
  return out;
}

std::string locale_name() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return value;
  }
  return {};
}

bool shown_in_menu(const DesktopEntryKeys& keys) {
  auto value = [&](std::string_view key) {
    auto it = keys.find(key);
    return it == keys.end() ? std::string() : it->second;
  };
  if (value("Type") != "Application") return false;
  if (value("Hidden") == "true" || value("NoDisplay") == "true") return false;
  const std::string try_exec = value("TryExec");
  return try_exec.empty() || find_program(try_exec).has_value();
}

// Entries of one tree in walk order with their desktop ids.
void walk_tree(const fs::path& root, std::set<std::pair<dev_t, ino_t>>& seen,
               std::vector<std::pair<std::string, fs::path>>& files) {
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    fs::path folder = std::move(folders.back());
    folders.pop_back();
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !seen.insert({info.st_dev, info.st_ino}).second) {
      continue;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      const fs::path& path = it->path();
      if (it->is_directory(entry_ec)) {
        folders.push_back(path);
      } else if (ends_with_desktop(path.filename().string()) &&
                 it->is_regular_file(entry_ec)) {  // reading a FIFO would block for ever
        std::string id = path.lexically_relative(root).generic_string();
        for (char& c : id) c = c == '/' ? '-' : c;
        files.emplace_back(std::move(id), path);
      }
    }
  }
}

bool has_skip_word(std::string_view lowered) {
  for (auto word : kSkipWords) {
    if (lowered.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<DesktopEntryKeys> read_desktop_entry(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  DesktopEntryKeys keys;
  bool in_group = false, found = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view text = trim_blanks(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.front() == '[') {
      if (in_group) break;  // only the first group is read
      in_group = text == "[Desktop Entry]";
      found = found || in_group;
      continue;
    }
    if (!in_group) continue;
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(trim_blanks(text.substr(0, eq)));
    if (!keys.count(key)) keys.emplace(std::move(key), unescape_value(trim_blanks(text.substr(eq + 1))));
  }
  if (!found) return std::nullopt;
  return keys;
}

std::string localized_value(const DesktopEntryKeys& keys, std::string_view key) {
  std::string locale = locale_name();
  std::string modifier;
  if (auto at = locale.find('@'); at != std::string::npos) {
    modifier = locale.substr(at);
    locale.erase(at);
  }
  if (auto dot = locale.find('.'); dot != std::string::npos) locale.erase(dot);
  std::string lang = locale.substr(0, locale.find('_'));
  std::vector<std::string> tries;
  if (!locale.empty() && locale != "C" && locale != "POSIX") {
    if (!modifier.empty()) tries.push_back(locale + modifier);
    tries.push_back(locale);
    if (lang != locale) {
      if (!modifier.empty()) tries.push_back(lang + modifier);
      tries.push_back(lang);
    }
  }
  for (const auto& l : tries) {
    if (auto it = keys.find(std::string(key) + "[" + l + "]"); it != keys.end()) return it->second;
  }
  auto it = keys.find(key);
  return it == keys.end() ? std::string() : it->second;
}

std::vector<fs::path> application_folders() {
  std::vector<fs::path> out;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home && *data_home) {
    out.push_back(fs::path(data_home) / "applications");
  } else if (home && *home) {
    out.push_back(fs::path(home) / ".local/share/applications");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  while (true) {
    const auto colon = list.find(':');
    if (auto dir = list.substr(0, colon); !dir.empty()) out.push_back(fs::path(dir) / "applications");
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return out;
}

std::vector<AppEntry> app_entries(const std::vector<fs::path>& folders) {
  std::set<std::pair<dev_t, ino_t>> seen;
  std::unordered_set<std::string> ids;
  std::vector<AppEntry> out;
  for (const auto& root : folders) {
    std::vector<std::pair<std::string, fs::path>> files;
    walk_tree(root, seen, files);
    for (auto& [id, path] : files) {
      if (!ids.insert(id).second) continue;
      auto keys = read_desktop_entry(path);
      if (!keys || !shown_in_menu(*keys)) continue;
      auto categories = keys->find("Categories");
      out.push_back({std::move(path), localized_value(*keys, "Name"),
                     categories == keys->end() ? std::vector<std::string>{}
                                               : split_list(categories->second)});
    }
  }
  return out;
}

const AppEntry* find_app_entry(const std::vector<AppEntry>& entries, std::string_view name) {
  const std::string wanted = lower_case(name);
  std::vector<std::string> lowered;
  lowered.reserve(entries.size());
  for (const auto& e : entries) lowered.push_back(lower_case(e.name));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (lowered[i] == wanted) return &entries[i];
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!has_skip_word(lowered[i]) && lowered[i].starts_with(wanted)) return &entries[i];
  }
  return nullptr;
}

const AppEntry* first_entry_of_category(const std::vector<AppEntry>& entries,
                                        std::string_view category) {
  for (const auto& e : entries) {
    for (const auto& c : e.categories) {
      if (c == category) return &e;
    }
  }
  return nullptr;
}

}  // namespace velq::desktop
