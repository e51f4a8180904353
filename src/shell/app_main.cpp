#include "shell/app_main.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <span>

#include "auth/auth.h"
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
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/pty_probe.h"
#include "platform/virtual_desktops.h"
#include "platform/window_hiding.h"
#include "platform/x11/x11_desktop.h"
#include "shell/framework_host.h"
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
  explicit ShellUpdateHost(FrameworkHost& host) : host_(host) {}
  void tear_down() override {
    host_.app().run_on_main([this] {
      host_.app().remove_tray();
      for (const auto& label : host_.app().window_labels()) host_.hide(label);
    });
  }
  // Does not return: with the tray and windows gone, a failed exec ends the process rather than
  // leave it running unseen.
  void restart(const std::filesystem::path& executable) override {
    const std::string program = executable.string();
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    std::_Exit(1);
  }

 private:
  FrameworkHost& host_;
};

}  // namespace

int app_main(int argc, char** argv) {
  platform::prepare_child_processes();
  FrameworkHost host;

  // The managed records, each once: Auth, then Runs (inside the tools' context).
  auth::Auth auth(auth::user_auth_deps());
  tools::ToolContext tools_context;

  auto window_list = platform::make_x11_window_list();
  auto input = platform::make_x11_input();
  HostOverlayWindows overlay_windows(host, *window_list, system_clock());
  desktop::InputPointer pointer(*input);
  desktop::ListedWindows listed_windows(*window_list);
  auto virtual_desktops = platform::make_x11_virtual_desktops();
  auto clipboard = platform::make_x11_clipboard();
  desktop::ClipboardPastes clipboard_pastes(*clipboard, system_clock());
  auto pty_probe = platform::make_posix_pty_probe();
  desktop::TextRoutes text_routes(*window_list, *pty_probe);
  auto http = platform::make_http_client();
  auto desktop = desktop::make_desktop(desktop::DesktopPorts{
      overlay_windows, pointer, listed_windows, listed_windows, *virtual_desktops, *window_list,
      *input, clipboard_pastes, text_routes, system_clock(),
      Json{{"error", tools::unknown_tool_text()}},
      Json{{"error", std::string("Velquor Ziduviz cannot draw the outline yet. Update it from ") +
                         build::kProductWebsite + "."}},
      *http});
  auto keys = dictation::make_keyboard_hook(*input);
  auto microphones = dictation::make_microphones();
  auto paster = dictation::make_paster(*window_list, *input, clipboard_pastes, text_routes);
  FocusAppFront focus_app(host);
  auto window_hiding = platform::make_x11_window_hiding();
  auto background = platform::make_x11_background(app_data_file("focus.json").parent_path());
  SpawnedPrograms programs;
  auto focus = focus::make_focus(focus::FocusPorts{focus_app, *window_list, *window_hiding,
                                                   *virtual_desktops, *background, programs,
                                                   system_clock(),
                                                   app_data_file("focus.json").parent_path()});
  SignInPort sign_in(auth, [&host](std::string_view event, const Json& payload) {
    host.emit_all(event, to_json_text(payload));
  });
  ToolRunnerPort tools(tools_context);
  XdgOpener urls;

  Shell shell(ShellPorts{host, *desktop, *keys, *microphones, *paster, *focus, sign_in, tools,
                         urls, system_clock(), app_data_file("settings.json"),
                         app_data_file("focus.json")});
  focus_app.attach(shell);
  tools_context.settings = [&shell] {
    shell::Settings s = shell.settings().get();
    return tools::ToolSettings{std::move(s.device), std::move(s.folder), std::move(s.folders)};
  };
  tools_context.focus = std::make_shared<FocusToolFront>(*focus);
  tools_context.desktop = std::make_shared<DesktopToolFront>(*desktop);
  tools::AgentToolsOptions agent_options;
  agent_options.shield = [&host](const std::function<void()>& copy) { host.without_buddy(copy); };
  tools_context.agent = tools::make_agent_tools(std::move(agent_options));

  ShellUpdateHost update_host(host);
  shell.set_update_starter([&update_host] {
    update::start_update_task(update_host, update::UpdateConfig{});
  });

  std::optional<AppContext> context = build_on_big_stack();
  if (!context) {
    std::fputs("the generated application context failed during creation\n", stderr);
    return 101;
  }

  framework::AppBuilder builder;
  builder.info(context->info)
      .assets(std::move(context->assets))
      .grants(std::move(context->grants))
      .single_instance([&shell](framework::App&, std::vector<std::string>, std::string) {
        shell.second_instance();
      })
      .command_handler([&shell](framework::CallPtr call) {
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
        return shell.handle_command(command);
      })
      .setup([&host, &shell](framework::App& app) -> Result<void> {
        host.attach(app);
        return shell.setup_app();
      });
  for (auto& png : context->icons) builder.icon_png(std::move(png));
  const int code = builder.run(argc, argv, [&shell](framework::App&, framework::RunEvent event) {
    if (event == framework::RunEvent::kExit) shell.handle_exit();
  });
  // Text the clipboard still serves would go with the process.
  clipboard->hand_to_manager(kClipboardHandOverLimit);
  // The desktop followers run for the life of the process on the objects above: end it here,
  // before those are destroyed under them.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace velq::shell
