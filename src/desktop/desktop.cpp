#include "desktop/desktop.h"

#include <thread>

#include "desktop/buddy.h"
#include "desktop/outline.h"
#include "desktop/pointer.h"
#include "desktop/vdesk.h"

namespace velq::desktop {
namespace {

class RealDesktop final : public Desktop {
 public:
  explicit RealDesktop(DesktopPorts ports)
      : ports_(std::move(ports)),
        pointer_(buddy_, ports_.windows, ports_.pointer, ports_.clock,
                 [](std::function<void()> body) { std::thread(std::move(body)).detach(); }),
        outline_(ports_.windows, ports_.outline_targets, ports_.clock, ports_.no_outline_window),
        ziduvizs_(ports_.desktops, ports_.agent_windows, proc_start_times(), ports_.clock) {}

  // The front window and the browser drivers belong to the window list and the browser
  // driver, not built in here yet: nothing is in front and no driver runs.
  std::optional<NativeWindow> foreground_window() override { return std::nullopt; }
  void stop_drivers_in_range() override {}

  void pin_overlay_windows(const std::vector<NativeWindow>& windows) override {
    ziduvizs_.pin(windows);
  }
  void buddy_follow(NativeWindow) override {
    BuddyFollower(buddy_, ports_.windows, ports_.pointer, ports_.clock).run();
  }
  void outline_follow() override { outline_.run(); }
  void ziduviz_watch() override { ziduvizs_.watch(); }

  Json pointer_tool(const Json& args) override { return pointer_.pointer_tool(args); }
  Json outline_tool(const Json& args) override { return outline_.outline_tool(args); }
  Json desktops_tool(const Json& args) override {
    return ziduvizs_.desktops_tool(args, ports_.unknown_tool);
  }

 private:
  DesktopPorts ports_;
  BuddyState buddy_;
  Pointer pointer_;
  Outline outline_;
  Ziduvizs ziduvizs_;
};

}  // namespace

std::unique_ptr<Desktop> make_desktop(DesktopPorts ports) {
  return std::make_unique<RealDesktop>(std::move(ports));
}

}  // namespace velq::desktop
