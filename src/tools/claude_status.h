// The `claude` tool: whether the local coding agent is installed and signed in, and, when
// asked, the control responses of a one-shot run fed with stream-json input lines.
#pragma once

#include "base/json.h"
#include "tools/tool_context.h"

namespace velq::tools {

// Always {"stdout": text}: "" without bash or when the status run cannot start; the status
// text alone when nothing is asked or the agent is signed out; else status, mark and the kept
// control-response lines, each ended by a line feed. Thread: any worker thread; blocks up to
// 30 s for the status and 20 s for the questions.
Json run_claude_tool(ToolContext& ctx, const Json& args);

}  // namespace velq::tools
