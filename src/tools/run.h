// The `run` tool and the child-process runner that the other process tools share: Git Bash
// preparation, a run with piped streams and a time limit, and the CommandResult answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/process.h"
#include "tools/tool_context.h"

namespace velq::tools {

inline constexpr std::size_t kOutputLimit = 2'000'000;  // bytes per stream in an answer
// Bytes of each stream kept while a command runs: the limit plus the tail of a character that
// starts just before it, so the answer is the same as if everything had been kept.
inline constexpr std::size_t kOutputKept = kOutputLimit + 3;
inline constexpr int kDefaultTimeLimit = 120;  // seconds
inline constexpr int kMaxTimeLimit = 86'400;

// What run_with_timeout gives when the process started.
struct RunOutput {
  std::string stdout_text;  // UTF-8 (a caller that builds its own may hand raw bytes)
  std::string stderr_text;
  std::optional<int> exit_code;  // none when stopped; 128 + signal after a death by signal
  bool stopped = false;          // stopped at the time limit
};

// The time limit of a `timeout` member: a non-negative JSON integer, 0 counting as 1 and values
// above 86400 as 86400; anything else (absent, negative, fractional, text) 120.
int read_time_limit(const Json* timeout);

// Git Bash: CLAUDE_CODE_GIT_BASH_PATH when it names an existing entry, else the first existing
// path of ctx.bash_candidates; then "-lc" `command` in the work folder with CHERE_INVOKING=1,
// contained (its processes end with a tree kill and with the application). The error is the
// "Git for Windows is not installed..." sentence.
Result<platform::ProcessSpec> bash_command(ToolContext& ctx, std::string_view command);

// Starts `spec` with all three streams piped, writes `input` on a thread of its own and closes
// the input, reads both outputs on threads of their own (each keeps its first kOutputKept bytes
// and drains the rest), and waits for the end or `limit_seconds` (then the tree is stopped).
// After the end the readers get up to 0.7 s to reach the end of their streams (a background
// process may hold them open); they may outlive the call. `env`: an object's members are added
// to the environment (a non-text value as the empty text). The error is the start failure text.
// Thread: any; blocks.
Result<RunOutput> run_with_timeout(platform::ProcessSpec spec, std::string input, const Json& env,
                                   int limit_seconds);

// Ends a child and everything it started.
void kill_child_tree(platform::ChildProcess& child);

// The CommandResult object: {"error","exitCode": 1,"stderr": "","stdout": ""} for an error text;
// otherwise exitCode (124 when none), ranMs since `started`, both streams cut to kOutputLimit
// bytes as UTF-8 (a character cut at the limit becomes U+FFFD), and the stop sentence when
// stopped.
Json command_result(SteadyTime started, int limit_seconds, const Result<RunOutput>& output);

// The `run` tool.
Json run_tool(ToolContext& ctx, const Json& args);

}  // namespace velq::tools
