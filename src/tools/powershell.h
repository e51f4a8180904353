// The `powershell` tool: scripts run in a pool of persistent PowerShell hosts that speak a line
// protocol, or once in a new PowerShell process when the call sets environment variables.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/json.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "tools/tool_context.h"

namespace velq::tools {

// The script every host runs: one request per input line (a token, a space, the base64 UTF-16LE
// request text), each in a fresh runspace, one framed answer line per request that repeats the
// request's token.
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

// Splits a host's output into lines (a line feed ends one, a carriage return before it is
// dropped) and hands on the answer text of each line that starts with the record separator,
// "VELQ" and a space: the token field, then the exit code, output and error fields. It holds no more of a line than an answer can use: of each base64 field the
// part that decodes to the first kOutputKept bytes, the rest only checked; other lines only
// checked. So endless output or one huge line keeps memory bounded, and the answer text decodes
// as the whole line would have after command_result's cut.
class HostAnswerReader {
 public:
  // False when the reader must end: a line that is not UTF-8, or `answer` gave false.
  bool feed(std::string_view bytes, const std::function<bool(std::string)>& answer);

 private:
  // One base64 field: its kept head, and past it the quad being read.
  struct Field {
    std::string kept;
    std::string quad;
    bool over = false;  // longer than what is kept
    bool bad = false;   // past the kept head: not strict base64
    void add(char c);
    std::string text() const;
  };
  void add(char c);
  bool end_line(const std::function<bool(std::string)>& answer);

  Utf8Checker utf8_;
  std::string head_;       // the line's first bytes, until they tell an answer from other text
  bool answer_ = false;    // the line starts with the answer mark
  bool cr_ = false;        // a carriage return that may end the line
  int field_ = 0;          // 0: token, 1: exit code, 2: output, 3: error
  std::string token_;
  bool token_over_ = false;
  std::string code_;
  bool code_over_ = false;
  Field fields_[2];
};

// The fields after the token of an answer text whose token is `token`; none for a frame that
// carries another token or none (console text).
std::optional<std::string> answer_for_token(std::string_view text, std::string_view token);

// Thread body of a host's reader: sends each answer text of a HostAnswerReader over `answers`
// (waiting while the bounded channel is full). Ends at end of stream, on a read error or on a
// line that is not UTF-8; once the receiver is gone it reads on to the end, keeping nothing.
void read_host_answers(platform::PipeEnd output, Channel<std::string>::Sender answers);

// The fields of an answer text: exit code (none when not a 32-bit decimal number), output and
// error bytes (empty when a field does not decode).
struct HostAnswer {
  std::optional<int> exit_code;
  std::string output;
  std::string error;
};
HostAnswer parse_host_answer(std::string_view text);

// One persistent host: owned by the call that uses it, or by the pool while idle. A host whose
// script left programs running is not used again.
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
