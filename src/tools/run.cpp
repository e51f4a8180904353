#include "tools/run.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/utf8.h"
#include "build_settings.h"
#include "tools/workspace.h"

namespace velq::tools {
namespace {

constexpr std::size_t kPipeChunk = 8192;
constexpr auto kReaderGrace = std::chrono::milliseconds(700);

// Shared by the runner and its two readers; whichever lets go last frees it.
struct ReaderState {
  std::mutex mutex;
  std::condition_variable finished;
  int live = 2;
  std::string bytes[2];  // stdout, stderr; each at most kOutputKept
};

void read_child_stream(platform::PipeEnd pipe, std::shared_ptr<ReaderState> state, int which) {
  char chunk[kPipeChunk];
  for (;;) {
    auto n = pipe.read_some(chunk, sizeof chunk);
    if (!n || *n == 0) break;
    std::lock_guard<std::mutex> hold(state->mutex);
    std::string& kept = state->bytes[which];
    if (kept.size() < kOutputKept) kept.append(chunk, std::min(*n, kOutputKept - kept.size()));
  }
  pipe.close();
  std::lock_guard<std::mutex> hold(state->mutex);
  --state->live;
  state->finished.notify_all();
}

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

int read_time_limit(const Json* timeout) {
  if (!timeout || !timeout->is_number_integer()) return kDefaultTimeLimit;
  if (timeout->is_number_unsigned()) {
    auto seconds = timeout->get<std::uint64_t>();
    return seconds == 0 ? 1 : static_cast<int>(std::min<std::uint64_t>(seconds, kMaxTimeLimit));
  }
  auto seconds = timeout->get<std::int64_t>();
  if (seconds < 0) return kDefaultTimeLimit;
  return seconds == 0 ? 1 : static_cast<int>(std::min<std::int64_t>(seconds, kMaxTimeLimit));
}

Result<platform::ProcessSpec> bash_command(ToolContext& ctx, std::string_view command) {
  std::filesystem::path shell;
  const char* chosen = std::getenv("CLAUDE_CODE_GIT_BASH_PATH");
  if (chosen && entry_exists(chosen)) {
    shell = chosen;
  } else {
    for (const auto& candidate : ctx.bash_candidates) {
      if (entry_exists(candidate)) {
        shell = candidate;
        break;
      }
    }
  }
  if (shell.empty()) {
    return unexpected(std::string("Git for Windows is not installed on this PC, so there is no "
                                  "shell to run in. Install it from ") +
                      build::kGitWebsite + ".");
  }
  platform::ProcessSpec spec;
  spec.program = shell.native();
  spec.args = {"-lc", std::string(command)};
  spec.folder = workspace_folder(ctx);
  spec.env = {{"CHERE_INVOKING", "1"}};
  spec.contained = true;
  return spec;
}

void kill_child_tree(platform::ChildProcess& child) { child.kill_tree(); }

Result<RunOutput> run_with_timeout(platform::ProcessSpec spec, std::string input, const Json& env,
                                   int limit_seconds) {
  if (env.is_object()) {
    for (const auto& [name, value] : env.items()) {
      platform::set_env(spec, name, value.is_string() ? value.get<std::string>() : std::string());
    }
  }
  spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = platform::StreamMode::kPipe;
  VELQ_ASSIGN_OR_RETURN(auto spawned, platform::spawn(spec));
  platform::ChildProcess& child = *spawned;

  platform::PipeEnd in = child.take_stdin();
  platform::PipeEnd out = child.take_stdout();
  platform::PipeEnd err = child.take_stderr();
  if (!out || !err) {
    kill_child_tree(child);
    return unexpected("No output.");
  }
  auto state = std::make_shared<ReaderState>();
  try {
    std::thread(read_child_stream, std::move(out), state, 0).detach();
    std::thread(read_child_stream, std::move(err), state, 1).detach();
    // The input goes in only once both outputs are drained, so a child that writes a lot before
    // it reads cannot block the call.
    if (input.empty()) {
      in.close();
    } else {
      std::thread([pipe = std::move(in), bytes = std::move(input)]() mutable {
        (void)pipe.write_all(bytes);
        pipe.close();
      }).detach();
    }
  } catch (...) {
    kill_child_tree(child);
    throw;
  }

  const SteadyTime started = std::chrono::steady_clock::now();
  RunOutput output;
  auto ended = child.wait_until(started + std::chrono::seconds(limit_seconds));
  if (!ended) {
    kill_child_tree(child);
    return unexpected(ended.error());
  }
  if (*ended) {
    output.exit_code = **ended;
  } else {
    kill_child_tree(child);
    child.terminate();
    output.stopped = true;
  }

  std::unique_lock<std::mutex> lock(state->mutex);
  state->finished.wait_for(lock, kReaderGrace, [&] { return state->live == 0; });
  output.stdout_text = utf8_lossy(state->bytes[0]);
  output.stderr_text = utf8_lossy(state->bytes[1]);
  return output;
}

Json command_result(SteadyTime started, int limit_seconds, const Result<RunOutput>& output) {
  if (!output) {
    return Json{{"error", output.error()}, {"exitCode", 1}, {"stderr", ""}, {"stdout", ""}};
  }
  auto cut = [](const std::string& text) {
    return utf8_lossy(std::string_view(text).substr(0, kOutputLimit));
  };
  auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  Json answer{{"exitCode", output->exit_code.value_or(124)},
              {"ranMs", static_cast<std::int64_t>(ran.count())},
              {"stderr", cut(output->stderr_text)},
              {"stdout", cut(output->stdout_text)}};
  if (output->stopped) {
    answer["error"] = "That command was still running after " + std::to_string(limit_seconds) +
                      "s and was stopped. Raise timeout_seconds, or start it in the background "
                      "and poll for the result.";
  }
  return answer;
}

Json run_tool(ToolContext& ctx, const Json& args) {
  const Json* command = args.is_object() && args.contains("command") ? &args["command"] : nullptr;
  const std::string text =
      expand_workspace_alias(ctx, command && command->is_string() ? command->get<std::string>()
                                                                 : std::string());
  const Json* timeout = args.is_object() && args.contains("timeout") ? &args["timeout"] : nullptr;
  const int limit = read_time_limit(timeout);
  const SteadyTime started = std::chrono::steady_clock::now();
  auto spec = bash_command(ctx, text);
  if (!spec) return command_result(started, limit, unexpected(spec.error()));
  const Json env = args.is_object() && args.contains("env") ? args["env"] : Json();
  return command_result(started, limit,
                        run_with_timeout(std::move(*spec), std::string(), env, limit));
}

}  // namespace velq::tools
