#include "base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velq {
namespace {

std::optional<std::filesystem::path> xdg_base(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
  if (auto home = home_dir()) return *home / fallback;
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  auto base = xdg_base(variable, fallback);
  if (base) *base /= kAppIdentifier;
  return base;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (const char* v = std::getenv("HOME"); v && *v) return std::filesystem::path(v);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path app_data_file(std::string_view name) {
  if (auto dir = app_data_dir()) return *dir / name;
  return std::filesystem::path(name);
}

std::optional<std::filesystem::path> config_base() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> local_data_base() {
  return xdg_base("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> local_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

}  // namespace velq
