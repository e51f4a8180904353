// The work folder and the `/workspace` alias that agents use for it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tools/tool_context.h"

namespace velq::tools {

// The alias, matched byte for byte.
inline constexpr std::string_view kWorkspaceAlias = "/workspace";

// The picked folder when it names an existing folder (links followed), else the profile folder,
// else the empty path. Worked out afresh at every call. Thread: any.
std::filesystem::path workspace_folder(ToolContext& ctx);
// The same for a folder text already copied from the settings.
std::filesystem::path workspace_folder_for(ToolContext& ctx, const std::string& picked);

// The path a file tool opens: "/workspace" and "/workspace/..." lie in the work folder (the rest
// after the alias, without its leading slashes, joined with one '/'); any other text unchanged.
std::filesystem::path resolve_workspace_path(ToolContext& ctx, std::string_view text);

// The command or script with every "/workspace" replaced by the work folder's path text
// (left to right, no overlaps, no word boundaries: "/workspaces" keeps its "s").
std::string expand_workspace_alias(ToolContext& ctx, std::string_view text);

// The path as one single-quoted bash word, each ' written as '\''.
std::string bash_quote(const std::filesystem::path& path);

}  // namespace velq::tools
