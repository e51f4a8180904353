// Installing our GNOME Shell extension for a run from a build, and turning it on for the person.
// No OS headers here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velq::platform::gnome {

// The extension's files as built in: metadata.json, the body and the two entry forms.
struct ExtensionSources {
  std::string_view metadata;
  std::string_view body;
  std::string_view entry_imports;
  std::string_view entry_module;
};
const ExtensionSources& extension_sources();

// The files of the installed extension for a shell of `shell_major` (the `imports` form before
// 45, the ES-module form from 45), letting in the executables `callers`: name and contents.
Result<std::vector<std::pair<std::string, std::string>>> extension_files(
    const std::vector<std::string>& callers, int shell_major);

// Writes them into `extensions_folder`/UUID, each replaced whole; a file that already holds the
// same bytes is left alone. True when something changed.
Result<bool> install_extension(const std::filesystem::path& extensions_folder,
                               const std::vector<std::string>& callers, int shell_major);

// The running shell's major version (from its ShellVersion on the bus, else `gnome-shell
// --version`); 0 when it cannot be told.
int shell_major_version();

// Adds the extension to org.gnome.shell enabled-extensions, keeping every entry there; nothing
// when it is listed already or the person listed it in disabled-extensions. False when the
// schema is missing.
bool enable_extension();

}  // namespace velq::platform::gnome
