// The `desktops` tool over the real window list and EWMH desktops under openbox: another
// process's window is tracked, sent to the agents' desktop and shown again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "desktop/listed_windows.h"
#include "desktop/vdesk.h"
#include "e2e/desktop/eventually.h"
#include "platform/virtual_desktops.h"
#include "platform/x11/x11_desktop.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>

namespace velq::desktop {
namespace {

using velq::testing::eventually;

// A child process with one titled, managed window; killed and reaped at the end.
class ChildWindow {
 public:
  ChildWindow() : pid_(fork()) {
    if (pid_ != 0) return;
    Display* d = XOpenDisplay(nullptr);
    if (!d) _exit(1);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 20, 20, 300, 200, 0, 0, 0x808080);
    XStoreName(d, w, "Agent page");
    XMapWindow(d, w);
    XSync(d, False);
    for (;;) pause();
  }
  ~ChildWindow() {
    if (pid_ <= 0) return;  // a failed fork's -1 would name every process
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

TEST(AgentDesktopTest, AwayShowAndStatus) {
  ChildWindow child;
  auto list = platform::make_x11_window_list();
  auto desktops = platform::make_x11_virtual_desktops();
  ListedWindows windows(*list);
  Ziduvizs ziduvizs(*desktops, windows, proc_start_times(), system_clock());
  const auto start_count = desktops->count().value();
  const auto home = desktops->current().value();
  const auto call = [&](Json args) { return ziduvizs.desktops_tool(args, Json{{"error", "?"}}); };

  NativeWindow handle = 0;
  ASSERT_TRUE(eventually([&] {
    for (const auto& w : windows.app_windows(true)) {
      if (w.pid == static_cast<std::uint32_t>(child.pid())) handle = w.handle;
    }
    return handle != 0;
  }));

  Json away = call(Json{{"action", "away"}, {"pids", Json::array({child.pid()})}});
  EXPECT_EQ(away["moved"], 1) << away.dump();
  const auto agents = ziduvizs.find_agent_ziduviz();
  ASSERT_TRUE(agents);
  EXPECT_EQ(desktops->window_desktop(handle).value(), *agents);
  EXPECT_EQ(desktops->current().value(), home);  // the user's desktop stays in front
  const auto visible = windows.app_windows(false);  // other desktops' windows are left out
  EXPECT_TRUE(std::none_of(visible.begin(), visible.end(),
                           [&](const auto& w) { return w.handle == handle; }));

  Json status = call(Json{{"action", "status"}});
  EXPECT_EQ(status["shown"], false);
  EXPECT_NE(std::find(status["desktops"].begin(), status["desktops"].end(),
                      Json(kAgentZiduvizName)),
            status["desktops"].end())
      << status.dump();

  Json show = call(Json{{"action", "show"}});
  EXPECT_EQ(show["shown"], 1) << show.dump();
  EXPECT_EQ(desktops->window_desktop(handle).value(), home);
  ziduvizs.watch_pass();  // shown: the watch leaves it here
  EXPECT_EQ(desktops->window_desktop(handle).value(), home);

  (void)desktops->remove(*agents, home);
  EXPECT_EQ(desktops->count().value(), start_count);
}

}  // namespace
}  // namespace velq::desktop
