// The desktop entry through which KWin gives this program its fake input and screenshots: KWin
// grants them to a client whose executable equals the Exec of an entry that names them. The
// package's menu entry names them; a run from elsewhere writes one of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace velq::platform {

// The entry's text for `program`; none for a path that an entry cannot hold (a line break).
std::optional<std::string> kwin_grants_entry(const std::filesystem::path& program);

// Writes the entry for `program` into `folder` (an applications folder) unless it is already
// there as written. Thread: any.
Result<void> write_kwin_grants_entry(const std::filesystem::path& folder,
                                     const std::filesystem::path& program);

// $XDG_DATA_HOME/applications, else ~/.local/share/applications.
std::optional<std::filesystem::path> user_applications_folder();

}  // namespace velq::platform
