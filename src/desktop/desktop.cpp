#include "desktop/desktop.h"

#include <thread>

#include "base/paths.h"
#include "build_settings.h"
#include "desktop/act.h"
#include "desktop/app_entries.h"
#include "desktop/browse.h"
#include "desktop/buddy.h"
#include "desktop/chromium.h"
#include "desktop/keyboard.h"
#include "desktop/outline.h"
#include "desktop/pointer.h"
#include "desktop/program_start.h"
#include "desktop/sites.h"
#include "desktop/vdesk.h"
#include "desktop/window_actions.h"
#include "desktop/window_records.h"
#include "desktop/work_areas.h"
#include "framework/app_windows.h"
#include "platform/process.h"

namespace velq::desktop {
namespace {

std::vector<std::string> arguments_of(std::uint32_t pid) {
  return platform::process_arguments(static_cast<int>(pid));
}

bool of_this_user(std::uint32_t pid) {
  return platform::process_of_this_user(static_cast<int>(pid));
}

class RealDesktop final : public Desktop {
 public:
  explicit RealDesktop(DesktopPorts ports)
      : ports_(std::move(ports)),
        areas_(ports_.windows, ports_.window_list, ports_.clock),
        pointer_(buddy_, ports_.windows, monitor_at(), ports_.pointer, ports_.clock,
                 [](std::function<void()> body) { std::thread(std::move(body)).detach(); }),
        outline_(ports_.windows, ports_.outline_targets, ports_.clock, ports_.no_outline_window),
        ziduvizs_(ports_.desktops, ports_.agent_windows, proc_start_times(), ports_.clock),
        keyboard_(ports_.window_list, ports_.input, ports_.pastes, ports_.text_routes, ports_.clock),
        actions_(ports_.window_list, keyboard_, ports_.clock),
        sites_([] { return platform::make_http_client(); }, build::kWebSearchOrigin,
               build::kCloudOrigin),
        steps_(make_act_steps({ports_.window_list, keyboard_, actions_, ports_.clock, starter_,
                               sites_, application_folders, arguments_of})),
        act_(ports_.window_list, *steps_, ports_.clock),
        node_(ports_.http, NodeSetupConfig{build::kNodeSite, build::kNodeSha256, "/usr/bin/tar",
                                           nullptr, nullptr, nullptr}),
        driver_(node_, ports_.clock),
        probe_{ports_.window_list, node_, arguments_of, config_base, local_data_folder,
               of_this_user} {}

  std::optional<NativeWindow> foreground_window() override {
    WindowId front = ports_.window_list.foreground();
    if (front == 0) return std::nullopt;
    return front;
  }
  void stop_drivers_in_range() override { driver_.stop_drivers_in_range(); }

  void pin_overlay_windows(const std::vector<NativeWindow>& windows) override {
    ziduvizs_.pin(windows);
  }
  void buddy_follow(NativeWindow) override {
    BuddyFollower(buddy_, ports_.windows, monitor_at(), ports_.pointer, ports_.clock).run();
  }
  void outline_follow() override { outline_.run(); }
  void ziduviz_watch() override { ziduvizs_.watch(); }

  Json pointer_tool(const Json& args) override { return pointer_.pointer_tool(args); }
  Json outline_tool(const Json& args) override { return outline_.outline_tool(args); }
  Json desktops_tool(const Json& args) override {
    return ziduvizs_.desktops_tool(args, ports_.unknown_tool);
  }
  Json windows_tool() override { return list_windows(ports_.window_list); }
  std::vector<Monitor> monitor_areas() override { return areas_.all(); }
  Json act_tool(const Json& args) override { return act_.act(args); }
  Json browsers_tool(const Json& args) override { return probe_browsers(probe_, args); }
  Json browse_tool(const Json& args) override { return driver_.run_driver_command(args); }

 private:
  MonitorAt monitor_at() {
    return [this](std::int32_t x, std::int32_t y) { return areas_.at(x, y); };
  }

  DesktopPorts ports_;
  WorkAreas areas_;
  BuddyState buddy_;
  Pointer pointer_;
  Outline outline_;
  Ziduvizs ziduvizs_;
  Keyboard keyboard_;
  WindowActions actions_;
  SpawnStarter starter_;
  SiteResolver sites_;
  std::unique_ptr<ActSteps> steps_;
  ActFrame act_;
  NodeSetup node_;
  BrowserDriver driver_;
  BrowserProbePorts probe_;
};

}  // namespace

std::unique_ptr<Desktop> make_desktop(DesktopPorts ports) {
  return std::make_unique<RealDesktop>(std::move(ports));
}

void pin_overlay_windows(framework::AppWindows& app, Desktop& desktop) {
  std::vector<NativeWindow> windows;
  for (std::string_view label : {"bar", "buddy", "outline", "pill", "cover", "focus"}) {
    if (!app.exists(label)) continue;
    if (auto native = app.native_window(label)) windows.push_back(*native);
  }
  desktop.pin_overlay_windows(windows);
}

}  // namespace velq::desktop
