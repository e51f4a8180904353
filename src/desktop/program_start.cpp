#include "desktop/program_start.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/text.h"
#include "desktop/app_entries.h"

namespace velq::desktop {
namespace {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// scheme ":" with the scheme's letters, digits, "+", "-" and "." after a first letter.
bool is_uri(std::string_view target) {
  const auto colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(target[0])) return false;
  for (char c : target.substr(0, colon)) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

platform::ProcessSpec quiet_spec(std::string program, std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = platform::StreamMode::kNull;
  spec.new_session = true;
  return spec;
}

// A shell command that starts its first argument with the rest, reading none of them as
// shell text.
constexpr const char* kExecArguments = "exec \"$0\" \"$@\"";

bool is_field_code(char c) { return std::string_view("fFuUdDnNickvm").find(c) != std::string_view::npos; }

}  // namespace

std::optional<std::string> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    if (is_executable_file(fs::path(name))) return std::string(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / name;
      if (is_executable_file(candidate)) return candidate.string();
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

std::vector<std::string> split_exec_line(std::string_view exec) {
  std::vector<std::string> out;
  std::string arg;
  bool in_arg = false, only_codes = true, had_code = false;
  auto finish = [&] {
    if (in_arg && !(had_code && only_codes)) out.push_back(arg);
    arg.clear();
    in_arg = had_code = false;
    only_codes = true;
  };
  bool in_quotes = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (in_quotes) {
      if (c == '"') {
        in_quotes = false;
      } else if (c == '\\' && i + 1 < exec.size() &&
                 std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        arg.push_back(exec[++i]);
        only_codes = false;
      } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
        arg.push_back('%');
        ++i;
        only_codes = false;
      } else if (c == '%' && i + 1 < exec.size() && is_field_code(exec[i + 1])) {
        ++i;
        had_code = true;
      } else {
        arg.push_back(c);
        only_codes = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      finish();
    } else if (c == '"') {
      in_arg = in_quotes = true;
    } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      in_arg = true;
      arg.push_back('%');
      ++i;
      only_codes = false;
    } else if (c == '%' && i + 1 < exec.size() && is_field_code(exec[i + 1])) {
      in_arg = had_code = true;
      ++i;
    } else {
      in_arg = true;
      arg.push_back(c);
      only_codes = false;
    }
  }
  finish();
  return out;
}

std::optional<platform::ProcessSpec> start_spec(const std::string& target,
                                                const std::vector<std::string>& args) {
  if (target.empty() || target.find('"') != std::string::npos) return std::nullopt;
  std::error_code ec;
  const fs::path path(target);
  if (ascii_lower(target).ends_with(".desktop") && fs::is_regular_file(path, ec)) {
    auto keys = read_desktop_entry(path);
    if (!keys) return std::nullopt;
    auto exec = keys->find("Exec");
    if (exec == keys->end()) return std::nullopt;
    auto words = split_exec_line(exec->second);
    if (words.empty()) return std::nullopt;
    std::string program = words.front();
    words.erase(words.begin());
    words.insert(words.end(), args.begin(), args.end());
    const auto found = find_program(program);
    if (!found) return std::nullopt;
    if (auto terminal = keys->find("Terminal"); terminal != keys->end() && terminal->second == "true") {
      // A program for a terminal would end at once without one around it. A terminal given a
      // single word after -e may run it as a shell command line when it cannot start it, so
      // the program goes as the argument of a fixed command that only starts it.
      words.insert(words.begin(), {"-e", "/bin/sh", "-c", kExecArguments, *found});
      program = kTerminalProgram;
      if (!find_program(program)) return std::nullopt;
    }
    return quiet_spec(std::move(program), std::move(words));
  }
  if (target.find('/') != std::string::npos ? is_executable_file(path)
                                             : find_program(target).has_value()) {
    return quiet_spec(target, args);
  }
  if (fs::exists(path, ec) || is_uri(target)) return quiet_spec("xdg-open", {target});
  return std::nullopt;
}

bool SpawnStarter::cmd_start(const std::string& target, const std::vector<std::string>& args) {
  auto spec = start_spec(target, args);
  if (!spec) return false;
  // Dropping the child leaves its reaping to a waiter thread of the process layer.
  return platform::spawn(*spec).has_value();
}

}  // namespace velq::desktop
