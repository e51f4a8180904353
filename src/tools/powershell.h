// The `powershell` tool: scripts run in a pool of persistent PowerShell hosts that speak a line
// protocol, or once in a new PowerShell process when the call sets environment variables.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/json.h"
#include "platform/process.h"
#include "tools/tool_context.h"

namespace velq::tools {

// The script every host runs: one base64 UTF-16LE request per input line, each in a fresh
// runspace, one framed answer line per request.
extern const std::string_view HOST_SCRIPT;

// The UTF-16LE bytes of a UTF-8 text (invalid sequences read as U+FFFD; code points above
// U+FFFF as surrogate pairs).
std::string utf16le_bytes(std::string_view text);

// base64 of utf16le_bytes: what -EncodedCommand and the host's requests carry.
std::string encode_powershell_command(std::string_view text);

// The request text for a host: "Set-Location -LiteralPath '<folder>'", a line feed, the
// script. Every single-quote character PowerShell knows (' and U+2018 to U+201B) is doubled in
// the folder, so none of them can end the quoted path.
std::string host_request_text(std::string_view folder, std::string_view script);

// Thread body of a host's reader: sends the rest of each line that starts with the record
// separator, "VELQ" and a space over `answers`; skips other lines. Ends at end of stream, on a
// read error, on a line that is not UTF-8, or when the receiver is gone.
void read_host_answers(platform::PipeEnd output, Channel<std::string>::Sender answers);

// The fields of an answer text: exit code (none when not a 32-bit decimal number), output and
// error bytes (empty when a field does not decode).
struct HostAnswer {
  std::optional<int> exit_code;
  std::string output;
  std::string error;
};
HostAnswer parse_host_answer(std::string_view text);

// One persistent host: owned by the call that uses it, or by the pool while idle.
struct PowerShellHost {
  platform::PipeEnd input;
  Channel<std::string>::Receiver answers;
  std::unique_ptr<platform::ChildProcess> process;
};

// Idle hosts, most recently returned last. Thread: any; the lock is held only to take or put
// back one host.
class PowerShellHosts {
 public:
  PowerShellHosts() = default;
  PowerShellHosts(const PowerShellHosts&) = delete;
  PowerShellHosts& operator=(const PowerShellHosts&) = delete;
  // Closes every idle host's input, so its loop ends, and waits up to a second for them.
  ~PowerShellHosts();

  std::optional<PowerShellHost> take();
  void put_back(PowerShellHost host);
  std::size_t idle_count();

 private:
  std::mutex mutex_;
  std::vector<PowerShellHost> idle_;
};

// Runs `powershell` calls. `programs`: the PowerShell programs to try, in order; the first one
// found on PATH (or given as a path that exists) is used, else the first name as it is, whose
// start then fails with the system's text.
class PowerShellTool {
 public:
  explicit PowerShellTool(std::vector<std::string> programs = {"pwsh", "powershell"});

  // The tool: a CommandResult object. Thread: any worker thread; calls run in parallel.
  Json run(ToolContext& ctx, const Json& args);

  PowerShellHosts& hosts() { return hosts_; }

 private:
  std::string program() const;
  std::optional<PowerShellHost> start_host(ToolContext& ctx);
  Json one_off(ToolContext& ctx, const std::string& script, const Json& env, int limit,
               SteadyTime started);

  std::vector<std::string> programs_;
  PowerShellHosts hosts_;
};

}  // namespace velq::tools
