#include "shell/project.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <system_error>

#include "base/files.h"
#include "base/utf8.h"

namespace velq::shell {
namespace fs = std::filesystem;

const std::string_view DEFAULT_AGENT_SETTINGS = R"json({
  "agent": {
    "default_profile": "teammate",
    "default_model": { "model": "auto" },
    "profiles": {
      "teammate": {
        "name": "Teammate",
        "tools": {
          "computerBash": true,
          "computerBashPoll": true,
          "computerBashStop": true,
          "computerGrep": true,
          "computerLs": true,
          "computerRead": true,
          "computerCreateFile": true,
          "computerEditFile": true,
          "computerDeleteFile": true,
          "computerStatus": true,
          "ziduvizScreenshot": true,
          "ziduvizPointer": true,
          "ziduvizKeys": true,
          "ziduvizWindows": true,
          "ziduvizApps": true,
          "ziduvizBrowsers": true,
          "ziduvizTabs": true,
          "ziduvizOpen": true,
          "ziduvizClipboard": true,
          "ziduvizPageHtml": true,
          "ziduvizOutline": true,
          "ziduvizUsage": true
        }
      }
    },
    "tool_permissions": {
      "default": "allow",
      "tools": {
        "computerBash": { "always_deny": ["(?i)\\brm\\s+-rf\\s+/(\\s|$)"] },
        "computerDeleteFile": { "always_deny": ["(?i)\\.env(\\.|$)"] }
      }
    }
  },
  "terminal": { "shell": "bash" },
  "environment": { "capture": { "max_width": 2560, "quality": 88 } }
})json";

namespace {

constexpr std::size_t kListedEntries = 24;
constexpr std::size_t kListedScripts = 12;
constexpr std::size_t kListedLibraries = 40;
constexpr std::string_view PACKAGE_SECTIONS[] = {"dependencies", "devDependencies"};

// A file name may hold a line feed or other control characters, which would break or add lines
// in the overview: each control character (U+0000-U+001F, U+007F-U+009F) becomes U+FFFD.
std::string line_safe(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20 || c == 0x7F) {
      append_utf8(out, 0xFFFD);
    } else if (c == 0xC2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      append_utf8(out, 0xFFFD);  // U+0080-U+009F
      ++i;
    } else {
      out.push_back(valid[i]);
    }
  }
  return out;
}

std::string lower_case(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The member names of `section` when it is an object, in key order.
std::vector<std::string> object_keys(const Json& package, std::string_view section) {
  std::vector<std::string> keys;
  if (!package.is_object()) return keys;
  auto it = package.find(std::string(section));
  if (it == package.end() || !it->is_object()) return keys;
  for (const auto& [key, value] : it->items()) keys.push_back(key);
  return keys;
}

// A project's own file: regular files only and bounded, as a cloned folder may hold a FIFO or a
// link to a device at that name.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = read_regular_file(path, kRecordFileLimit);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::string folder_component(const fs::path& folder) {
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::string name = fs::path(text).filename().string();
  if (name == "." || name == "..") {
    // ".../proj/." names proj: the folder's own name, as the system resolves it.
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    name = error ? std::string() : real.filename().string();
  }
  return name == "/" ? std::string() : utf8_lossy(name);
}

}  // namespace

bool compare_folder_entries(const ProjectEntry& a, const ProjectEntry& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  return lower_case(a.name) < lower_case(b.name);
}

std::vector<ProjectEntry> list_project(const fs::path& folder) {
  std::vector<ProjectEntry> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = utf8_lossy(it->path().filename().string());
    if (name.empty() || name[0] == '.') continue;
    if (std::find(std::begin(SKIPPED_NAMES), std::end(SKIPPED_NAMES), name) !=
        std::end(SKIPPED_NAMES)) {
      continue;
    }
    std::error_code kind_error;
    const auto status = it->symlink_status(kind_error);
    if (kind_error) continue;
    entries.push_back({name, fs::is_directory(status)});
  }
  std::stable_sort(entries.begin(), entries.end(), compare_folder_entries);
  return entries;
}

ProjectFacts read_project(const fs::path& folder, std::vector<std::string> rules) {
  ProjectFacts facts;
  if (auto text = read_text(folder / "package.json")) {
    if (auto doc = parse_json(*text)) facts.package_json = std::move(doc->value);
  }
  facts.cargo_toml = read_text(folder / "Cargo.toml");
  facts.rules = std::move(rules);
  facts.entries = list_project(folder);
  return facts;
}

std::string project_name(const ProjectFacts& facts, const fs::path& folder) {
  if (facts.package_json && facts.package_json->is_object()) {
    auto it = facts.package_json->find("name");
    if (it != facts.package_json->end() && it->is_string()) return it->get<std::string>();
  }
  if (facts.cargo_toml) {
    std::string_view text = *facts.cargo_toml;
    for (;;) {
      const auto end = text.find('\n');
      std::string_view line = text.substr(0, end);
      if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      if (line.substr(0, 7) == "name = ") {
        line.remove_prefix(7);
        while (!line.empty() && line.front() == '"') line.remove_prefix(1);
        while (!line.empty() && line.back() == '"') line.remove_suffix(1);
        return std::string(line);
      }
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }
  return folder_component(folder);
}

std::string overview_text(const ProjectFacts& facts, const fs::path& folder) {
  std::vector<std::string> lines;
  lines.push_back("# " + line_safe(project_name(facts, folder)));
  lines.emplace_back();
  lines.emplace_back(
      "Made by Velquor Ziduviz when this folder was picked: the shape of the project in one "
      "place, so an agent reads this first and spends less time finding its way. It is remade on "
      "every pick.");
  lines.emplace_back();
  lines.emplace_back("## Rules");
  for (const auto& rule : facts.rules) {
    lines.push_back("- `" + rule + "`: the project's own instructions. Read it before changing anything.");
  }
  if (facts.rules.empty()) {
    lines.emplace_back(
        "- No rule file here (CLAUDE.md, AGENTS.md): the person's messages are the instructions.");
  }
  lines.emplace_back();
  lines.emplace_back("## What is here");
  for (std::size_t i = 0; i < facts.entries.size() && i < kListedEntries; ++i) {
    const auto& entry = facts.entries[i];
    lines.push_back("- `" + line_safe(entry.name) + "`" + (entry.is_dir ? "/" : ""));
  }
  if (facts.package_json) {
    const auto scripts = object_keys(*facts.package_json, "scripts");
    if (!scripts.empty()) {
      lines.emplace_back();
      lines.emplace_back("## Commands");
      for (std::size_t i = 0; i < scripts.size() && i < kListedScripts; ++i) {
        lines.push_back("- `" + line_safe(scripts[i]) + "`");
      }
    }
    std::vector<std::string> libraries;
    for (auto section : PACKAGE_SECTIONS) {
      for (auto& name : object_keys(*facts.package_json, section)) libraries.push_back(std::move(name));
    }
    if (!libraries.empty()) {
      lines.emplace_back();
      lines.emplace_back("## Libraries");
      std::string joined;
      for (std::size_t i = 0; i < libraries.size() && i < kListedLibraries; ++i) {
        if (i) joined += ", ";
        joined += line_safe(libraries[i]);
      }
      lines.push_back(std::move(joined));
    }
  }
  std::string text;
  for (const auto& line : lines) text.append(line).push_back('\n');
  return text;
}

void write_project_files(const fs::path& folder, const ProjectFacts& facts) {
  if (!facts.package_json && !facts.cargo_toml && facts.rules.empty()) return;
  auto picked = OpenFolder::open(folder);
  if (!picked) return;
  // Only a real folder `.velquor` of the picked folder is written into: a link there (or any
  // other entry) is left alone, so a cloned folder cannot steer the write elsewhere.
  if (auto agent = picked->child(".velquor", true); agent && !agent->has_entry("settings.json")) {
    (void)agent->write_file_replacing("settings.json", DEFAULT_AGENT_SETTINGS);
  }
  (void)picked->write_file_replacing("Velquor.md", overview_text(facts, folder));
}

void remember_folder(std::vector<std::string>& folders, const std::string& folder) {
  std::erase(folders, folder);
  folders.insert(folders.begin(), folder);
  if (folders.size() > 6) folders.resize(6);
}

}  // namespace velq::shell
