#include "base/exe_names.h"

#include <algorithm>
#include <span>

#include "base/text.h"
#include "base/utf8.h"

namespace velq {
namespace {

bool listed(std::string_view name, std::span<const std::string_view> table) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

}  // namespace

std::string exe_stem(std::string_view path) {
  std::size_t slash = path.find_last_of("\\/");
  std::string stem = lower_case(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (stem.ends_with(".exe")) stem.resize(stem.size() - 4);
  return stem;
}

bool is_browser_exe(std::string_view path) {
  std::string stem = exe_stem(path);
  return listed(stem, BROWSER_EXES) || listed(stem, kLinuxBrowserExes);
}

std::string path_stem_text(std::string_view path) {
  // Trailing separators and "." components name the folder before them, as path rules read it.
  for (;;) {
    if (!path.empty() && (path.back() == '/' || path.back() == '\\')) {
      path.remove_suffix(1);
    } else if (path == "." || path.ends_with("/.") || path.ends_with("\\.")) {
      path.remove_suffix(1);
    } else {
      break;
    }
  }
  std::size_t slash = path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return {};
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return utf8_lossy(name);
}

bool is_browser_stem(std::string_view path) {
  std::string name = lower_case(path_stem_text(path));
  return listed(name, BrowserExeNames) || listed(name, kLinuxBrowserExes);
}

}  // namespace velq
