// Whole-file reads and writes. A write goes to a temporary file beside the target that then
// replaces it, so a reader sees the old file or the new one, never a part.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velq {

// The whole file as bytes; the error is the OS error text.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates the target's folder with its parents, writes `bytes` to `temp` (replacing an older
// one), then renames it over `target`. On failure the old target stays. `mode` is applied to the
// temporary file before any byte is written.
Result<void> write_file_replacing(const std::filesystem::path& target,
                                  const std::filesystem::path& temp, std::string_view bytes,
                                  unsigned mode = 0644);

// The temporary file that write_file_replacing uses by default: the target with the extension
// "tmp" in place of its own (settings.json -> settings.tmp).
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Creates `folder` and its missing parents; the OS error text when that fails.
Result<void> create_folders(const std::filesystem::path& folder);

}  // namespace velq
