#include "tools/tool_context.h"

#include "base/paths.h"
#include "tools/agent_tools.h"
#include "tools/desktop_tools.h"
#include "tools/ziduviz_status.h"

namespace velq::tools {

ToolContext::ToolContext()
    : settings([] { return ToolSettings{}; }),
      computer_name(tools::computer_name),
      profile_folder(home_dir),
      bash_candidates{"/bin/bash"},
      agent(unavailable_agent_tools()),
      desktop(unavailable_desktop_tools()),
      focus(unavailable_focus_tool()) {}

}  // namespace velq::tools
