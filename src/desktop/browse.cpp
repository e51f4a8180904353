#include "desktop/browse.h"

#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "desktop/driver_server.h"

namespace velq::desktop {
namespace {

constexpr std::uint32_t kDefaultPort = 9333;
constexpr std::uint32_t kLastDriverPort = 65535;

const Json* member(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

std::optional<std::string> read_token(const std::filesystem::path& file) {
  auto text = read_regular_file(file, 4096);
  if (!text) return std::nullopt;
  return std::string(trim_white(*text));
}

bool is_refused(const std::string& error) { return error.starts_with("refused: "); }

}  // namespace

BrowseArgs read_browse_args(const Json& args) {
  BrowseArgs out;
  if (const Json* port = member(args, "port"); port && port->is_number_integer()) {
    if (port->is_number_unsigned() ? port->get<std::uint64_t>() <= 65535
                                   : port->get<std::int64_t>() >= 0 &&
                                         port->get<std::int64_t>() <= 65535) {
      out.port = static_cast<std::uint32_t>(port->get<std::int64_t>());
    }
  }
  if (const Json* driver = member(args, "driver"); driver && driver->is_string()) {
    out.driver = driver->get<std::string>();
  }
  if (const Json* version = member(args, "version"); version && version->is_string()) {
    out.version = version->get<std::string>();
  }
  if (const Json* timeout = member(args, "timeout"); timeout && timeout->is_number_integer()) {
    if (timeout->is_number_unsigned() || timeout->get<std::int64_t>() >= 0) {
      const std::uint64_t seconds =
          timeout->is_number_unsigned() ? timeout->get<std::uint64_t>()
                                        : static_cast<std::uint64_t>(timeout->get<std::int64_t>());
      out.timeout = std::chrono::seconds(seconds == 0 ? 1 : seconds > 900 ? 900 : seconds);
    }
  }
  const Json* run_args = member(args, "args");
  const Json* command = member(args, "command");
  out.run_request = to_json_text(Json{{"args", run_args ? *run_args : Json(nullptr)},
                                      {"command", command ? *command : Json(nullptr)}});
  if (const Json* env = member(args, "env"); env && env->is_object()) {
    for (const auto& [name, value] : env->items()) {
      if (value.is_string()) out.env.emplace_back(name, value.get<std::string>());
    }
  }
  return out;
}

Json BrowserDriver::run_driver_command(const Json& call_args) {
  const SteadyTime started = clock_.steady_now();
  const BrowseArgs args = read_browse_args(call_args);
  auto answer = attempt(args, true);
  if (!answer && is_refused(answer.error())) answer = attempt(args, false);
  const auto ran_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady_now() - started).count();
  if (!answer) return Json{{"error", answer.error()}, {"ranMs", ran_ms}};
  return Json{{"exitCode", 0}, {"ranMs", ran_ms}, {"stdout", std::move(*answer)}};
}

Result<std::string> BrowserDriver::attempt(const BrowseArgs& args, bool first) {
  if (args.port + kDriverPortOffset > kLastDriverPort) {
    return unexpected("That port is out of range.");
  }
  const auto devtools_port = static_cast<std::uint16_t>(args.port);
  const auto driver_port = static_cast<std::uint16_t>(args.port + kDriverPortOffset);
  const DriverFiles files = driver_files(args.driver, driver_port);
  {
    std::lock_guard<std::mutex> hold(pid_files_mutex_);
    pid_files_[devtools_port] = files.pid;
  }
  std::string token;
  {
    // Other ports' checks and starts go on meanwhile; only this port's wait for this one.
    const auto lock = port_lock(devtools_port);
    std::lock_guard<std::mutex> hold(*lock);
    auto ready = ensure_server(args, first);
    if (!ready) return ready;
    token = std::move(*ready);
  }
  return driver_http(driver_port, token, "POST", "/run", args.run_request, args.timeout);
}

std::shared_ptr<std::mutex> BrowserDriver::port_lock(std::uint16_t devtools_port) {
  std::lock_guard<std::mutex> hold(versions_mutex_);
  auto& lock = port_locks_[devtools_port];
  if (!lock) lock = std::make_shared<std::mutex>();
  return lock;
}

std::optional<std::string> BrowserDriver::known_version(std::uint16_t devtools_port) {
  std::lock_guard<std::mutex> hold(versions_mutex_);
  const auto known = versions_.find(devtools_port);
  if (known == versions_.end()) return std::nullopt;
  return known->second;
}

void BrowserDriver::set_version(std::uint16_t devtools_port, const std::string& version) {
  std::lock_guard<std::mutex> hold(versions_mutex_);
  versions_[devtools_port] = version;
}

Result<std::string> BrowserDriver::ensure_server(const BrowseArgs& args, bool first) {
  const auto devtools_port = static_cast<std::uint16_t>(args.port);
  const auto driver_port = static_cast<std::uint16_t>(args.port + kDriverPortOffset);
  const DriverFiles files = driver_files(args.driver, driver_port);
  const auto known = known_version(devtools_port);
  const auto token = read_token(files.token);
  if (token) {
    if (first && known == args.version) return *token;
    if (driver_healthy(driver_port, *token, args.version)) {
      set_version(devtools_port, args.version);
      return *token;
    }
  }
  kill_driver_from_pid_file(files.pid, driver_port);
  const std::string fresh = make_driver_token();
  VELQ_RETURN_IF_ERROR(write_token_file(files.token, fresh));
  const auto node = node_.find_node();
  if (!node) {
    if (node_.can_set_up()) {
      return unexpected(
          "Velquor Ziduviz is setting up Node.js for the browser driver. Try again in a minute.");
    }
    return unexpected(
        "Velquor Ziduviz needs Node.js for the browser driver, and none is installed on this PC.");
  }
  DriverStart start{*node, args.driver, devtools_port, args.version, files, args.env};
  VELQ_RETURN_IF_ERROR(start_driver(start));
  const SteadyTime began = clock_.steady_now();
  for (;;) {
    const bool waited_enough = clock_.steady_now() - began >= std::chrono::seconds(8);
    if (driver_healthy(driver_port, fresh, args.version)) {
      set_version(devtools_port, args.version);
      return fresh;
    }
    if (waited_enough) return unexpected("The browser driver did not start.");
    clock_.sleep_for(std::chrono::milliseconds(60));
  }
}

void BrowserDriver::stop_drivers_in_range() {
  std::map<std::uint16_t, std::filesystem::path> taken;
  {
    std::lock_guard<std::mutex> hold(pid_files_mutex_);
    taken.swap(pid_files_);
  }
  for (const auto& [port, pid_file] : taken) {
    if (port < kHandsFreeFirstPort || port > kHandsFreeLastPort) continue;
    // Waits only for a check or start of this same port, each bounded by its time limits.
    const auto lock = port_lock(port);
    std::lock_guard<std::mutex> hold(*lock);
    kill_driver_from_pid_file(pid_file, static_cast<std::uint16_t>(port + kDriverPortOffset));
    std::error_code ignored;
    std::filesystem::remove(pid_file, ignored);
    std::lock_guard<std::mutex> versions(versions_mutex_);
    versions_.erase(port);
  }
}

}  // namespace velq::desktop
