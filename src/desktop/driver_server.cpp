#include "desktop/driver_server.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "base/files.h"
#include "base/json.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/loopback_exchange.h"

namespace velq::desktop {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A decimal process id above 1, nothing else.
std::optional<int> read_pid(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int pid = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 1) return std::nullopt;
  return pid;
}

bool has_option(const std::vector<std::string>& args, std::string_view name,
                std::string_view value) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name && args[i + 1] == value) return true;
  }
  return false;
}

}  // namespace

DriverFiles driver_files(const std::filesystem::path& script, std::uint16_t driver_port) {
  const std::filesystem::path folder = script.parent_path();
  const std::string stem = "serve-" + std::to_string(driver_port);
  return DriverFiles{folder / (stem + ".token"), folder / (stem + ".pid")};
}

std::string make_driver_token() {
  std::uint64_t halves[2];
  randombytes_buf(halves, sizeof halves);
  char text[33];
  std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, halves[0], halves[1]);
  return text;
}

Result<void> write_token_file(const std::filesystem::path& file, std::string_view token) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(last_os_error());
  // A link planted in its place is not followed. An older file keeps its mode through O_TRUNC:
  // the token is for the owner alone.
  Result<void> done;
  if (::fchmod(fd, 0600) != 0) done = unexpected(last_os_error());
  if (done) done = write_all(fd, token);
  ::close(fd);
  return done;
}

std::string driver_request(std::string_view method, std::string_view path, std::string_view token,
                           std::string_view body) {
  std::string out;
  out.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  out.append("x-velq-driver: ").append(token).append("\r\n");
  out.append("Content-Type: application/json\r\nContent-Length: ");
  out.append(std::to_string(body.size())).append("\r\nConnection: close\r\n\r\n").append(body);
  return out;
}

Result<std::string> driver_http(std::uint16_t driver_port, std::string_view token,
                                std::string_view method, std::string_view path,
                                std::string_view body, std::chrono::seconds receive_timeout,
                                std::size_t max_answer) {
  platform::ExchangeLimits limits;
  limits.max_answer = max_answer;
  limits.receive = receive_timeout;
  limits.total = receive_timeout;  // a server that trickles its bytes is held to it too
  limits.same_user_only = true;    // the token is for our own server alone
  auto answer = platform::loopback_exchange(driver_port,
                                            driver_request(method, path, token, body), limits);
  if (!answer) {
    const auto& failure = answer.error();
    return unexpected(failure.connecting ? "refused: " + failure.text : failure.text);
  }
  std::string text = utf8_lossy(*answer);
  const auto blank = text.find("\r\n\r\n");
  if (blank == std::string::npos) return unexpected("The driver answered nothing.");
  return text.substr(blank + 4);
}

bool is_healthy_answer(std::string_view body, std::string_view version) {
  auto doc = parse_json(body);
  if (!doc || !doc->value.is_object()) return false;
  auto found = doc->value.find("version");
  return found != doc->value.end() && found->is_string() &&
         found->get_ref<const std::string&>() == version;
}

bool driver_healthy(std::uint16_t driver_port, std::string_view token, std::string_view version) {
  auto body = driver_http(driver_port, token, "GET", "/health", "", std::chrono::seconds(2));
  return body && is_healthy_answer(*body, version);
}

bool kill_driver_from_pid_file(const std::filesystem::path& pid_file, std::uint16_t driver_port) {
  auto text = read_regular_file(pid_file, 64);
  if (!text || !is_valid_utf8(*text)) return false;
  const auto pid = read_pid(trim_white(*text));
  if (!pid || *pid == ::getpid()) return false;
  const std::string port = std::to_string(driver_port);
  const std::string file = pid_file.string();
  return platform::kill_process_if(
      *pid,
      [&](const std::vector<std::string>& args) {
        return has_option(args, "--serve", port) && has_option(args, "--pid-file", file);
      },
      std::chrono::seconds(1));
}

platform::ProcessSpec driver_start_spec(const DriverStart& start) {
  platform::ProcessSpec spec;
  spec.program = start.node.string();
  spec.args = {start.script,
               "--serve",
               std::to_string(start.devtools_port + kDriverPortOffset),
               "--host",
               "127.0.0.1",
               "--version",
               start.version,
               "--token-file",
               start.files.token.string(),
               "--pid-file",
               start.files.pid.string()};
  platform::set_env(spec, "CDP_PORT", std::to_string(start.devtools_port));
  for (const auto& [name, value] : start.env) {
    platform::set_env(spec, ascii_iequals(name, "CDP_PORT") ? "CDP_PORT" : name, value);
  }
  spec.stdin_mode = platform::StreamMode::kNull;
  spec.stdout_mode = platform::StreamMode::kNull;
  spec.stderr_mode = platform::StreamMode::kNull;
  spec.new_session = true;
  return spec;
}

Result<void> start_driver(const DriverStart& start) {
  // Dropping the child leaves it running; a waiter thread reaps it should it end while we run.
  auto child = platform::spawn(driver_start_spec(start));
  if (!child) return unexpected("Node.js could not start the browser driver: " + child.error());
  return {};
}

}  // namespace velq::desktop
