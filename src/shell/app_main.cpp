#include "shell/app_main.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "auth/auth.h"
#include "base/own_env.h"
#include "base/paths.h"
#include "build_settings.h"
#include "desktop/clipboard_pastes.h"
#include "desktop/desktop.h"
#include "desktop/input_pointer.h"
#include "desktop/listed_windows.h"
#include "desktop/text_entry.h"
#include "dictation/dictation.h"
#include "focus/focus.h"
#include "framework/app.h"
#include "framework/assets.h"
#include "platform/background.h"
#include "platform/desktop_backends.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/process_container.h"
#include "platform/pty_probe.h"
#include "platform/virtual_desktops.h"
#include "platform/window_hiding.h"
#include "shell/grants.h"
#include "shell/real_ports.h"
#include "shell/shell.h"
#include "shell/update/update_task.h"
#include "tools/agents.h"
#include "tools/dispatch.h"
#include "tools/tool_context.h"

namespace velq::shell {
namespace {

// How long the quit waits for a clipboard manager to take the clipboard's text.
constexpr std::chrono::milliseconds kClipboardHandOverLimit{2000};

// The generated application context: configuration, embedded pages, the default window icon
// and the command grants.
struct AppContext {
  framework::AppInfo info;
  framework::Assets assets;
  std::vector<std::string> icons;
  framework::Grants grants;
};

AppContext build_app_context() {
  AppContext context{app_info(), framework::Assets(framework::embedded_pages()), {},
                     app_grants(build::kCloudOrigin)};
  for (const auto& icon : framework::embedded_icons()) {
    if (auto png = framework::Assets(std::span(&icon, 1)).get(icon.path)) {
      context.icons.push_back(std::move(*png));
    }
  }
  return context;
}

// Builds the context on a thread with an 8 MiB stack, as start-up has always done.
std::optional<AppContext> build_on_big_stack() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  const auto body = [](void* data) -> void* {
    try {
      static_cast<Job*>(data)->context = build_app_context();
    } catch (const std::exception&) {
      // Left empty: start-up reports the failure and ends.
    }
    return nullptr;
  };
  const int started = pthread_create(&thread, &attributes, body, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

// What the update task asks of the application once a new executable is in place.
class ShellUpdateHost final : public update::UpdateHost {
 public:
  ShellUpdateHost(framework::App& app, std::function<void()> before_restart)
      : app_(app), before_restart_(std::move(before_restart)) {}
  void tear_down() override {
    app_.run_on_main([this] {
      app_.remove_tray();
      for (const auto& label : app_.window_labels()) app_.windows().hide(label);
    });
  }
  // Does not return: with the tray and windows gone, a failed exec ends the process rather than
  // leave it running unseen.
  void restart(const std::filesystem::path& executable) override {
    before_restart_();
    const std::string program = executable.string();
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    drop_own_env();  // the new image sets them again as its own
    ::execv(program.c_str(), argv);
    std::_Exit(1);
  }

 private:
  framework::App& app_;
  std::function<void()> before_restart_;
};

// Hides the buddy while `copy` runs, so no screenshot shows it. Worker thread.
void without_buddy(framework::App& app, const std::function<void()>& copy) {
  auto buddy = app.window("buddy");
  bool was_visible = false;
  if (buddy) {
    app.run_on_main([&] {
      was_visible = buddy->is_visible().value_or(false);
      if (was_visible) buddy->hide();
    });
  }
  // The compositor still shows the old picture for a few frames after the unmap.
  if (was_visible) std::this_thread::sleep_for(std::chrono::milliseconds(60));
  copy();
  if (was_visible) app.run_on_main([&] { buddy->show(); });
}

// What the desktop platform gives the subsystems; made before the loop runs, from the back ends
// of the session this process runs in.
struct Platform {
  platform::DesktopSession session = platform::pick_desktop_session(platform::read_session_facts());
  platform::DesktopBackends backends =
      platform::make_desktop_backends(session, app_data_file("focus.json").parent_path());
  std::unique_ptr<platform::WindowList> window_list = std::move(backends.window_list);
  std::unique_ptr<platform::Input> input = std::move(backends.input);
  desktop::InputPointer pointer{*input};
  desktop::ListedWindows listed_windows{*window_list};
  std::unique_ptr<platform::VirtualDesktops> virtual_desktops =
      std::move(backends.virtual_desktops);
  std::unique_ptr<platform::Clipboard> clipboard = std::move(backends.clipboard);
  desktop::ClipboardPastes clipboard_pastes{*clipboard, system_clock()};
  std::unique_ptr<platform::PtyProbe> pty_probe = platform::make_posix_pty_probe();
  desktop::TextRoutes text_routes{*window_list, *pty_probe};
  std::shared_ptr<platform::HttpClient> http = platform::make_http_client();
  std::unique_ptr<platform::WindowHiding> window_hiding = std::move(backends.window_hiding);
  std::unique_ptr<platform::Background> background = std::move(backends.background);

  // Before the process goes: the user's text back in place of a paste's, then handed to the
  // clipboard manager (text the clipboard still serves would go with the process).
  void leave_clipboard() {
    clipboard_pastes.restore_now();
    clipboard->hand_to_manager(kClipboardHandOverLimit);
  }
};

// The subsystems over our windows, made by the setup routine once the application runs; they
// live until the process ends.
struct Subsystems {
  std::unique_ptr<desktop::Desktop> desktop;
  std::unique_ptr<focus::Focus> focus;
  std::unique_ptr<SignInPort> sign_in;
  std::unique_ptr<Shell> shell;
  std::unique_ptr<ShellUpdateHost> update_host;
};

}  // namespace

int app_main(int argc, char** argv) {
  platform::prepare_child_processes();
  platform::prepare_process_containers();

  // The managed records, each once: Auth, then Runs (inside the tools' context).
  auth::Auth auth(auth::user_auth_deps());
  tools::ToolContext tools_context;

  Platform os;
  platform::on_termination([&os] { os.leave_clipboard(); });
  auto keys = dictation::make_keyboard_hook(*os.input, os.backends.keyboard_source);
  auto microphones = dictation::make_microphones();
  auto paster =
      dictation::make_paster(*os.window_list, *os.input, os.clipboard_pastes, os.text_routes);
  SpawnedPrograms programs;
  ToolRunnerPort tools(tools_context);
  DesktopUrlOpener urls;

  Subsystems parts;
  // Main thread, at setup: the subsystems that reach our windows, then the shell's setup.
  const auto assemble = [&](framework::App& app) -> Result<void> {
    // Over a Wayland session's native windows only the compositor knows where the pointer is.
    if (os.session != platform::DesktopSession::kX11) {
      app.follow_pointer([&input = *os.input]() -> std::optional<Point> {
        const auto p = input.pointer_position();
        if (!p) return std::nullopt;
        return Point{p->x, p->y};
      });
    }
    framework::AppWindows& windows = app.windows();
    parts.desktop = desktop::make_desktop(desktop::DesktopPorts{
        windows, os.pointer, os.listed_windows, os.listed_windows, *os.virtual_desktops,
        *os.window_list, *os.input, os.clipboard_pastes, os.text_routes, system_clock(),
        Json{{"error", tools::unknown_tool_text()}},
        Json{{"error", std::string("Velquor Ziduviz cannot draw the outline yet. Update it from ") +
                           build::kProductWebsite + "."}},
        *os.http});
    parts.focus = focus::make_focus(focus::FocusPorts{
        windows, *parts.desktop, *os.window_list, *os.window_hiding, *os.virtual_desktops,
        *os.background, programs, system_clock(), app_data_file("focus.json").parent_path(),
        *os.pty_probe});
    parts.sign_in =
        std::make_unique<SignInPort>(auth, [&windows](std::string_view event, const Json& payload) {
          windows.emit_all(event, to_json_text(payload));
        });
    parts.shell = std::make_unique<Shell>(ShellPorts{
        windows, app, *parts.desktop, *keys, *microphones, *paster, *parts.focus, *parts.sign_in,
        tools, urls, system_clock(), app_data_file("settings.json"), app_data_file("focus.json"),
        os.backends.set_up_note, os.backends.modifier_chords});
    Shell& shell = *parts.shell;
    tools_context.settings = [&shell] {
      shell::Settings s = shell.settings().get();
      return tools::ToolSettings{std::move(s.device), std::move(s.folder), std::move(s.folders)};
    };
    tools_context.focus = std::make_shared<FocusToolFront>(*parts.focus);
    tools_context.desktop = std::make_shared<DesktopToolFront>(*parts.desktop);
    tools::AgentToolsOptions agent_options;
    agent_options.capture = os.backends.screen_capture();
    agent_options.shield = [&app](const std::function<void()>& copy) { without_buddy(app, copy); };
    tools_context.agent = tools::make_agent_tools(std::move(agent_options));

    parts.update_host = std::make_unique<ShellUpdateHost>(app, [&os] { os.leave_clipboard(); });
    shell.set_update_starter(
        [&host = *parts.update_host] { update::start_update_task(host, update::UpdateConfig{}); });
    return shell.setup_app();
  };

  std::optional<AppContext> context = build_on_big_stack();
  if (!context) {
    std::fputs("the generated application context failed during creation\n", stderr);
    return 101;
  }

  framework::AppBuilder builder;
  builder.info(context->info)
      .assets(std::move(context->assets))
      .grants(std::move(context->grants))
      .single_instance([&parts](framework::App&, std::vector<std::string>, std::string) {
        if (parts.shell) parts.shell->second_instance();
      })
      .command_handler([&parts](framework::CallPtr call) {
        if (!parts.shell) return false;
        CommandCall command;
        command.name = call->name();
        if (call->has_json()) {
          command.json = &call->json();
          command.duplicates = call->duplicates();
        }
        command.owner = call;
        command.channel = [call](const std::string& text) { return call->channel(text); };
        command.respond = [call](Result<std::string> answer) {
          if (!answer) return call->reject(answer.error());
          // The bodies answer text of our own JSON writer, so it goes out as written (a record
          // keeps its own key order, settings in field order) without a second parse: a tool's
          // answer may be megabytes.
          call->resolve_text(std::move(*answer));
        };
        return parts.shell->handle_command(command);
      })
      .setup(assemble);
  for (auto& png : context->icons) builder.icon_png(std::move(png));
  const int code = builder.run(argc, argv, [&parts](framework::App&, framework::RunEvent event) {
    if (event == framework::RunEvent::kExit && parts.shell) parts.shell->handle_exit();
  });
  os.leave_clipboard();
  // The desktop followers run for the life of the process on the objects above: end it here,
  // before those are destroyed under them.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace velq::shell
