#include "tools/coding_agent.h"

#include <chrono>
#include <fstream>
#include <system_error>

#include "base/files.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "tools/run.h"
#include "tools/workspace.h"

namespace velq::tools {
namespace {

namespace fs = std::filesystem;

constexpr char kRecordSeparator = '\x1e';
constexpr std::size_t kPollLines = 200;
constexpr std::size_t kErrorStart = 600;
constexpr auto kRunFileAge = std::chrono::milliseconds(86'400'000);

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex_or_dash(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

template <class Keep>
std::string kept(std::string_view text, Keep keep) {
  std::string out;
  for (char c : text) {
    if (keep(c)) out += c;
  }
  return out;
}

// A member of an args object; null when absent.
Json member(const Json& args, const char* key) {
  return args.is_object() ? args.value(key, Json()) : Json();
}

std::string text_member(const Json& args, const char* key) {
  Json value = member(args, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

fs::path run_file(const fs::path& folder, const std::string& name, const char* extension) {
  return folder / (name + "." + extension);
}

// Run files hold prompts and transcripts: for the person alone.
void write_run_file(const fs::path& file, std::string_view bytes) {
  ReplaceOptions options;
  options.mode = 0600;
  (void)write_file_replacing(file, bytes, options);
}

// Deletes the files (never folders) directly in `folder` last written more than a day ago.
void clean_run_folder(const fs::path& folder) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    auto written = it->last_write_time(entry_ec);
    if (entry_ec || now - written <= kRunFileAge) continue;
    if (it->symlink_status(entry_ec).type() == fs::file_type::directory) continue;
    fs::remove(it->path(), entry_ec);
  }
}

// Up to `size` bytes from the start of a file; empty when it cannot be read.
std::string file_start(const fs::path& file, std::size_t size) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(in ? size : static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

fs::path claude_data_dir() {
  auto data = app_data_dir();
  return data ? *data / "claude" : fs::path("claude");
}

RunFiles claude_run_files(const fs::path& folder, const Json& base) {
  std::string text = base.is_string() ? base.get<std::string>() : std::string();
  auto slash = text.rfind('/');
  std::string_view last = slash == std::string::npos ? std::string_view(text)
                                                     : std::string_view(text).substr(slash + 1);
  RunFiles files;
  files.name = kept(last, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
  files.jsonl = run_file(folder, files.name, "jsonl");
  return files;
}

bool session_transcript_exists(std::string_view session, const fs::path& projects) {
  const std::string file = std::string(session) + ".jsonl";
  std::error_code ec;
  for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code exists_ec;
    if (fs::exists(it->path() / file, exists_ec)) return true;
  }
  return false;
}

std::optional<std::string_view> next_safe_flag(std::string_view& rest) {
  auto safe = [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == ',' || c == '[' ||
           c == ']';
  };
  for (;;) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::size_t end = 0;
    while (end < rest.size() && !is_space(rest[end])) ++end;
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    bool all_safe = true;
    for (char c : word) all_safe = all_safe && safe(c);
    if (all_safe) return word;
  }
}

std::string turn_command_line(const TurnCommand& turn) {
  std::string tools;
  if (turn.tools_file && turn.system_file) {
    tools = " --mcp-config " + bash_quote(*turn.tools_file) + " --append-system-prompt-file " +
            bash_quote(*turn.system_file);
  }
  return "umask 077; claude -p " + std::string(turn.resume ? "--resume" : "--session-id") + " " +
         turn.session + " " + turn.flags + " --strict-mcp-config" + tools +
         " --output-format stream-json --verbose --include-partial-messages "
         "--dangerously-skip-permissions < " +
         bash_quote(turn.prompt_file) + " > " + bash_quote(turn.jsonl_file) + " 2> " +
         bash_quote(turn.err_file);
}

CodingAgentRuns::CodingAgentRuns(std::function<fs::path()> run_folder)
    : run_folder_(std::move(run_folder)) {}

Json CodingAgentRuns::start(ToolContext& ctx, const Json& args) {
  const fs::path folder = run_folder_();
  const RunFiles files = claude_run_files(folder, member(args, "base"));
  if (files.name.empty()) return Json{{"error", "That turn has no name."}};
  const Json started{{"exitCode", 0}};

  // The map is asked under its lock before anything is started, so two quick starts of one name
  // cannot both start a turn: the run file appears only once the agent runs.
  std::lock_guard<std::mutex> hold(ctx.runs.mutex);
  if (ctx.runs.running.count(files.name)) return started;
  std::error_code ec;
  if (fs::exists(files.jsonl, ec)) return started;

  // The data folder and its run folder are the person's alone, as the run files are.
  (void)create_private_folder(folder.parent_path());
  (void)create_private_folder(folder);
  clean_run_folder(folder);

  TurnCommand turn;
  turn.session = kept(text_member(args, "session"), is_hex_or_dash);
  if (auto profile = ctx.profile_folder()) {
    turn.resume = session_transcript_exists(turn.session, *profile / ".claude" / "projects");
  }
  std::string flags_text = text_member(args, "flags");
  std::string_view rest = flags_text;
  while (auto word = next_safe_flag(rest)) {
    if (!turn.flags.empty()) turn.flags += ' ';
    turn.flags += *word;
  }
  turn.prompt_file = run_file(folder, files.name, "prompt");
  turn.jsonl_file = files.jsonl;
  turn.err_file = run_file(folder, files.name, "err");
  write_run_file(turn.prompt_file, text_member(args, "prompt"));
  const Json tools = member(args, "tools");
  if (tools.is_object()) {
    turn.tools_file = run_file(folder, files.name, "tools");
    turn.system_file = run_file(folder, files.name, "system");
    write_run_file(*turn.tools_file, text_member(tools, "config"));
    write_run_file(*turn.system_file, text_member(tools, "system"));
  }

  auto spec = bash_command(ctx, turn_command_line(turn));
  if (!spec) return Json{{"error", spec.error()}, {"exitCode", 1}};
  spec->stdin_mode = spec->stdout_mode = spec->stderr_mode = platform::StreamMode::kNull;
  auto child = platform::spawn(*spec);
  if (!child) return Json{{"error", child.error()}, {"exitCode", 1}};
  ctx.runs.running[files.name] = std::move(*child);
  return started;
}

Json CodingAgentRuns::poll(ToolContext& ctx, const Json& args) {
  const fs::path folder = run_folder_();
  const RunFiles files = claude_run_files(folder, member(args, "base"));
  auto text = read_file(files.jsonl);
  std::string_view all =
      text && is_valid_utf8(*text) ? std::string_view(*text) : std::string_view();

  std::size_t skip = 0;
  const Json line = member(args, "line");
  if (line.is_number_unsigned()) {
    skip = line.get<std::uint64_t>() >= 2 ? static_cast<std::size_t>(line.get<std::uint64_t>() - 1)
                                          : 0;
  } else if (line.is_number_integer() && line.get<std::int64_t>() >= 2) {
    skip = static_cast<std::size_t>(line.get<std::int64_t>() - 1);
  }
  std::size_t begin = 0;
  for (std::size_t k = 0; k < skip && begin < all.size(); ++k) {
    auto lf = all.find('\n', begin);
    begin = lf == std::string_view::npos ? all.size() : lf + 1;
  }
  std::size_t end = begin;
  for (std::size_t k = 0; k < kPollLines && end < all.size(); ++k) {
    auto lf = all.find('\n', end);
    end = lf == std::string_view::npos ? all.size() : lf + 1;
  }
  std::string answer(all.substr(begin, end - begin));

  std::lock_guard<std::mutex> hold(ctx.runs.mutex);
  std::string alive;
  auto it = ctx.runs.running.find(files.name);
  if (it != ctx.runs.running.end()) {
    auto ended = it->second->try_wait();
    if (ended && *ended) {
      write_run_file(run_file(folder, files.name, "exit"), std::to_string(**ended));
      ctx.runs.running.erase(it);
    } else if (ended) {
      alive = "alive";
    }
  }
  auto exit = read_file(run_file(folder, files.name, "exit"));
  answer += kRecordSeparator;
  answer += exit ? *exit : std::string();
  answer += kRecordSeparator;
  answer += alive;
  answer += kRecordSeparator;
  answer += utf8_lossy(file_start(run_file(folder, files.name, "err"), kErrorStart));
  return Json{{"stdout", answer}};
}

Json CodingAgentRuns::stop(ToolContext& ctx, const Json& args) {
  const RunFiles files = claude_run_files(run_folder_(), member(args, "base"));
  std::lock_guard<std::mutex> hold(ctx.runs.mutex);
  auto it = ctx.runs.running.find(files.name);
  if (it != ctx.runs.running.end()) {
    kill_child_tree(*it->second);
    ctx.runs.running.erase(it);
  }
  return Json{{"ok", true}};
}

}  // namespace velq::tools
