#include "shell/real_ports.h"

#include "auth/account.h"
#include "auth/auth_commands.h"
#include "framework/desktop_open.h"
#include "platform/process.h"
#include "tools/dispatch.h"
#include "tools/ziduviz_status.h"

namespace velq::shell {
namespace {

Result<void> no_value(const Result<Json>& answer) {
  if (!answer) return unexpected(answer.error());
  return {};
}

}  // namespace

DesktopToolFront::DesktopToolFront(desktop::Desktop& desktop) : desktop_(desktop) {}
Json DesktopToolFront::act(tools::ToolContext&, const Json& args) {
  return desktop_.act_tool(args);
}
Json DesktopToolFront::windows(tools::ToolContext&, const Json&) {
  return desktop_.windows_tool();
}
Json DesktopToolFront::browsers(tools::ToolContext&, const Json& args) {
  return desktop_.browsers_tool(args);
}
Json DesktopToolFront::browse(tools::ToolContext&, const Json& args) {
  return desktop_.browse_tool(args);
}

Json SignInPort::account() { return auth::account(auth_); }

Result<void> SignInPort::remember_client(const std::string& client_id) {
  return no_value(auth::remember_client(auth_, client_id, events_));
}

std::optional<std::string> SignInPort::tokens_error(const Json& value,
                                                    const DuplicateKeys* duplicates) {
  auto tokens = auth::read_tokens(value, duplicates);
  if (tokens) return std::nullopt;
  return tokens.error();
}

Result<void> SignInPort::keep_tokens(const std::string& client_id, const Json& value) {
  auto tokens = auth::read_tokens(value);
  if (!tokens) return unexpected(tokens.error());
  return no_value(auth::keep_tokens(auth_, client_id, *tokens, events_));
}

Result<Json> SignInPort::token_state() { return auth::token_state(auth_); }
void SignInPort::token_failed(const std::optional<std::string>& refused) {
  (void)auth::token_failed(auth_, refused);
}
Result<void> SignInPort::sign_out() { return no_value(auth::sign_out(auth_, events_)); }
bool SignInPort::signed_in() { return auth::signed_in(auth_).get<bool>(); }
std::string SignInPort::origin() { return auth::cloud_origin(); }

Result<std::uint16_t> SignInPort::open_callback() {
  auto port = auth::open_callback(auth_);
  if (!port) return unexpected(port.error());
  return port->get<std::uint16_t>();
}

Result<std::string> SignInPort::await_code() {
  auto code = auth::await_code(auth_);
  if (!code) return unexpected(code.error());
  return code->get<std::string>();
}

bool SignInPort::has_refresh_token() { return auth::has_refresh_token(auth_); }

Json ToolRunnerPort::pc_dispatch(const std::string& command, const Json& args) {
  return tools::pc_dispatch(context_, command, args);
}

std::string ToolRunnerPort::pc_dispatch_text(const std::string& command, const Json& args) {
  return tools::pc_dispatch_text(context_, command, args);
}

Json ToolRunnerPort::ziduviz_status() {
  // Its keys are in byte order already, so the sorted object keeps them as they are.
  return Json::parse(to_json_text(tools::ziduviz_status(context_)));
}

std::vector<std::string> ToolRunnerPort::instruction_files(const std::filesystem::path& folder) {
  return tools::instruction_files(folder);
}

namespace {

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.stdin_mode = platform::StreamMode::kNull;
  spec.stdout_mode = platform::StreamMode::kNull;
  spec.stderr_mode = platform::StreamMode::kNull;
  auto child = platform::spawn(spec);
  if (!child) return unexpected(child.error());
  return {};  // dropping the child leaves its reaping to a thread of the process layer
}

}  // namespace

Result<void> DesktopUrlOpener::open(const std::string& url) {
  if (framework::open_with_desktop(url)) return {};
  return spawn_detached("xdg-open", {url});
}

bool SpawnedPrograms::start(const std::string& program, const std::vector<std::string>& args) {
  return spawn_detached(program, args).has_value();
}

}  // namespace velq::shell
