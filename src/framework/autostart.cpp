#include "framework/autostart.h"

#include <cstdlib>
#include <optional>
#include <sstream>
#include <system_error>

#include "base/files.h"
#include "base/os_error.h"
#include "base/paths.h"

namespace velq::framework {

namespace {

// A desktop entry string value: backslash, newline, tab and carriage return escaped.
std::string escape_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The entry is the user's file: a FIFO, device or huge file there must not hold start-up.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

Result<std::string> read_entry(const std::filesystem::path& path) {
  return read_regular_file(path, kMaxEntryBytes);
}

// The entry's line of `key` ("Exec=", "TryExec="), or nothing.
std::optional<std::string> key_line(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(key)) return line;
  }
  return std::nullopt;
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
  // Quoted argument rules of the Exec key: ", `, $ and \ take a backslash; % is doubled (a
  // field code otherwise). The string-level escaping of the value follows in entry_text.
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

Autostart::Autostart(std::filesystem::path folder, std::string identifier,
                     std::filesystem::path program, std::string name)
    : folder_(std::move(folder)),
      identifier_(std::move(identifier)),
      program_(std::move(program)),
      name_(std::move(name)) {}

std::filesystem::path Autostart::default_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return std::filesystem::path(config) / "autostart";
  if (auto home = home_dir()) return *home / ".config" / "autostart";
  return "autostart";
}

std::filesystem::path Autostart::entry_path() const { return folder_ / (identifier_ + ".desktop"); }

std::string Autostart::entry_text() const {
  // TryExec: desktops skip the entry once the program is gone (the package removed).
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Version=1.0\n"
      << "Name=" << escape_value(name_) << "\n"
      << "Exec=" << escape_value(quote_exec_argument(program_.string())) << "\n"
      << "TryExec=" << escape_value(program_.string()) << "\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
  return out.str();
}

Result<void> Autostart::enable() const {
  auto target = entry_path();
  return write_file_replacing(target, entry_text());
}

Result<void> Autostart::disable() const {
  std::error_code error;
  std::filesystem::remove(entry_path(), error);
  if (error) return unexpected(os_error_text(error.value()));
  return {};
}

Result<bool> Autostart::is_enabled() const {
  std::error_code error;
  if (!std::filesystem::exists(entry_path(), error)) return false;
  VELQ_ASSIGN_OR_RETURN(auto text, read_entry(entry_path()));
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

Result<bool> Autostart::follow_program() const {
  VELQ_ASSIGN_OR_RETURN(auto enabled, is_enabled());
  if (!enabled) return false;
  VELQ_ASSIGN_OR_RETURN(auto text, read_entry(entry_path()));
  // Only the program it starts is ours to mend; the person's other edits stay. An entry from
  // before TryExec was written gets it.
  const std::string ours = entry_text();
  if (key_line(text, "Exec=") == key_line(ours, "Exec=") &&
      key_line(text, "TryExec=") == key_line(ours, "TryExec=")) {
    return false;
  }
  VELQ_RETURN_IF_ERROR(enable());
  return true;
}

}  // namespace velq::framework
