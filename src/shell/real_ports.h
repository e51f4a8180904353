// The shell's ports over the real subsystems: sign-in, the tool runner, and xdg-open.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "auth/auth.h"
#include "base/clock.h"
#include "desktop/desktop.h"
#include "desktop/overlay_port.h"
#include "focus/focus.h"
#include "platform/window_list.h"
#include "shell/app_host.h"
#include "shell/placement.h"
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
  void token_failed() override;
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

// The application's windows by label for the desktop control, over the web-view host: moves,
// sizes, shows, hides and events are posted to the main thread and never waited for. Monitors
// and their work areas come from the window list, read again at most every 500 ms.
class HostOverlayWindows final : public desktop::OverlayWindows {
 public:
  HostOverlayWindows(AppHost& host, platform::WindowList& list, Clock& clock)
      : host_(host), list_(list), clock_(clock) {}
  bool exists(std::string_view label) override { return host_.window_exists(label); }
  void emit_to(std::string_view label, std::string_view event,
               const std::string& payload_json) override {
    host_.emit_to(label, event, payload_json);
  }
  void eval(std::string_view label, const std::string& script) override {
    host_.eval(label, script);
  }
  void set_position(std::string_view label, std::int32_t x, std::int32_t y) override {
    host_.set_outer_position(label, x, y);
  }
  void set_size(std::string_view label, std::uint32_t width, std::uint32_t height) override {
    host_.set_size(label, width, height);
  }
  void show(std::string_view label) override { host_.show(label); }
  void hide(std::string_view label) override { host_.hide(label); }
  void set_click_through(std::string_view label, bool on) override {
    (void)host_.set_click_through(label, on);
  }
  std::optional<desktop::MonitorScale> monitor_scale_at(std::int32_t x, std::int32_t y) override;

 private:
  AppHost& host_;
  platform::WindowList& list_;
  Clock& clock_;
  std::mutex mutex_;
  std::vector<platform::MonitorArea> areas_;
  std::optional<SteadyTime> areas_read_;
};

class Shell;

// The focus sessions' windows and events over the web-view host and the shell's overlays, which
// exist once the setup routine has made them; before that, window requests do nothing.
class FocusAppFront final : public focus::FocusApp {
 public:
  explicit FocusAppFront(AppHost& host) : host_(host) {}
  // Once, before the setup routine runs.
  void attach(Shell& shell) { shell_ = &shell; }

  void emit_all(std::string_view event, const Json& payload) override {
    host_.emit_all(event, to_json_text(payload));
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    host_.emit_to(label, event, to_json_text(payload));
  }
  bool ensure_window(std::string_view label) override;
  void close_window(std::string_view label) override;
  bool place_pill() override;
  std::optional<focus::WorkArea> pointer_monitor() override;
  void set_position(std::string_view label, std::int32_t x, std::int32_t y) override {
    host_.set_outer_position(label, x, y);
  }
  void set_size(std::string_view label, std::uint32_t width, std::uint32_t height) override {
    host_.set_size(label, width, height);
  }
  void show(std::string_view label) override { host_.show(label); }
  void set_focus(std::string_view label) override { host_.set_focus(label); }

 private:
  Overlays* overlays();
  AppHost& host_;
  Shell* shell_ = nullptr;
};

// Starts a program directly (no shell) with its three streams on /dev/null; the process layer
// reaps it. "xdg-open" is looked up on PATH.
class SpawnedPrograms final : public focus::ProgramStarter {
 public:
  bool start(const std::string& program, const std::vector<std::string>& args) override;
};

// Opens an address with xdg-open: no shell, the child reaped by the process layer.
class XdgOpener final : public UrlOpener {
 public:
  Result<void> open(const std::string& url) override;
};

}  // namespace velq::shell
