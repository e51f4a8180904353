// The Linux release package: a gzip'ed tar that holds the new executable.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velq::update {

// The largest executable that a package may unpack to.
inline constexpr std::size_t kMaxExecutableBytes = std::size_t{512} << 20;

// The most of a package that is downloaded (held in memory until its signature is checked); a
// release package is a few MB.
inline constexpr std::size_t kMaxPackageBytes = std::size_t{64} << 20;

// The bytes of the package's one regular file. Folders are allowed and skipped; the package is
// refused whole, before anything is written, when any entry has an absolute path or a ".."
// component, is a link (symbolic or hard) or another special file, when there is no regular file
// or more than one, or when the file is longer than kMaxExecutableBytes.
Result<std::string> unpack_executable(std::string_view package);

// Whether replace_executable can put a new file beside `executable` and rename it: its folder
// is one the application may write to. The error names the folder with the OS error text.
Result<void> check_replaceable(const std::filesystem::path& executable);

// Writes `bytes` to a temporary file beside `executable` with the executable's permission bits
// (0755 when they cannot be read) and renames it over the executable, so the old file stays
// whole until the rename. On failure the temporary file is removed and the OS error returned.
Result<void> replace_executable(const std::filesystem::path& executable, std::string_view bytes);

}  // namespace velq::update
