#include "tools/ziduviz_status.h"

#include <cstdlib>
#include <system_error>

#include "base/utf8.h"
#include "platform/process.h"
#include "tools/workspace.h"

namespace velq::tools {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(std::string text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::vector<std::string> instruction_files(const std::filesystem::path& folder) {
  std::vector<std::string> present;
  if (folder.empty()) return present;
  for (auto name : kInstructionFiles) {
    std::error_code ec;
    if (std::filesystem::exists(folder / name, ec)) present.emplace_back(name);
  }
  return present;
}

std::string computer_name() {
  if (const char* name = std::getenv("COMPUTERNAME"); name && is_valid_utf8(name)) return name;
  platform::ProcessSpec spec;
  spec.program = "hostname";
  auto output = platform::capture_output(spec);
  if (!output) return std::string();
  return trimmed(utf8_lossy(*output));
}

OrderedJson ziduviz_status(ToolContext& ctx) {
  const ToolSettings settings = ctx.settings ? ctx.settings() : ToolSettings{};
  OrderedJson status;
  status["device"] = settings.device;
  status["folder"] = settings.folder;
  status["folders"] = settings.folders;
  status["name"] = ctx.computer_name ? ctx.computer_name() : computer_name();
  status["rules"] = instruction_files(workspace_folder_for(ctx, settings.folder));
  return status;
}

}  // namespace velq::tools
