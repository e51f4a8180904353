#include "tools/powershell.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/hex.h"
#include "base/utf8.h"
#include "tools/base64_strict.h"
#include "tools/run.h"
#include "tools/screenshot_base64.h"
#include "tools/workspace.h"

namespace velq::tools {
namespace {

constexpr std::size_t kReadChunk = 8192;
constexpr std::string_view kAnswerMark = "\x1eVELQ ";
// Of an answer's base64 field, the symbols that decode to at least kOutputKept bytes.
constexpr std::size_t kBase64Kept = (kOutputKept + 2) / 3 * 4;
// Of its exit-code field (leading zeros dropped), more than any 32-bit number needs.
constexpr std::size_t kCodeKept = 12;
// Of its token field, more than a request's token has.
constexpr std::size_t kTokenKept = 64;
// Answer texts a host's reader may queue before it waits for the caller to take them.
constexpr std::size_t kQueuedAnswers = 4;

// The runspace's apartment is set only where PowerShell has apartments (Windows PowerShell,
// where $IsWindows is not defined, and pwsh on Windows).
constexpr std::string_view kHostScript = R"PS(
[Console]::InputEncoding = [Text.Encoding]::UTF8
$utf8 = [Text.Encoding]::UTF8
while ($null -ne ($line = [Console]::In.ReadLine())) {
  $id, $req = $line.Split([char[]]' ', 2)
  $rs = [RunspaceFactory]::CreateRunspace(); if ($IsWindows -ne $false) { $rs.ApartmentState = 'STA' }; $rs.ThreadOptions = 'ReuseThread'; $rs.Open()
  $ps = [PowerShell]::Create(); $ps.Runspace = $rs
  [void]$ps.AddScript([Text.Encoding]::Unicode.GetString([Convert]::FromBase64String($req)))
  $out = ''; $err = ''; $code = 0
  try { $out = ($ps.Invoke() | Out-String) } catch { $e = $_.Exception; if ($e.InnerException) { $e = $e.InnerException }; $err = $e.Message; $code = 1 }
  if ($ps.Streams.Error.Count -gt 0) { $err += ($ps.Streams.Error | Out-String); $code = 1 }
  $ps.Dispose(); $rs.Dispose()
  [Console]::Out.WriteLine([string][char]30 + "VELQ $id $code " + [Convert]::ToBase64String($utf8.GetBytes($out)) + ' ' + [Convert]::ToBase64String($utf8.GetBytes($err)))
}
)PS";

const std::vector<std::string>& fixed_arguments() {
  static const std::vector<std::string> kArgs = {"-NoProfile", "-NonInteractive",
                                                 "-ExecutionPolicy", "Bypass", "-EncodedCommand"};
  return kArgs;
}

// Next code point of valid UTF-8 at `i`, advancing `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    i += 1;
    return lead;
  }
  int extra = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : 1;
  char32_t cp = lead & (0x3f >> extra);
  for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (byte(i + k) & 0x3f);
  i += 1 + extra;
  return cp;
}

// A decimal number with an optional sign that fits 32 bits.
std::optional<int> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > (std::int64_t{1} << 31)) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int>(value);
}

bool is_single_quote(char32_t cp) { return cp == U'\'' || (cp >= 0x2018 && cp <= 0x201b); }

bool executable(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

void end_host(PowerShellHost& host) {
  if (host.process) host.process->kill_tree();
}

// A host whose script left programs running: they may still write into its stream, so it
// serves no other call. Its input closes, so its loop ends; its reader drains what they write.
void retire_host(PowerShellHost& host) { host.input.close(); }

}  // namespace

const std::string_view HOST_SCRIPT = kHostScript;

std::string utf16le_bytes(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size() * 2);
  auto unit = [&](char32_t u) {
    out += static_cast<char>(u & 0xff);
    out += static_cast<char>((u >> 8) & 0xff);
  };
  for (std::size_t i = 0; i < valid.size();) {
    char32_t cp = next_code_point(valid, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xd800 + (cp >> 10));
      unit(0xdc00 + (cp & 0x3ff));
    } else {
      unit(cp);
    }
  }
  return out;
}

std::string encode_powershell_command(std::string_view text) {
  return base64_encode(utf16le_bytes(text));
}

std::string host_request_text(std::string_view folder, std::string_view script) {
  const std::string valid = utf8_lossy(folder);
  std::string quoted;
  for (std::size_t i = 0; i < valid.size();) {
    std::size_t start = i;
    char32_t cp = next_code_point(valid, i);
    std::string_view ch(valid.data() + start, i - start);
    quoted += ch;
    if (is_single_quote(cp)) quoted += ch;
  }
  std::string text = "Set-Location -LiteralPath '" + quoted + "'\n";
  text += script;
  return text;
}

void HostAnswerReader::Field::add(char c) {
  if (kept.size() < kBase64Kept) {
    kept += c;
    return;
  }
  if (!over) {
    // The kept head is whole quads that are not the last one: padding there is misplaced.
    over = true;
    bad = kept.find('=') != std::string::npos;
  }
  if (quad.size() == 4) {
    bad = bad || quad.find('=') != std::string::npos || !decode_base64_strict(quad);
    quad.clear();
  }
  quad += c;
}

std::string HostAnswerReader::Field::text() const {
  if (!over) return kept;
  // The whole field decodes when its kept head holds symbols only and the rest, itself whole
  // quads, decodes; the head then decodes to more than the answer keeps.
  if (bad || quad.size() != 4 || !decode_base64_strict(quad)) return "!";
  return kept;
}

void HostAnswerReader::add(char c) {
  utf8_.feed(static_cast<unsigned char>(c));
  if (!answer_) {
    if (head_.size() < kAnswerMark.size()) {
      head_ += c;
      answer_ = head_ == kAnswerMark;
    }
    return;
  }
  if (field_ < 3 && c == ' ') {
    ++field_;
  } else if (field_ == 0) {
    if (token_.size() < kTokenKept) {
      token_ += c;
    } else {
      token_over_ = true;
    }
  } else if (field_ > 1) {
    fields_[field_ - 2].add(c);
  } else if ((code_ == "0" || code_ == "+0" || code_ == "-0") && c >= '0' && c <= '9') {
    code_.back() = c;  // a leading zero changes no number
  } else if (code_.size() < kCodeKept) {
    code_ += c;
  } else {
    code_over_ = true;
  }
}

bool HostAnswerReader::end_line(const std::function<bool(std::string)>& answer) {
  if (!utf8_.complete()) return false;
  bool keep_going = true;
  if (answer_) {
    // A token longer than any we make matches no request.
    std::string text = token_over_ ? std::string("!") : token_;
    if (field_ > 0) text += ' ' + (code_over_ ? std::string("x") : code_);
    for (int k = 0; k + 1 < field_; ++k) text += ' ' + fields_[k].text();
    keep_going = answer(std::move(text));
  }
  *this = HostAnswerReader();
  return keep_going;
}

bool HostAnswerReader::feed(std::string_view bytes,
                            const std::function<bool(std::string)>& answer) {
  for (char c : bytes) {
    if (cr_) {
      cr_ = false;
      if (c == '\n') {
        if (!end_line(answer)) return false;
        continue;
      }
      add('\r');
    }
    if (c == '\n') {
      if (!end_line(answer)) return false;
    } else if (c == '\r') {
      cr_ = true;
    } else {
      add(c);
    }
  }
  return true;
}

std::optional<std::string> answer_for_token(std::string_view text, std::string_view token) {
  if (token.empty() || text.size() < token.size() || text.substr(0, token.size()) != token) {
    return std::nullopt;
  }
  text.remove_prefix(token.size());
  if (text.empty()) return std::string();
  if (text.front() != ' ') return std::nullopt;
  return std::string(text.substr(1));
}

void read_host_answers(platform::PipeEnd output, Channel<std::string>::Sender answers) {
  char chunk[kReadChunk];
  HostAnswerReader reader;
  // Once the call side is gone the stream is still read to its end, so programs a script left
  // behind are never stopped by a closed pipe.
  bool receiving = true;
  const std::function<bool(std::string)> send = [&](std::string text) {
    if (receiving) receiving = answers.send(std::move(text));
    return true;
  };
  for (;;) {
    auto n = output.read_some(chunk, sizeof chunk);
    if (!n || *n == 0) return;
    if (!reader.feed(std::string_view(chunk, *n), send)) return;
  }
}

HostAnswer parse_host_answer(std::string_view text) {
  std::string_view fields[3];
  for (int k = 0; k < 3 && !text.empty(); ++k) {
    auto space = text.find(' ');
    if (k == 2 || space == std::string_view::npos) {
      fields[k] = text;
      break;
    }
    fields[k] = text.substr(0, space);
    text.remove_prefix(space + 1);
  }
  HostAnswer answer;
  answer.exit_code = parse_i32(fields[0]);
  auto decoded = [](std::string_view field) {
    auto bytes = decode_base64_strict(field);
    return bytes ? std::move(*bytes) : std::string();
  };
  answer.output = decoded(fields[1]);
  answer.error = decoded(fields[2]);
  return answer;
}

PowerShellHosts::~PowerShellHosts() {
  for (auto& host : idle_) host.input.close();
  const SteadyTime deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (auto& host : idle_) (void)host.process->wait_until(deadline);
}

std::optional<PowerShellHost> PowerShellHosts::take() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (idle_.empty()) return std::nullopt;
  PowerShellHost host = std::move(idle_.back());
  idle_.pop_back();
  return host;
}

void PowerShellHosts::put_back(PowerShellHost host) {
  std::lock_guard<std::mutex> hold(mutex_);
  idle_.push_back(std::move(host));
}

std::size_t PowerShellHosts::idle_count() {
  std::lock_guard<std::mutex> hold(mutex_);
  return idle_.size();
}

PowerShellTool::PowerShellTool(std::vector<std::string> programs)
    : programs_(std::move(programs)) {}

std::string PowerShellTool::program() const {
  const char* path = std::getenv("PATH");
  for (const auto& name : programs_) {
    if (name.find('/') != std::string::npos) {
      if (executable(name)) return name;
      continue;
    }
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
      auto colon = dirs.find(':');
      std::string_view dir = dirs.substr(0, colon);
      dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
      auto candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / name;
      if (executable(candidate)) return candidate.string();
    }
  }
  return programs_.empty() ? std::string("pwsh") : programs_.front();
}

std::optional<PowerShellHost> PowerShellTool::start_host(ToolContext& ctx) {
  platform::ProcessSpec spec;
  spec.program = program();
  spec.args = fixed_arguments();
  spec.args.push_back(encode_powershell_command(HOST_SCRIPT));
  spec.folder = workspace_folder(ctx);
  spec.stdin_mode = platform::StreamMode::kPipe;
  spec.stdout_mode = platform::StreamMode::kPipe;
  spec.stderr_mode = platform::StreamMode::kNull;
  spec.contained = true;
  auto spawned = platform::spawn(spec);
  if (!spawned) return std::nullopt;
  PowerShellHost host;
  host.process = std::move(*spawned);
  host.input = host.process->take_stdin();
  auto [sender, receiver] = Channel<std::string>::make(kQueuedAnswers);
  host.answers = std::move(receiver);
  try {
    std::thread(read_host_answers, host.process->take_stdout(), std::move(sender)).detach();
  } catch (...) {
    end_host(host);
    throw;
  }
  return host;
}

Json PowerShellTool::one_off(ToolContext& ctx, const std::string& script, const Json& env,
                             int limit, SteadyTime started) {
  platform::ProcessSpec spec;
  spec.program = program();
  spec.args = fixed_arguments();
  spec.args.push_back(encode_powershell_command(script));
  spec.folder = workspace_folder(ctx);
  spec.env = {{"CHERE_INVOKING", "1"}};
  spec.contained = true;
  return command_result(started, limit,
                        run_with_timeout(std::move(spec), std::string(), env, limit));
}

Json PowerShellTool::run(ToolContext& ctx, const Json& args) {
  auto member = [&](const char* key) -> const Json* {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
  };
  const Json* script_value = member("script");
  const std::string script = expand_workspace_alias(
      ctx, script_value && script_value->is_string() ? script_value->get<std::string>() : "");
  const int limit = read_time_limit(member("timeout"));
  const SteadyTime started = std::chrono::steady_clock::now();
  const Json* env = member("env");
  if (env && env->is_object() && !env->empty()) return one_off(ctx, script, *env, limit, started);

  std::optional<PowerShellHost> host = hosts_.take();
  if (!host) host = start_host(ctx);
  if (!host) return one_off(ctx, script, Json(), limit, started);

  // Frames an earlier script left queued are console text to every later call.
  while (host->answers.try_recv()) {
  }
  const std::string token = random_token();  // what the answer frame must repeat
  const std::string folder = workspace_folder(ctx).string();
  const std::string line =
      token + " " + encode_powershell_command(host_request_text(folder, script)) + "\n";
  if (!host->input.write_all(line)) {
    end_host(*host);
    return one_off(ctx, script, Json(), limit, started);
  }
  const SteadyTime deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  std::optional<std::string> answer;
  for (auto now = std::chrono::steady_clock::now(); !answer && now < deadline;
       now = std::chrono::steady_clock::now()) {
    auto text = host->answers.recv_for(deadline - now);
    if (!text) break;
    answer = answer_for_token(*text, token);  // a frame without the token is console text
  }
  if (answer) {
    HostAnswer parsed = parse_host_answer(*answer);
    if (host->process->descendants_alive()) {
      retire_host(*host);
    } else {
      hosts_.put_back(std::move(*host));
    }
    RunOutput output;
    output.exit_code = parsed.exit_code;
    output.stdout_text = std::move(parsed.output);
    output.stderr_text = std::move(parsed.error);
    return command_result(started, limit, output);
  }
  // Either way the host is ended with everything it started, so a script's own programs do not
  // outlive it and a late answer is never read by another call.
  const bool reader_gone = host->answers.senders_gone();
  end_host(*host);
  if (reader_gone) {
    return command_result(started, limit,
                          unexpected("PowerShell on this PC stopped while it ran that."));
  }
  RunOutput stopped;
  stopped.stopped = true;
  return command_result(started, limit, stopped);
}

}  // namespace velq::tools
