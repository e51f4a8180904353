// The project folder pick: recording the folder in the settings and preparing it for the agents
// with the default agent settings (.velquor/settings.json, written once) and the overview
// Velquor.md (rewritten on every pick).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace velq::shell {

// The default agent settings, byte for byte (1287 bytes, no final newline).
extern const std::string_view DEFAULT_AGENT_SETTINGS;

// Names never listed in the overview, whatever the kind of entry.
inline constexpr std::string_view SKIPPED_NAMES[] = {"dist", "build", "target", "node_modules"};

struct ProjectEntry {
  std::string name;
  bool is_dir = false;
};

// What the overview is made of, read from the folder.
struct ProjectFacts {
  std::optional<Json> package_json;  // parsed
  std::optional<std::string> cargo_toml;
  std::vector<std::string> rules;    // instruction files present
  std::vector<ProjectEntry> entries; // the listing, sorted
};

// The entries directly in `folder`, without hidden and skipped names, folders first, each group
// by its lower-case name; names are valid UTF-8.
std::vector<ProjectEntry> list_project(const std::filesystem::path& folder);
// Folders first, then by lower-case name as UTF-8 bytes.
bool compare_folder_entries(const ProjectEntry& a, const ProjectEntry& b);

// The heading's name: package.json's `name` string, else Cargo.toml's first "name = " line
// without its surrounding quotes, else the folder's last path component.
std::string project_name(const ProjectFacts& facts, const std::filesystem::path& folder);

// The whole text of Velquor.md.
std::string overview_text(const ProjectFacts& facts, const std::filesystem::path& folder);

// Reads package.json and Cargo.toml of `folder` and lists it; `rules` as given.
ProjectFacts read_project(const std::filesystem::path& folder, std::vector<std::string> rules);

// Writes .velquor/settings.json when missing and Velquor.md, when the folder looks like a
// project (a package.json that parses, a Cargo.toml or an instruction file). `.velquor` is made
// and written into only as a real folder of `folder`, never through a link. Failures are ignored.
void write_project_files(const std::filesystem::path& folder, const ProjectFacts& facts);

// Moves `folder` to the front of the recent list (no duplicates, at most 6).
void remember_folder(std::vector<std::string>& folders, const std::string& folder);

}  // namespace velq::shell
