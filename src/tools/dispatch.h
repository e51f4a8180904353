// The tool dispatcher: every agent tool call (`pc_call`) is answered here with one JSON object.
#pragma once

#include <functional>
#include <string>

#include "base/json.h"
#include "tools/agent_tools.h"
#include "tools/desktop_tools.h"
#include "tools/tool_context.h"

namespace velq::tools {

// The answer to a tool name that this build does not know.
std::string unknown_tool_text();

// Runs the tool named exactly `command` (case-sensitive, no trimming) with `args` (any value; a
// non-object reads as an object without members) and answers its object. Blocks for as long as
// the tool runs (up to a day for `run`). A tool that throws answers {"error": ...} naming the
// worker; the context stays usable for the next call.
// Thread: a worker thread of its own per call, never the main thread.
Json pc_dispatch(ToolContext& ctx, const std::string& command, const Json& args);

// pc_dispatch's answer as JSON text, as to_json_text(pc_dispatch(...)) writes it; a tool that
// can writes its text without building the object (a `list` of a large folder). Thread: as
// pc_dispatch.
std::string pc_dispatch_text(ToolContext& ctx, const std::string& command, const Json& args);

// Runs pc_dispatch on a new thread of its own and hands its object to `answer` on that thread.
// When no thread can be made, `answer` gets the worker failure object at once on the caller's
// thread. `ctx` must outlive the call. Thread: any.
void pc_dispatch_detached(ToolContext& ctx, std::string command, Json args,
                          std::function<void(Json)> answer);

}  // namespace velq::tools
