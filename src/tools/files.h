// The file tools: `list`, `read`, `write` and `remove`. Paths may use the /workspace alias; every
// answer repeats the agent's path text, and a failure is an `error` member beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "tools/tool_context.h"

namespace velq::tools {

inline constexpr std::uint64_t kReadLimit = 1'000'000;  // bytes that `read` shows

// One folder entry as `list` reports it.
struct ListEntry {
  bool is_directory = false;  // false for links, also to folders
  std::int64_t modified = 0;  // ms since 1970, truncated; 0 before 1970
  std::string name;           // valid UTF-8
  std::string path;           // the listed path text (trailing '/' removed) + "/" + name
  std::uint64_t size = 0;     // 0 for folders
};

// Walks one folder (one level, dot entries and unreadable entries skipped, links not followed)
// and hands each entry to `visit`. The error is the OS error text of opening the folder.
Result<void> list_dir_entries(const std::filesystem::path& folder, std::string_view listed_path,
                              const std::function<void(ListEntry)>& visit);

// Folders first, then by the lower-cased names compared as UTF-8 bytes.
bool compare_listing_entries(const ListEntry& a, const ListEntry& b);

// The tools; `args` is an object. Thread: any worker; they hold no lock.
Json list_tool(ToolContext& ctx, const Json& args);
Json read_tool(ToolContext& ctx, const Json& args);
Json write_tool(ToolContext& ctx, const Json& args);
Json remove_tool(ToolContext& ctx, const Json& args);
// `list`'s answer written straight as its JSON text, as to_json_text(list_tool(...)) gives it.
std::string list_tool_text(ToolContext& ctx, const Json& args);

}  // namespace velq::tools
