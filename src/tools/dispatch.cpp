#include "tools/dispatch.h"

#include <atomic>
#include <exception>
#include <thread>

#include "build_settings.h"
#include "tools/files.h"
#include "tools/run.h"

namespace velq::tools {
namespace {

using Tool = Json (*)(ToolContext&, const Json&);
using TextTool = std::string (*)(ToolContext&, const Json&);

// A context without one of the neighbour interfaces answers as a build without it.
AgentTools& agent(ToolContext& c) {
  static const auto fallback = unavailable_agent_tools();
  return c.agent ? *c.agent : *fallback;
}
DesktopTools& desktop(ToolContext& c) {
  static const auto fallback = unavailable_desktop_tools();
  return c.desktop ? *c.desktop : *fallback;
}
FocusTool& focus(ToolContext& c) {
  static const auto fallback = unavailable_focus_tool();
  return c.focus ? *c.focus : *fallback;
}

struct Entry {
  std::string_view name;
  Tool tool;
  TextTool text = nullptr;  // the same answer written as text, where the tool has that form
};

// The tool table; names compare byte for byte.
constexpr Entry kTools[] = {
    {"run", run_tool},
    {"list", list_tool, list_tool_text},
    {"read", read_tool},
    {"write", write_tool},
    {"remove", remove_tool},
    {"screenshot", [](ToolContext& c, const Json& a) { return agent(c).screenshot(c, a); }},
    {"powershell", [](ToolContext& c, const Json& a) { return agent(c).powershell(c, a); }},
    {"claudeStart", [](ToolContext& c, const Json& a) { return agent(c).claude_start(c, a); }},
    {"claudePoll", [](ToolContext& c, const Json& a) { return agent(c).claude_poll(c, a); }},
    {"claudeStop", [](ToolContext& c, const Json& a) { return agent(c).claude_stop(c, a); }},
    {"claude", [](ToolContext& c, const Json& a) { return agent(c).claude(c, a); }},
    {"act", [](ToolContext& c, const Json& a) { return desktop(c).act(c, a); }},
    {"windows", [](ToolContext& c, const Json& a) { return desktop(c).windows(c, a); }},
    {"pointer", [](ToolContext& c, const Json& a) { return desktop(c).pointer(c, a); }},
    {"outline", [](ToolContext& c, const Json& a) { return desktop(c).outline(c, a); }},
    {"desktops", [](ToolContext& c, const Json& a) { return desktop(c).desktops(c, a); }},
    {"browsers", [](ToolContext& c, const Json& a) { return desktop(c).browsers(c, a); }},
    {"browse", [](ToolContext& c, const Json& a) { return desktop(c).browse(c, a); }},
    {"focus", [](ToolContext& c, const Json& a) { return focus(c).focus(c, a); }},
};

std::atomic<std::uint64_t> g_next_worker{1};

Json worker_failure(std::uint64_t worker, const std::string& message) {
  if (message.empty()) return Json{{"error", "Tool worker " + std::to_string(worker) + " failed."}};
  return Json{{"error", "Tool worker " + std::to_string(worker) + " failed: \"" + message + "\"."}};
}

}  // namespace

std::string unknown_tool_text() {
  return std::string("This Velquor Ziduviz does not know that. Update it from ") +
         build::kProductWebsite + ".";
}

namespace {

const Entry* find_tool(const std::string& command) {
  for (const auto& entry : kTools) {
    if (entry.name == command) return &entry;
  }
  return nullptr;
}

// A non-object reads as an object without members.
const Json& members_of(const Json& args) {
  static const Json kNoMembers = Json::object();
  return args.is_object() ? args : kNoMembers;
}

// Runs a tool body; one that throws answers the worker failure.
Json guarded(std::uint64_t worker, const std::function<Json()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return worker_failure(worker, e.what());
  } catch (...) {
    return worker_failure(worker, "");
  }
}

}  // namespace

Json pc_dispatch(ToolContext& ctx, const std::string& command, const Json& args) {
  const std::uint64_t worker = g_next_worker.fetch_add(1);
  const Entry* entry = find_tool(command);
  if (!entry) return Json{{"error", unknown_tool_text()}};
  return guarded(worker, [&] {
    Json answer = entry->tool(ctx, members_of(args));
    if (!answer.is_object()) return worker_failure(worker, "no answer object");
    return answer;
  });
}

std::string pc_dispatch_text(ToolContext& ctx, const std::string& command, const Json& args) {
  const Entry* entry = find_tool(command);
  if (!entry || !entry->text) return to_json_text(pc_dispatch(ctx, command, args));
  std::string text;
  const Json failed = guarded(g_next_worker.fetch_add(1), [&] {
    text = entry->text(ctx, members_of(args));
    return Json();
  });
  if (!failed.is_null()) return to_json_text(failed);
  return text;
}

void pc_dispatch_detached(ToolContext& ctx, std::string command, Json args,
                          std::function<void(Json)> answer) {
  try {
    std::thread([&ctx, command = std::move(command), args = std::move(args), answer]() {
      answer(pc_dispatch(ctx, command, args));
    }).detach();
  } catch (const std::exception& e) {
    answer(worker_failure(g_next_worker.fetch_add(1), e.what()));
  }
}

}  // namespace velq::tools
