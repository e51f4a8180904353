// Debian's chromium driven through the stand-in driver server.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/clock.h"
#include "desktop/browse.h"
#include "desktop/chromium.h"
#include "desktop/driver_server.h"
#include "fakes/fake_http_client.h"
#include "fakes/temp_dir.h"
#include "platform/process.h"

namespace velq::desktop {
namespace {

// A chromium with a profile of its own and a DevTools port of its choosing; ended at the end.
class Chromium {
 public:
  explicit Chromium(bool headless) {
    platform::ProcessSpec spec{"chromium",
                               {"--no-sandbox", "--password-store=basic", "--no-first-run",
                                "--remote-debugging-port=0",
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

}  // namespace
}  // namespace velq::desktop
