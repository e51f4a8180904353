// Background runs of the local coding agent `claude`: `claudeStart` starts one turn through
// bash with its streams redirected to files named after the turn, `claudePoll` returns its new
// output lines and state, `claudeStop` ends it. The running processes live in ToolContext::runs.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "tools/tool_context.h"

namespace velq::tools {

// The folder "claude" in the application's data folder; the relative "claude" without one.
std::filesystem::path claude_data_dir();

// A turn's name and the path of its output file name.jsonl in `folder`. The name is the part of
// `base` (text, else empty) after its last '/', keeping only ASCII letters, digits, '-' and '_'.
struct RunFiles {
  std::string name;
  std::filesystem::path jsonl;
};
RunFiles claude_run_files(const std::filesystem::path& folder, const Json& base);

// Whether any folder directly inside `projects` holds the transcript "{session}.jsonl".
bool session_transcript_exists(std::string_view session, const std::filesystem::path& projects);

// The next word of `rest` (split at white space) whose characters are all ASCII letters,
// digits or one of - _ . , [ ]; unsafe words are passed over. Advances `rest`.
std::optional<std::string_view> next_safe_flag(std::string_view& rest);

// The bash command line of one turn.
struct TurnCommand {
  bool resume = false;  // --resume, else --session-id
  std::string session;  // hexadecimal digits and '-' only
  std::string flags;    // safe words joined by single spaces
  std::optional<std::filesystem::path> tools_file, system_file;  // both or neither
  std::filesystem::path prompt_file, jsonl_file, err_file;
};
// Runs under a umask of 077, so the files its redirections make are the person's alone.
std::string turn_command_line(const TurnCommand& turn);

// The three tools. Thread: any worker thread; starts, polls and stops run in parallel, each
// holding ctx.runs.mutex only around its own work on the map.
class CodingAgentRuns {
 public:
  // `run_folder` gives the folder of the run files at every call (default claude_data_dir).
  explicit CodingAgentRuns(std::function<std::filesystem::path()> run_folder = claude_data_dir);

  // {"exitCode": 0} once the turn runs (also when it was started before), {"error": "That turn
  // has no name."}, or {"error": text, "exitCode": 1} when bash is missing or does not start.
  Json start(ToolContext& ctx, const Json& args);
  // {"stdout": lines RS exit RS alive RS error start}, RS being the character 30.
  Json poll(ToolContext& ctx, const Json& args);
  // {"ok": true}, after ending the turn's whole process tree when it runs.
  Json stop(ToolContext& ctx, const Json& args);

 private:
  std::function<std::filesystem::path()> run_folder_;
};

}  // namespace velq::tools
