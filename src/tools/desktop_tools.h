// The desktop tools of the dispatcher (`act`, `windows`, `browsers`, `browse`, `pointer`,
// `outline`, `desktops`) and the `focus` tool, implemented by their own subsystems.
#pragma once

#include <memory>

#include "base/json.h"

namespace velq::tools {

struct ToolContext;

// As AgentTools: one blocking call per tool on the calling worker thread; `args` is an object.
class DesktopTools {
 public:
  virtual ~DesktopTools() = default;
  virtual Json act(ToolContext& ctx, const Json& args) = 0;
  virtual Json windows(ToolContext& ctx, const Json& args) = 0;
  virtual Json browsers(ToolContext& ctx, const Json& args) = 0;
  virtual Json browse(ToolContext& ctx, const Json& args) = 0;
  virtual Json pointer(ToolContext& ctx, const Json& args) = 0;
  virtual Json outline(ToolContext& ctx, const Json& args) = 0;
  virtual Json desktops(ToolContext& ctx, const Json& args) = 0;
};

class FocusTool {
 public:
  virtual ~FocusTool() = default;
  virtual Json focus(ToolContext& ctx, const Json& args) = 0;
};

// Answer every tool with an {"error": ...} sentence saying that this build cannot do it yet.
std::shared_ptr<DesktopTools> unavailable_desktop_tools();
std::shared_ptr<FocusTool> unavailable_focus_tool();

}  // namespace velq::tools
