#include "desktop/browse.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "desktop/driver_server.h"
#include "fakes/stepping_clock.h"
#include "fakes/fake_http_client.h"
#include "fakes/temp_dir.h"
#include "loopback_server.h"
#include "platform/process.h"

#ifndef VELQ_STAND_IN_DRIVER
#error "VELQ_STAND_IN_DRIVER names the stand-in driver script"
#endif

namespace velq::desktop {
namespace {

using NoHttp = fakes::FakeHttpClient;

TEST(BrowseArgs, ReadByTypeWithDefaultsAndLimits) {
  struct PortCase {
    Json port;
    std::uint32_t read;
  };
  const PortCase kPorts[] = {{nullptr, 9333}, {64535, 64535}, {64536, 64536}, {65536, 9333},
                             {-1, 9333},      {9400.5, 9333}, {9400.0, 9333}, {"9400", 9333},
                             {0, 0}};
  for (const auto& c : kPorts) {
    Json args = Json::object();
    if (!c.port.is_null()) args["port"] = c.port;
    EXPECT_EQ(read_browse_args(args).port, c.read) << c.port;
  }
  struct TimeoutCase {
    Json timeout;
    long seconds;
  };
  const TimeoutCase kTimeouts[] = {{nullptr, 120}, {0, 1}, {5000, 900}, {-5, 120}, {"30", 120},
                                   {30, 30}, {2.5, 120}};
  for (const auto& c : kTimeouts) {
    Json args = Json::object();
    if (!c.timeout.is_null()) args["timeout"] = c.timeout;
    EXPECT_EQ(read_browse_args(args).timeout.count(), c.seconds) << c.timeout;
  }
  const BrowseArgs read = read_browse_args(Json::parse(
      R"({"driver":"/d/driver.mjs","version":"2","command":"go","args":{"b":[1, 2]},
          "env":{"Z":"1","A":"x","N":5}})"));
  EXPECT_EQ(read.driver, "/d/driver.mjs");
  EXPECT_EQ(read.version, "2");
  EXPECT_EQ(read.run_request, R"({"args":{"b":[1,2]},"command":"go"})");
  EXPECT_EQ(read.env, (std::vector<std::pair<std::string, std::string>>{{"A", "x"}, {"Z", "1"}}));
  const BrowseArgs defaults = read_browse_args(Json::parse(R"({"driver":5,"version":[],"env":"x"})"));
  EXPECT_EQ(defaults.driver, "");
  EXPECT_EQ(defaults.version, "unversioned");
  EXPECT_EQ(defaults.run_request, R"({"args":null,"command":null})");
  EXPECT_TRUE(defaults.env.empty());
}

// The stand-in driver script copied into a folder of its own, with node from PATH.
struct DriverRig {
  fakes::TempDir dir;
  NoHttp http;
  std::string path_variable = "/usr/bin:/usr/local/bin";
  NodeSetup node{http, NodeSetupConfig{"", "", "/usr/bin/tar",
                                       [this] { return std::optional<std::string>(path_variable); },
                                       [this] { return dir / "private/node"; }, nullptr}};
  std::string script = (dir / "driver.mjs").string();

  DriverRig() {
    std::filesystem::copy_file(VELQ_STAND_IN_DRIVER, script);
    // The stand-in imports ws from the stand-ins' own packages.
    std::filesystem::create_directory_symlink(
        std::filesystem::path(VELQ_STAND_IN_DRIVER).parent_path().parent_path() / "node_modules",
        dir / "node_modules");
  }
  ~DriverRig() {
    // End every server this rig started.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("serve-") || !name.ends_with(".pid")) continue;
      const auto port = std::stoi(name.substr(6));
      kill_driver_from_pid_file(entry.path(), static_cast<std::uint16_t>(port));
    }
  }
  Json call(BrowserDriver& driver, std::uint32_t port, Json more = Json::object()) {
    more["port"] = port;
    more["driver"] = script;
    if (!more.contains("version")) more["version"] = "1.0";
    return driver.run_driver_command(more);
  }
  std::string token(std::uint32_t port) {
    std::ifstream in(dir / ("serve-" + std::to_string(port + 1000) + ".token"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// A DevTools port whose driver port is free.
std::uint32_t free_devtools_port() {
  for (;;) {
    const std::uint32_t port = fakes::unused_port();
    if (port > 1000) return port - 1000;
  }
}

Json stdout_json(const Json& answer) {
  if (!answer.contains("stdout")) return answer;
  return Json::parse(answer["stdout"].get<std::string>());
}

TEST(BrowserDriver, StartsReusesAndReplacesTheServer) {
  DriverRig rig;
  BrowserDriver driver(rig.node, system_clock());
  const auto port = free_devtools_port();

  const Json first = rig.call(driver, port, {{"command", "stats"}});
  ASSERT_EQ(first["exitCode"], 0) << first;
  EXPECT_TRUE(first["ranMs"].is_number_integer());
  const Json stats = stdout_json(first);
  EXPECT_GE(stats["health"].get<int>(), 1);
  const std::string token = rig.token(port);
  EXPECT_EQ(token.size(), 32u);
  struct stat info{};
  ::stat((rig.dir / ("serve-" + std::to_string(port + 1000) + ".token")).c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Known and of this version: no health check before the run.
  const Json second = stdout_json(rig.call(driver, port, {{"command", "stats"}}));
  EXPECT_EQ(second["health"], stats["health"]);
  EXPECT_EQ(second["pid"], stats["pid"]);
  EXPECT_EQ(stdout_json(rig.call(driver, port, {{"command", "env"}})),
            (Json{{"CDP_PORT", std::to_string(port)}, {"STANDIN_EXTRA", nullptr}}));

  // Ended from outside: the run is refused, the retry checks, restarts and runs.
  ASSERT_TRUE(platform::kill_process_if(stats["pid"].get<int>(),
                                        [](const auto&) { return true; },
                                        std::chrono::seconds(1)));
  const Json restarted = rig.call(driver, port, {{"command", "stats"}});
  ASSERT_EQ(restarted["exitCode"], 0) << restarted;
  EXPECT_NE(stdout_json(restarted)["pid"], stats["pid"]);
  const std::string second_token = rig.token(port);
  EXPECT_NE(second_token, token);

  // Another version: the old server ends, a new one with a new token answers.
  const int old_pid = stdout_json(restarted)["pid"].get<int>();
  const Json other = rig.call(driver, port,
                              {{"command", "env"}, {"version", "2.0"},
                               {"env", {{"STANDIN_EXTRA", "yes"}, {"NUMBER", 5}}}});
  ASSERT_EQ(other["exitCode"], 0) << other;
  EXPECT_EQ(stdout_json(other)["STANDIN_EXTRA"], "yes");
  EXPECT_TRUE(platform::process_arguments(old_pid).empty());
  EXPECT_NE(rig.token(port), second_token);

  // The driver's own error status is still an answer.
  const Json failed = rig.call(driver, port, {{"command", "fail"}, {"version", "2.0"}});
  EXPECT_EQ(failed, (Json{{"exitCode", 0}, {"ranMs", failed["ranMs"]}, {"stdout", R"({"error":"bad"})"}}));
  const Json closed = rig.call(driver, port, {{"command", "close"}, {"version", "2.0"}});
  EXPECT_EQ(closed["error"], "The driver answered nothing.");
  const Json stalled =
      rig.call(driver, port, {{"command", "stall"}, {"version", "2.0"}, {"timeout", 1}});
  EXPECT_EQ(stalled["error"], "Resource temporarily unavailable (os error 11)");
}

TEST(BrowserDriver, StopEndsOnlyTheHandsFreePortsDrivers) {
  DriverRig rig;
  BrowserDriver driver(rig.node, system_clock());
  const Json kept = rig.call(driver, 9333, {{"command", "stats"}});
  const Json ended = rig.call(driver, 9371, {{"command", "stats"}});
  ASSERT_EQ(kept["exitCode"], 0) << kept;
  ASSERT_EQ(ended["exitCode"], 0) << ended;
  const int kept_pid = stdout_json(kept)["pid"].get<int>();
  const int ended_pid = stdout_json(ended)["pid"].get<int>();

  driver.stop_drivers_in_range();
  EXPECT_TRUE(platform::process_arguments(ended_pid).empty());
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "serve-10371.pid"));
  EXPECT_FALSE(platform::process_arguments(kept_pid).empty());
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "serve-10333.pid"));

  // The next call for 9371 checks health again and starts a server.
  const Json again = stdout_json(rig.call(driver, 9371, {{"command", "stats"}}));
  EXPECT_NE(again["pid"], ended_pid);
}

TEST(BrowserDriver, ASlowPortHoldsUpNoOtherPortNorTheStop) {
  DriverRig rig;
  std::atomic<bool> with_node{true};
  NodeSetup node(rig.http, NodeSetupConfig{"", "", "/usr/bin/tar",
                                           [&] {
                                             return std::optional<std::string>(
                                                 with_node ? "/usr/bin:/usr/local/bin" : "");
                                           },
                                           [&] { return rig.dir / "private/node"; }, nullptr});
  BrowserDriver driver(node, system_clock());
  const auto fast = free_devtools_port();
  ASSERT_EQ(rig.call(driver, fast, {{"command", "stats"}})["exitCode"], 0);
  with_node = false;

  // The other port's server sends a byte every 1.5 s: its health check lasts its whole limit.
  fakes::LoopbackServer trickling(fakes::LoopbackServer::Mode::kTrickle, "HTTP/1.1 200 OK\r\n");
  const std::uint32_t slow = trickling.port() - 1000u;
  rig.dir.write("serve-" + std::to_string(trickling.port()) + ".token", "t");
  Json slow_answer;
  std::thread slow_call([&] { slow_answer = rig.call(driver, slow, {{"command", "stats"}}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto started = std::chrono::steady_clock::now();
  const Json fast_answer = rig.call(driver, fast, {{"command", "stats"}});
  EXPECT_EQ(fast_answer["exitCode"], 0) << fast_answer;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  started = std::chrono::steady_clock::now();
  driver.stop_drivers_in_range();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));

  slow_call.join();
  EXPECT_EQ(slow_answer["error"],
            "Velquor Ziduviz needs Node.js for the browser driver, and none is installed on this "
            "PC.");
  EXPECT_LT(slow_answer["ranMs"].get<long>(), 5000) << "the health check has a whole limit";
}

TEST(BrowserDriver, FailuresBeforeTheRun) {
  DriverRig rig;
  const auto port = free_devtools_port();
  {
    BrowserDriver driver(rig.node, system_clock());
    EXPECT_EQ(rig.call(driver, 64536)["error"], "That port is out of range.");
    Json args{{"port", port}, {"driver", (rig.dir / "missing/driver.mjs").string()}};
    EXPECT_EQ(driver.run_driver_command(args)["error"], "No such file or directory (os error 2)");
  }
  {
    rig.path_variable = "";
    BrowserDriver driver(rig.node, system_clock());
    EXPECT_EQ(rig.call(driver, port)["error"],
              "Velquor Ziduviz needs Node.js for the browser driver, and none is installed on this "
              "PC.");
    NodeSetup setting_up(rig.http, NodeSetupConfig{"", std::string(64, 'a'), "/usr/bin/tar",
                                                   [] { return std::optional<std::string>(""); },
                                                   [&] { return rig.dir / "private/node"; },
                                                   [](std::function<void()>) {}});
    BrowserDriver waiting(setting_up, system_clock());
    EXPECT_EQ(rig.call(waiting, port)["error"],
              "Velquor Ziduviz is setting up Node.js for the browser driver. Try again in a "
              "minute.");
    rig.path_variable = "/usr/bin:/usr/local/bin";
  }
  {
    // A script that never serves: 8 s of polls on a clock that moves with each pause.
    fakes::SteppingClock clock;
    BrowserDriver driver(rig.node, clock);
    rig.dir.write("idle.mjs", "setTimeout(() => {}, 3000);\n");
    Json args{{"port", port}, {"driver", (rig.dir / "idle.mjs").string()}};
    const Json answer = driver.run_driver_command(args);
    EXPECT_EQ(answer["error"], "The browser driver did not start.");
    EXPECT_GE(answer["ranMs"].get<long>(), 8000);
  }
}

}  // namespace
}  // namespace velq::desktop
