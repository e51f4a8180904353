#include "desktop/program_start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/files.h"
#include "base/os_error.h"
#include "base/paths.h"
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

// A word for a shell: in single quotes, a single quote as '\''.
std::string shell_quoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool is_plain_path(std::string_view path) {
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return !path.empty();
}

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

std::optional<StartSpec> start_spec(const std::string& target,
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
      // A program for a terminal would end at once without one around it. Terminals join what
      // follows -e with spaces and hand it to a shell (a running terminator does so always), so
      // the command goes into a script and the terminal gets only the script's path.
      if (!find_program(kTerminalProgram)) return std::nullopt;
      words.insert(words.begin(), *found);
      return StartSpec{quiet_spec(kTerminalProgram, {"-e"}), std::move(words)};
    }
    return StartSpec{quiet_spec(std::move(program), std::move(words)), {}};
  }
  if (target.find('/') != std::string::npos ? is_executable_file(path)
                                             : find_program(target).has_value()) {
    return StartSpec{quiet_spec(target, args), {}};
  }
  if (fs::exists(path, ec) || is_uri(target))
    return StartSpec{quiet_spec("xdg-open", {target}), {}};
  return std::nullopt;
}

std::string start_program(const std::string& target) {
  std::error_code ec;
  if (!ascii_lower(target).ends_with(".desktop") || !fs::is_regular_file(target, ec)) return target;
  auto keys = read_desktop_entry(target);
  if (!keys) return target;
  auto exec = keys->find("Exec");
  if (exec == keys->end()) return target;
  auto words = split_exec_line(exec->second);
  return words.empty() ? target : words.front();
}

Result<fs::path> launch_script_folder() {
  const std::string name(kAppIdentifier);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && is_private_folder(runtime)) {
    const fs::path folder = fs::path(runtime) / name;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(last_os_error());
    if (!is_private_folder(folder)) return unexpected(folder.string() + " is not a private folder");
    return folder;
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  // An existing folder must pass the same check: someone else may have made it first.
  const fs::path folder = base / (name + "-" + std::to_string(::getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(last_os_error());
  if (!is_private_folder(folder)) return unexpected(folder.string() + " is not a private folder");
  return folder;
}

Result<fs::path> write_launch_script(const fs::path& folder,
                                     const std::vector<std::string>& command) {
  if (command.empty()) return unexpected("No command to run.");
  std::string text = "#!/bin/sh\nrm -f -- \"$0\"\nexec";
  for (const auto& word : command) {
    if (word.find('\0') != std::string::npos) return unexpected("A word holds a NUL byte.");
    text += ' ' + shell_quoted(word);
  }
  text += '\n';
  std::string name = (folder / "launch-XXXXXX").string();
  if (!is_plain_path(name))
    return unexpected(folder.string() + " is no plain path for a terminal.");
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return unexpected(last_os_error());
  Result<void> written =
      ::fchmod(fd, 0700) == 0 ? write_all(fd, text) : Result<void>(unexpected(last_os_error()));
  if (::close(fd) != 0 && written) written = unexpected(last_os_error());
  if (!written) {
    ::unlink(name.c_str());
    return unexpected(written.error());
  }
  return fs::path(name);
}

bool SpawnStarter::cmd_start(const std::string& target, const std::vector<std::string>& args) {
  auto spec = start_spec(target, args);
  if (!spec) return false;
  std::optional<fs::path> script;
  if (!spec->in_terminal.empty()) {
    auto folder = launch_script_folder();
    if (!folder) return false;
    auto written = write_launch_script(*folder, spec->in_terminal);
    if (!written) return false;
    script = *written;
    spec->process.args.push_back(script->string());
  }
  // Dropping the child leaves its reaping to a waiter thread of the process layer. A script
  // removes itself once it runs; one that no terminal started goes now.
  if (platform::spawn(spec->process)) return true;
  if (script) ::unlink(script->c_str());
  return false;
}

}  // namespace velq::desktop
