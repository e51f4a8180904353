// ZiduvizStatus: which PC the agents work on and in which folder, for `ziduviz` and
// `pick_folder`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "tools/tool_context.h"

namespace velq::tools {

// The instruction files for agents that a folder may hold, in the order they are reported.
inline constexpr std::string_view kInstructionFiles[] = {
    "CLAUDE.md", "CLAUDE.local.md", "AGENTS.md", "AGENTS.local.md", ".cursorrules", "GEMINI.md",
};

// The names of kInstructionFiles present directly in `folder` (any kind of entry; links
// followed, so a broken link is absent), in table order.
std::vector<std::string> instruction_files(const std::filesystem::path& folder);

// $COMPUTERNAME when set and valid UTF-8 (even when empty), else the output of `hostname`
// trimmed at both ends, else the empty text. Thread: any; may run `hostname`.
std::string computer_name();

// {"device","folder","folders","name","rules"} in that order: the settings as stored, the
// computer name and the instruction files of the work folder. Never fails. Thread: any.
OrderedJson ziduviz_status(ToolContext& ctx);

}  // namespace velq::tools
