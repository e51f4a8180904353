// The agent tools of the dispatcher that run programs or capture the screen: `screenshot`,
// `powershell`, `claude`, `claudeStart`, `claudePoll` and `claudeStop`.
#pragma once

#include <memory>

#include "base/json.h"

namespace velq::tools {

struct ToolContext;

// Each method runs one tool on the calling worker thread (blocking for as long as the tool runs)
// and answers its JSON object. `args` is always an object (the dispatcher makes any other value
// an empty one). Thread: any worker thread; calls may overlap.
class AgentTools {
 public:
  virtual ~AgentTools() = default;
  virtual Json screenshot(ToolContext& ctx, const Json& args) = 0;
  virtual Json powershell(ToolContext& ctx, const Json& args) = 0;
  virtual Json claude(ToolContext& ctx, const Json& args) = 0;
  virtual Json claude_start(ToolContext& ctx, const Json& args) = 0;
  virtual Json claude_poll(ToolContext& ctx, const Json& args) = 0;
  virtual Json claude_stop(ToolContext& ctx, const Json& args) = 0;
};

// Answers every tool with an {"error": ...} sentence saying that this build cannot do it yet.
std::shared_ptr<AgentTools> unavailable_agent_tools();

}  // namespace velq::tools
