// Shared by the tool tests: a private temporary folder and a context that works in it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fakes/temp_dir.h"
#include "tools/tool_context.h"

namespace velq::tools::testing {

using fakes::TempDir;

// A context whose picked folder is `folder` and whose profile folder is `profile`.
inline void point_at(ToolContext& ctx, std::filesystem::path folder,
                     std::filesystem::path profile) {
  ctx.settings = [folder] {
    ToolSettings s;
    s.folder = folder.string();
    return s;
  };
  ctx.profile_folder = [profile]() -> std::optional<std::filesystem::path> { return profile; };
}

inline std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace velq::tools::testing
