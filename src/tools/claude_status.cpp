#include "tools/claude_status.h"

#include <string>
#include <string_view>
#include <vector>

#include "tools/run.h"

namespace velq::tools {
namespace {

constexpr std::string_view kStatusCommand = "claude auth status";
constexpr std::string_view kSignedIn = "\"loggedIn\": true";
constexpr std::string_view kAskCommand =
    "claude -p --input-format stream-json --output-format stream-json --verbose";
constexpr std::string_view kKeptLine = "\"type\":\"control_response\"";
constexpr int kStatusLimit = 30;  // seconds
constexpr int kAskLimit = 20;

Json stdout_answer(std::string text) { return Json{{"stdout", std::move(text)}}; }

// Standard output of one bash command, or none when bash is missing or it cannot start.
std::optional<std::string> bash_output(ToolContext& ctx, std::string_view command,
                                       std::string input, int limit) {
  auto spec = bash_command(ctx, command);
  if (!spec) return std::nullopt;
  auto output = run_with_timeout(std::move(*spec), std::move(input), Json(), limit);
  if (!output) return std::nullopt;
  return std::move(output->stdout_text);
}

std::string control_responses(std::string_view output) {
  std::string kept;
  bool first = true;
  while (!output.empty()) {
    auto lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    output = lf == std::string_view::npos ? std::string_view() : output.substr(lf + 1);
    if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);
    if (line.find(kKeptLine) == std::string_view::npos) continue;
    if (!first) kept += '\n';
    kept += line;
    first = false;
  }
  return kept;
}

}  // namespace

Json run_claude_tool(ToolContext& ctx, const Json& args) {
  auto status = bash_output(ctx, kStatusCommand, std::string(), kStatusLimit);
  if (!status) return stdout_answer("");

  std::vector<std::string> asked;
  const Json ask = args.is_object() ? args.value("ask", Json()) : Json();
  if (ask.is_array()) {
    for (const auto& item : ask) {
      if (item.is_string()) asked.push_back(item.get<std::string>());
    }
  }
  if (asked.empty() || status->find(kSignedIn) == std::string::npos) {
    return stdout_answer(std::move(*status));
  }
  std::string input;
  for (const auto& line : asked) input += line + "\n";
  auto output = bash_output(ctx, kAskCommand, std::move(input), kAskLimit);
  const Json mark = args.value("mark", Json());
  return stdout_answer(*status + "\n" + (mark.is_string() ? mark.get<std::string>() : "") + "\n" +
                       (output ? control_responses(*output) : std::string()) + "\n");
}

}  // namespace velq::tools
