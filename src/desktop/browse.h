// The `browse` tool: one driver command through a healthy driver server for the DevTools port a
// call names (reused, replaced or started), and the driver stop of the hands-free ports.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "desktop/node.h"

namespace velq::desktop {

// A `browse` call's arguments, read by type: a member of the wrong type counts as absent.
struct BrowseArgs {
  std::uint32_t port = 9333;  // DevTools port, 0 to 65535
  std::string driver;         // the script path as given
  std::string version = "unversioned";
  std::chrono::seconds timeout{120};  // 1 to 900
  std::string run_request;            // compact {"args": ..., "command": ...}
  std::vector<std::pair<std::string, std::string>> env;  // string members, by name
};
BrowseArgs read_browse_args(const Json& args);

// The DevTools ports whose drivers stop with a hands-free capture.
inline constexpr std::uint32_t kHandsFreeFirstPort = 9370;
inline constexpr std::uint32_t kHandsFreeLastPort = 9375;

// The process's driver registry and the tool over it. Thread: any; calls may overlap.
class BrowserDriver {
 public:
  BrowserDriver(NodeSetup& node, Clock& clock) : node_(node), clock_(clock) {}

  // Blocks; {"exitCode": 0, "ranMs", "stdout"} or {"error", "ranMs"}.
  Json run_driver_command(const Json& args);
  // Blocks; ends the registered servers of the hands-free ports and deletes their pid files.
  void stop_drivers_in_range();

 private:
  Result<std::string> attempt(const BrowseArgs& args, bool first);
  // Caller holds the port's lock. The token of a healthy server of the version, starting one.
  Result<std::string> ensure_server(const BrowseArgs& args, bool first);
  // The lock that keeps checks, starts and stops of one port in turn.
  std::shared_ptr<std::mutex> port_lock(std::uint16_t devtools_port);
  std::optional<std::string> known_version(std::uint16_t devtools_port);
  void set_version(std::uint16_t devtools_port, const std::string& version);

  NodeSetup& node_;
  Clock& clock_;
  // Held only to read or change the maps below, never across a network wait, a start or a
  // stop; taken after a port's lock, never held with pid_files_mutex_.
  std::mutex versions_mutex_;
  std::map<std::uint16_t, std::string> versions_;
  std::map<std::uint16_t, std::shared_ptr<std::mutex>> port_locks_;
  std::mutex pid_files_mutex_;
  std::map<std::uint16_t, std::filesystem::path> pid_files_;
};

}  // namespace velq::desktop
