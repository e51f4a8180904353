#include "tools/workspace.h"

#include <system_error>

#include "base/utf8.h"

namespace velq::tools {
namespace {

// A Linux path is already written with forward slashes, and a backslash in it is part of a
// name, so the path text is the path's bytes made valid UTF-8 and nothing else.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace

std::filesystem::path workspace_folder(ToolContext& ctx) {
  return workspace_folder_for(ctx, ctx.settings ? ctx.settings().folder : std::string());
}

std::filesystem::path workspace_folder_for(ToolContext& ctx, const std::string& picked) {
  if (!picked.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(picked, ec)) return picked;
  }
  if (ctx.profile_folder) {
    if (auto profile = ctx.profile_folder()) return *profile;
  }
  return {};
}

std::filesystem::path resolve_workspace_path(ToolContext& ctx, std::string_view text) {
  if (text.substr(0, kWorkspaceAlias.size()) != kWorkspaceAlias ||
      (text.size() > kWorkspaceAlias.size() && text[kWorkspaceAlias.size()] != '/')) {
    return std::filesystem::path(std::string(text));
  }
  std::string_view rest = text.substr(kWorkspaceAlias.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string joined = workspace_folder(ctx).native();
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += rest;
  return joined;
}

std::string expand_workspace_alias(ToolContext& ctx, std::string_view text) {
  if (text.find(kWorkspaceAlias) == std::string_view::npos) return std::string(text);
  const std::string folder = path_text(workspace_folder(ctx));
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(kWorkspaceAlias, at)) != std::string_view::npos;) {
    out.append(text, at, hit - at);
    out += folder;
    at = hit + kWorkspaceAlias.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string bash_quote(const std::filesystem::path& path) {
  std::string out = "'";
  for (char c : path_text(path)) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace velq::tools
