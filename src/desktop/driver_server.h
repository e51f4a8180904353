// The local browser-driver server that a driver script runs under Node.js: its port and files,
// the token, the raw HTTP/1.1 exchange, the health check, the start and the end through its pid
// file. No state of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/loopback_exchange.h"
#include "platform/process.h"

namespace velq::desktop {

// The server of DevTools port P listens on 127.0.0.1:P+1000.
inline constexpr std::uint32_t kDriverPortOffset = 1000;

// "serve-<driver port>.token" and ".pid" beside the script (the current folder when the script
// path has no folder).
struct DriverFiles {
  std::filesystem::path token;
  std::filesystem::path pid;
};
DriverFiles driver_files(const std::filesystem::path& script, std::uint16_t driver_port);

// 32 lowercase hex digits: two random 64-bit values of 16 digits each.
std::string make_driver_token();

// Writes the token whole (created or truncated), readable by the owner alone; the OS error text.
// The folder is not created.
Result<void> write_token_file(const std::filesystem::path& file, std::string_view token);

// The request's exact bytes.
std::string driver_request(std::string_view method, std::string_view path, std::string_view token,
                           std::string_view body);

// Any thread; blocks. One exchange with the server: the answer's body (the UTF-8-decoded text
// after the first blank line). Errors: "refused: {}" when nothing accepted the connection within
// 400 ms, "the listener belongs to another user" (nothing sent: the token is not theirs), the
// send or receive failure's text, "The driver answered nothing.", "answer too large" past
// `max_answer` bytes. The receive time-out bounds each wait for data and the whole exchange
// alike; 0 sets none.
Result<std::string> driver_http(std::uint16_t driver_port, std::string_view token,
                                std::string_view method, std::string_view path,
                                std::string_view body, std::chrono::seconds receive_timeout,
                                std::size_t max_answer = platform::ExchangeLimits().max_answer);

// Whether a /health body is a JSON object whose `version` is the string `version`.
bool is_healthy_answer(std::string_view body, std::string_view version);
// GET /health within 2 s per wait for data.
bool driver_healthy(std::uint16_t driver_port, std::string_view token, std::string_view version);

// Ends the server that the pid file names, when that id (decimal, above 1, not this process)
// still belongs to a process started with "--serve <driver port>" and "--pid-file <pid_file>";
// waits up to 1 s for it to be gone. Anything else is left alone. True when it was signalled.
bool kill_driver_from_pid_file(const std::filesystem::path& pid_file, std::uint16_t driver_port);

struct DriverStart {
  std::filesystem::path node;
  std::string script;  // as the caller gave it
  std::uint16_t devtools_port = 0;
  std::string version;
  DriverFiles files;
  std::vector<std::pair<std::string, std::string>> env;  // extra variables, in order
};

// The server's process: the command line, CDP_PORT (an extra named so in any ASCII case gives
// its value instead), streams on the null device, a session of its own.
platform::ProcessSpec driver_start_spec(const DriverStart& start);

// Starts the server without waiting for it to answer; it outlives the application.
// "Node.js could not start the browser driver: {}" on failure.
Result<void> start_driver(const DriverStart& start);

}  // namespace velq::desktop
