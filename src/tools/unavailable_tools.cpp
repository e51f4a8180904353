// The neighbour tools' stand-ins until their subsystems are built in.
#include <string>

#include "tools/agent_tools.h"
#include "tools/desktop_tools.h"

namespace velq::tools {
namespace {

Json cannot(const char* what) {
  return Json{{"error", std::string("Velquor Ziduviz cannot ") + what + " on this PC yet."}};
}

class UnavailableAgentTools final : public AgentTools {
 public:
  Json screenshot(ToolContext&, const Json&) override { return cannot("take screenshots"); }
  Json powershell(ToolContext&, const Json&) override {
    return cannot("run PowerShell scripts");
  }
  Json claude(ToolContext&, const Json&) override { return cannot("reach the local Claude"); }
  Json claude_start(ToolContext&, const Json&) override {
    return cannot("start the local Claude");
  }
  Json claude_poll(ToolContext&, const Json&) override {
    return cannot("follow the local Claude");
  }
  Json claude_stop(ToolContext&, const Json&) override { return cannot("stop the local Claude"); }
};

class UnavailableDesktopTools final : public DesktopTools {
 public:
  Json act(ToolContext&, const Json&) override { return cannot("work with windows and apps"); }
  Json windows(ToolContext&, const Json&) override { return cannot("list windows"); }
  Json browsers(ToolContext&, const Json&) override { return cannot("list browsers"); }
  Json browse(ToolContext&, const Json&) override { return cannot("drive a browser"); }
  Json pointer(ToolContext&, const Json&) override { return cannot("move the pointer"); }
  Json outline(ToolContext&, const Json&) override { return cannot("draw the outline"); }
  Json desktops(ToolContext&, const Json&) override { return cannot("manage desktops"); }
};

class UnavailableFocusTool final : public FocusTool {
 public:
  Json focus(ToolContext&, const Json&) override { return cannot("run focus sessions"); }
};

}  // namespace

std::shared_ptr<AgentTools> unavailable_agent_tools() {
  return std::make_shared<UnavailableAgentTools>();
}
std::shared_ptr<DesktopTools> unavailable_desktop_tools() {
  return std::make_shared<UnavailableDesktopTools>();
}
std::shared_ptr<FocusTool> unavailable_focus_tool() {
  return std::make_shared<UnavailableFocusTool>();
}

}  // namespace velq::tools
