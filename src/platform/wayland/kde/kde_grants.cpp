#include "platform/wayland/kde/kde_grants.h"

#include <cstdlib>

#include "base/files.h"
#include "base/paths.h"

namespace velq::platform {
namespace {

constexpr std::string_view kEntryName = "com.velquor.dictation.kwin-grants.desktop";

// A desktop entry's Exec argument: quoted when it holds a reserved character, with the quoted
// form's own escapes, then the value's escape of the backslash.
std::string exec_value(const std::string& path) {
  bool plain = true;
  for (const char c : path) {
    if (std::string_view(" \t\"'\\><~|&;$*?#()`=%").find(c) != std::string_view::npos)
      plain = false;
  }
  std::string quoted;
  if (plain) {
    quoted = path;
  } else {
    quoted = "\"";
    for (const char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  std::string value;
  for (const char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

}  // namespace

std::optional<std::string> kwin_grants_entry(const std::filesystem::path& program) {
  const std::string path = program.string();
  if (path.empty() || path.front() != '/' || path.find_first_of("\r\n") != std::string::npos) {
    return std::nullopt;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velquor Ziduviz\n"
         "Exec=" +
         exec_value(path) +
         "\n"
         "NoDisplay=true\n"
         "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n"
         "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n";
}

Result<void> write_kwin_grants_entry(const std::filesystem::path& folder,
                                     const std::filesystem::path& program) {
  auto text = kwin_grants_entry(program);
  if (!text) return unexpected(std::string("This program's path cannot go in a desktop entry."));
  const auto target = folder / kEntryName;
  if (auto now = read_regular_file(target, 1 << 16); now && *now == *text) return {};
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return write_file_replacing(target, *text);
}

std::optional<std::filesystem::path> user_applications_folder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data == '/') return std::filesystem::path(data) / "applications";
  if (auto home = home_dir()) return *home / ".local" / "share" / "applications";
  return std::nullopt;
}

}  // namespace velq::platform
