// Debian's chromium driven through the stand-in driver server.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/clock.h"
#include "base/exe_names.h"
#include "desktop/browse.h"
#include "desktop/chromium.h"
#include "desktop/clipboard_pastes.h"
#include "desktop/keyboard.h"
#include "desktop/window_actions.h"
#include "desktop/window_listing.h"
#include "desktop/window_records.h"
#include "desktop/driver_server.h"
#include "e2e/desktop/eventually.h"
#include "fakes/fake_http_client.h"
#include "fakes/temp_dir.h"
#include "platform/process.h"
#include "platform/pty_probe.h"
#include "platform/x11/x11_desktop.h"

#include "e2e/desktop/net_wm_states.h"  // last: Xlib's macros

namespace velq::desktop {
namespace {

// A chromium with a profile of its own and a DevTools port of its choosing; ended at the end.
class Chromium {
 public:
  explicit Chromium(bool headless) {
    platform::ProcessSpec spec{"chromium",
                               {"--no-sandbox", "--password-store=basic", "--no-first-run",
                                "--disable-background-networking", "--disable-component-update",
                                "--disable-sync", "--remote-debugging-port=0",
                                "--user-data-dir=" + profile_.path().string(), "about:blank"}};
    if (headless) spec.args.insert(spec.args.begin(), "--headless=new");
    spec.stdout_mode = spec.stderr_mode = spec.stdin_mode = platform::StreamMode::kNull;
    auto child = platform::spawn(spec);
    if (child) child_ = std::move(*child);
  }
  ~Chromium() {
    if (child_) child_->kill_tree();
  }
  const std::filesystem::path& profile() const { return profile_.path(); }
  // The DevTools port from DevToolsActivePort once chromium has written it; 0 after 20 s.
  std::uint32_t port() {
    for (int i = 0; i < 400; ++i) {
      std::ifstream in(profile_ / "DevToolsActivePort");
      const Json socket = devtools_socket(std::string(std::istreambuf_iterator<char>(in), {}));
      if (socket.is_object()) return socket["port"].get<std::uint32_t>();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

 private:
  fakes::TempDir profile_;
  std::unique_ptr<platform::ChildProcess> child_;
};

TEST(BrowserE2e, BrowseOpensAPageInChromiumThroughTheDriver) {
  Chromium chromium(/*headless=*/true);
  const auto port = chromium.port();
  ASSERT_NE(port, 0u);
  ASSERT_LT(port, 64536u);

  fakes::TempDir dir;
  std::filesystem::copy_file(VELQ_STAND_IN_DRIVER, dir / "driver.mjs");
  std::filesystem::create_directory_symlink(
      std::filesystem::path(VELQ_STAND_IN_DRIVER).parent_path().parent_path() / "node_modules",
      dir / "node_modules");
  fakes::FakeHttpClient http;
  NodeSetup node(http, NodeSetupConfig{"", "", "/usr/bin/tar", nullptr,
                                       [&] { return dir / "private/node"; }, nullptr});
  BrowserDriver driver(node, system_clock());
  const Json answer = driver.run_driver_command(
      Json{{"port", port},
           {"driver", (dir / "driver.mjs").string()},
           {"command", "title"},
           {"args", {{"url", "data:text/html,<title>Driven page</title>"}}}});
  ASSERT_EQ(answer["exitCode"], 0) << answer;
  EXPECT_EQ(answer["stdout"], R"({"title":"Driven page"})");
  kill_driver_from_pid_file(dir / ("serve-" + std::to_string(port + 1000) + ".pid"),
                            static_cast<std::uint16_t>(port + 1000));
}

TEST(BrowserE2e, AMaximisedChromiumIsNotFullScreen) {
  Chromium chromium(/*headless=*/false);
  auto list = platform::make_x11_window_list();
  auto input = platform::make_x11_input();
  auto clipboard = platform::make_x11_clipboard();
  ClipboardPastes pastes(*clipboard, system_clock());
  auto ptys = platform::make_posix_pty_probe();
  TextRoutes routes(*list, *ptys);
  Keyboard keyboard(*list, *input, pastes, routes, system_clock());
  WindowActions actions(*list, keyboard, system_clock());
  ExeCache cache;
  WindowId window = 0;
  for (int i = 0; i < 600 && !window; ++i) {
    for (const auto& w : app_windows(*list, cache, false)) {
      if (path_stem_text(w.exe) == "chromium" && list->state(w.hwnd).exists) window = w.hwnd;
    }
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(window, 0u) << "no chromium window within 60 s";

  for (const char* action : {"right", "left", "restore"}) {
    ASSERT_TRUE(velq::testing::eventually([&] { return actions.bring_to_front(window); }));
    ASSERT_EQ(actions.window_action(window, "max", cache), std::nullopt);
    const Json listed = list_windows(*list);
    bool seen = false;
    for (const auto& entry : listed["windows"]) {
      if (entry["id"] != window) continue;
      seen = true;
      EXPECT_EQ(entry["zoomed"], true) << entry;
      EXPECT_EQ(entry["full"], false) << entry;
    }
    EXPECT_TRUE(seen) << listed;
    EXPECT_EQ(actions.window_action(window, action, cache), std::nullopt) << action;
    EXPECT_FALSE(velq::testing::in_full_screen_state(window)) << action;
  }
}

}  // namespace
}  // namespace velq::desktop
