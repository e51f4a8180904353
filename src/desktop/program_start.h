// Starting programs for the user: an app, a document or an address, never waited for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace velq::desktop {

// Thread: the calling worker.
class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  // Starts `target` with `args` in a session of its own, every stream on the null device, and
  // leaves it to run (it is reaped when it ends). True when a program started; whether it then
  // found what it was asked to open is not known.
  virtual bool cmd_start(const std::string& target, const std::vector<std::string>& args) = 0;
};

// The terminal that runs a desktop entry with Terminal=true (as `x-terminal-emulator -e ...`).
inline constexpr const char* kTerminalProgram = "x-terminal-emulator";

// How a target starts. A terminal is given no word of the command it runs: `in_terminal` (the
// program first) goes into a launch script whose path becomes the terminal's last argument.
struct StartSpec {
  platform::ProcessSpec process;
  std::vector<std::string> in_terminal;  // empty unless the terminal runs a desktop entry
};

// What starting `target` runs: an executable path or a program on PATH with the arguments; a
// desktop entry's Exec line with them appended (for Terminal=true as `x-terminal-emulator -e`
// and a launch script); xdg-open for an existing file or folder or a URI (the arguments
// dropped). None for anything else, an empty target, or one holding a double quote.
std::optional<StartSpec> start_spec(const std::string& target,
                                    const std::vector<std::string>& args);

// The program that starting `target` runs: a desktop entry's Exec program as written, else the
// target itself.
std::string start_program(const std::string& target);

// The folder of launch scripts, made when missing: <$XDG_RUNTIME_DIR>/<identifier> when the
// runtime folder is private, else <$TMPDIR or /tmp>/<identifier>-<uid>. An error when the folder
// is not private to the user (someone else made it, or it is a link).
Result<std::filesystem::path> launch_script_folder();

// Writes a new script (0700) into `folder` that removes itself and then runs `command` (the
// program first), every word quoted so that no shell reads any of it; its path. Terminals hand
// their command to a shell, so the path itself holds only letters, digits and "/._-" (an error
// otherwise, as for a word holding a NUL).
Result<std::filesystem::path> write_launch_script(const std::filesystem::path& folder,
                                                  const std::vector<std::string>& command);

// The arguments of an Exec value by the Desktop Entry rules: blanks separate, double quotes group
// with \" \` \$ \\ escaped inside, "%%" is "%", other field codes dropped (an argument made only
// of field codes is dropped whole).
std::vector<std::string> split_exec_line(std::string_view exec);

// The path of an executable file: `name` itself when it holds a '/', else the first match on
// PATH; none when there is none.
std::optional<std::string> find_program(std::string_view name);

// The starter of this build, over platform::spawn.
class SpawnStarter final : public ProgramStarter {
 public:
  bool cmd_start(const std::string& target, const std::vector<std::string>& args) override;
};

}  // namespace velq::desktop
