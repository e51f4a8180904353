// The shell's ports over the real subsystems: sign-in, the tool runner, and xdg-open.
#pragma once

#include <optional>
#include <vector>

#include "auth/auth.h"
#include "desktop/desktop.h"
#include "focus/focus.h"
#include "shell/ports.h"
#include "tools/desktop_tools.h"
#include "tools/tool_context.h"

namespace velq::shell {

class SignInPort final : public AuthPort {
 public:
  SignInPort(auth::Auth& auth, auth::EventSink events) : auth_(auth), events_(std::move(events)) {}
  Json account() override;
  Result<void> remember_client(const std::string& client_id) override;
  std::optional<std::string> tokens_error(const Json& value,
                                          const DuplicateKeys* duplicates) override;
  Result<void> keep_tokens(const std::string& client_id, const Json& tokens) override;
  Result<Json> token_state() override;
  void token_failed(const std::optional<std::string>& refused) override;
  Result<void> sign_out() override;
  bool signed_in() override;
  std::string origin() override;
  Result<std::uint16_t> open_callback() override;
  Result<std::string> await_code() override;
  bool has_refresh_token() override;

 private:
  auth::Auth& auth_;
  auth::EventSink events_;
};

class ToolRunnerPort final : public ToolsPort {
 public:
  explicit ToolRunnerPort(tools::ToolContext& context) : context_(context) {}
  Json pc_dispatch(const std::string& command, const Json& args) override;
  std::string pc_dispatch_text(const std::string& command, const Json& args) override;
  Json ziduviz_status() override;
  std::vector<std::string> instruction_files(const std::filesystem::path& folder) override;

 private:
  tools::ToolContext& context_;
};

// The tool runner's `focus` tool over the focus subsystem.
class FocusToolFront final : public tools::FocusTool {
 public:
  explicit FocusToolFront(focus::Focus& focus) : focus_(focus) {}
  Json focus(tools::ToolContext&, const Json& args) override { return focus_.focus_tool(args); }

 private:
  focus::Focus& focus_;
};

// The desktop tools of the tool runner over the desktop control; `browsers` and `browse` still
// answer that this build cannot do them.
class DesktopToolFront final : public tools::DesktopTools {
 public:
  explicit DesktopToolFront(desktop::Desktop& desktop);
  Json act(tools::ToolContext& ctx, const Json& args) override;
  Json windows(tools::ToolContext& ctx, const Json& args) override;
  Json browsers(tools::ToolContext& ctx, const Json& args) override;
  Json browse(tools::ToolContext& ctx, const Json& args) override;
  Json pointer(tools::ToolContext&, const Json& args) override {
    return desktop_.pointer_tool(args);
  }
  Json outline(tools::ToolContext&, const Json& args) override {
    return desktop_.outline_tool(args);
  }
  Json desktops(tools::ToolContext&, const Json& args) override {
    return desktop_.desktops_tool(args);
  }

 private:
  desktop::Desktop& desktop_;
};

// Starts a program directly (no shell) with its three streams on /dev/null; the process layer
// reaps it. "xdg-open" is looked up on PATH.
class SpawnedPrograms final : public focus::ProgramStarter {
 public:
  bool start(const std::string& program, const std::vector<std::string>& args) override;
};

// Opens an address with the desktop's default handler through GIO, or with xdg-open where GIO
// finds none: no shell, the child reaped by the process layer.
class DesktopUrlOpener final : public UrlOpener {
 public:
  Result<void> open(const std::string& url) override;
};

}  // namespace velq::shell
