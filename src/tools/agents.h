// The AgentTools that the application uses: screenshots, PowerShell hosts and the local coding
// agent's background runs and status.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen_capture.h"
#include "tools/agent_tools.h"

namespace velq::tools {

struct AgentToolsOptions {
  // The screen; none means the X11 capture of $DISPLAY.
  std::unique_ptr<platform::ScreenCapture> capture;
  // Keeps the application's own overlays (the buddy) out of every screenshot: hides them,
  // runs the copy, puts them back as they were. None captures them as they are.
  platform::CaptureShield shield;
  // PowerShell programs to try in order (the first found on PATH is used).
  std::vector<std::string> powershell_programs = {"pwsh", "powershell"};
  // The folder of the coding agent's run files, asked at every call; none means
  // claude_data_dir() (the "claude" folder of the application's data folder).
  std::function<std::filesystem::path()> run_folder;
};

// Thread: any; the tools may then be called from several worker threads at once. The PowerShell
// host pool lives as long as the returned object.
std::shared_ptr<AgentTools> make_agent_tools(AgentToolsOptions options = {});

}  // namespace velq::tools
