// The desktop's application entries (freedesktop .desktop files), the menu that the launch step
// searches by name.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velq::desktop {

// The keys of a desktop entry's [Desktop Entry] group, values unescaped (\s \n \t \r \\).
using DesktopEntryKeys = std::map<std::string, std::string, std::less<>>;

// None when the file cannot be read or has no [Desktop Entry] group.
std::optional<DesktopEntryKeys> read_desktop_entry(const std::filesystem::path& file);

// The value of `key` in the user's locale (LC_ALL, LC_MESSAGES, LANG): key[ll_CC@mod],
// key[ll_CC], key[ll@mod], key[ll], then key; empty when none is set.
std::string localized_value(const DesktopEntryKeys& keys, std::string_view key);

struct AppEntry {
  std::filesystem::path path;
  std::string name;  // Name in the user's locale
  std::vector<std::string> categories;
};

// The applications folders, highest precedence first: $XDG_DATA_HOME/applications (default
// ~/.local/share), then each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
std::vector<std::filesystem::path> application_folders();

// The entries a menu would show, highest precedence first, each tree depth-first (a folder's own
// entries before its subfolders', subfolders last-listed first). An entry hides entries of its
// desktop id in folders of lower precedence, also when it is itself hidden; entries that are
// Hidden, NoDisplay, not an Application or whose TryExec is missing are left out. Each folder is
// read once, so a link back up the tree ends the walk there. Unreadable folders are skipped.
std::vector<AppEntry> app_entries(const std::vector<std::filesystem::path>& folders);

// The menu entry for a spoken name: the first whose lower-cased name equals the lower-cased
// name, else the first whose lower-cased name begins with it and holds none of "uninstall",
// "readme", "help" and "documentation"; none when neither pass finds one.
const AppEntry* find_app_entry(const std::vector<AppEntry>& entries, std::string_view name);

// The first entry that lists the category (Calculator, Settings, ...); none when no entry does.
const AppEntry* first_entry_of_category(const std::vector<AppEntry>& entries,
                                        std::string_view category);

}  // namespace velq::desktop
