// Which page may call which command: grants by window label and kind of page, checked for every
// call before the command handler sees it. Pure logic, no GTK.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velq::framework {

// The application's own origin: embedded pages are served at kLocalOrigin + "/" + path.
inline constexpr std::string_view kLocalScheme = "velq";
inline constexpr std::string_view kLocalOrigin = "velq://app";

// The framework's own page commands that the framework itself calls by name (bridge.js and the
// page runtime); the full table is in command_names.h.
namespace page_commands {
inline constexpr std::string_view kWindowClose = "velq:window|close";
inline constexpr std::string_view kWindowMinimize = "velq:window|minimize";
inline constexpr std::string_view kWindowStartDragging = "velq:window|start_dragging";
inline constexpr std::string_view kWindowToggleMaximize = "velq:window|toggle_maximize";
inline constexpr std::string_view kAutostartEnable = "velq:autostart|enable";
inline constexpr std::string_view kAutostartDisable = "velq:autostart|disable";
inline constexpr std::string_view kAutostartIsEnabled = "velq:autostart|is_enabled";
inline constexpr std::string_view kAppName = "velq:app|name";
inline constexpr std::string_view kAppVersion = "velq:app|version";
inline constexpr std::string_view kAppIdentifier = "velq:app|identifier";
inline constexpr std::string_view kEventEmit = "velq:event|emit";       // {event, payload}
inline constexpr std::string_view kEventEmitTo = "velq:event|emit_to";  // {target, event, payload}
inline constexpr std::string_view kChannelOpen = "velq:channel|open";   // {id} -> stream token
}  // namespace page_commands

// "velq:<module>|<operation>"
std::string page_command_name(std::string_view module, std::string_view operation);
// Every framework command a page may be granted: the modules' commands of command_names.h and
// the channel plumbing of the page runtime, for grant tables.
const std::vector<std::string>& framework_page_commands();
// The autostart page commands only (enable, disable, is_enabled).
const std::vector<std::string>& autostart_page_commands();
// The framework operations no page is ever granted. Every Grants knows them, so a call of one is
// refused ("not allowed by ACL"), never unknown.
const std::vector<std::string>& refused_page_commands();

// One grant set: the windows it covers, the kinds of page, and the commands it allows.
struct Grant {
  std::string name;                      // for reading only ("local-pages")
  std::vector<std::string> windows;      // label patterns; '*' matches any run of characters
  bool local = false;                    // covers the application's own (embedded) pages
  std::vector<std::string> remote_urls;  // URL patterns ("https://x.com/*") of remote pages
  std::vector<std::string> commands;     // allowed command names, exact
};

// True when `url` is one of the application's own pages (served at kLocalOrigin).
bool is_local_page(std::string_view url);

// URL pattern match: the pattern's scheme, host and port must equal the address's exactly; its
// path is matched with '*' as any run of characters. "https://x.com/*" covers every path of that
// origin. Query and fragment of the address are ignored. An address that does not parse matches
// nothing.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// "scheme://host[:port]" of an address as written (the whole text when it has no "://").
std::string url_origin(std::string_view url);

// '*' wildcard match over a whole text.
bool wildcard_matches(std::string_view pattern, std::string_view text);

class Grants {
 public:
  Grants();
  void add(Grant grant);
  // The gate: none when the call may run; otherwise the refusal "Command {} not allowed by ACL".
  std::optional<std::string> check(std::string_view command, std::string_view window_label,
                                   std::string_view url) const;
  // True when some grant names the command (a name that none names is unknown to the gate).
  bool knows(std::string_view command) const {
    return by_command_.find(command) != by_command_.end();
  }
  bool allows(std::string_view command, std::string_view window_label, std::string_view url) const {
    return !check(command, window_label, url).has_value();
  }
  const std::vector<Grant>& grants() const { return grants_; }

 private:
  std::vector<Grant> grants_;
  std::multimap<std::string, std::size_t, std::less<>> by_command_;
};

// "Command {} not allowed by ACL" and "Command {} not found".
std::string not_allowed_error(std::string_view command);
std::string not_found_error(std::string_view command);

}  // namespace velq::framework
