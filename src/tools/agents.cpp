#include "tools/agents.h"

#include "platform/x11/x11_screen_capture.h"
#include "tools/claude_status.h"
#include "tools/coding_agent.h"
#include "tools/powershell.h"
#include "tools/screenshot.h"

namespace velq::tools {
namespace {

class LocalAgentTools final : public AgentTools {
 public:
  explicit LocalAgentTools(AgentToolsOptions options)
      : capture_(options.capture ? std::move(options.capture)
                                 : platform::make_x11_screen_capture()),
        shield_(std::move(options.shield)),
        powershell_(std::move(options.powershell_programs)),
        runs_(options.run_folder ? std::move(options.run_folder) : claude_data_dir) {}

  Json screenshot(ToolContext&, const Json& args) override {
    return take_screenshot(*capture_, shield_, args);
  }
  Json powershell(ToolContext& ctx, const Json& args) override {
    return powershell_.run(ctx, args);
  }
  Json claude(ToolContext& ctx, const Json& args) override { return run_claude_tool(ctx, args); }
  Json claude_start(ToolContext& ctx, const Json& args) override { return runs_.start(ctx, args); }
  Json claude_poll(ToolContext& ctx, const Json& args) override { return runs_.poll(ctx, args); }
  Json claude_stop(ToolContext& ctx, const Json& args) override { return runs_.stop(ctx, args); }

 private:
  std::unique_ptr<platform::ScreenCapture> capture_;
  platform::CaptureShield shield_;
  PowerShellTool powershell_;
  CodingAgentRuns runs_;
};

}  // namespace

std::shared_ptr<AgentTools> make_agent_tools(AgentToolsOptions options) {
  return std::make_shared<LocalAgentTools>(std::move(options));
}

}  // namespace velq::tools
