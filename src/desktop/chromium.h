// The browser probe of the `browsers` tool: the running Chromium-family browsers with their
// profile folders, remote-debugging switches and live DevTools endpoints, and where the driver
// script and a usable node are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "desktop/node.h"
#include "platform/window_list.h"

namespace velq::desktop {

struct BrowserProbePorts {
  platform::WindowList& windows;
  NodeSetup& node;
  // A process's command-line arguments (argv[0] first); empty when unreadable.
  std::function<std::vector<std::string>(std::uint32_t pid)> process_arguments;
  // $XDG_CONFIG_HOME, else ~/.config; none when neither can be had.
  std::function<std::optional<std::filesystem::path>()> config_home;
  // The base folder of `folder` in the driver script path (the local data base).
  std::function<std::filesystem::path()> local_data;
  // Whether a process runs as the current user; only such browsers are probed.
  std::function<bool(std::uint32_t pid)> same_user;
};

// Any thread; never fails (what cannot be read is left out or given its default). `args` may
// hold `folder` and `version` (strings) naming the driver script "<local data>/<folder>/
// driver-<version>.mjs". Browsers of other users are left out, and so is a profile whose folder
// or Local State is not the current user's alone (is_ours_alone); a DevToolsActivePort that is
// not gives a null socket.
Json probe_browsers(BrowserProbePorts& ports, const Json& args);

// The profile folders to try for an executable, in order: the process's --user-data-dir, then
// the browser's default folder under the configuration folder.
std::vector<std::filesystem::path> profile_candidates(
    std::string_view exe, const std::vector<std::string>& arguments,
    const std::optional<std::filesystem::path>& config_home);

// The --user-data-dir value of a browser's command line, also inside the one space-joined
// argument that Chromium rewrites its command line into (the value then ends before the next
// " --"); none when it has none.
std::optional<std::string> user_data_dir(const std::vector<std::string>& arguments);

// Whether `program` (a path or a name) is a Chromium-family browser by its file name, whose
// command line reads no switch after "--".
bool is_chromium_family(std::string_view program);

// `socket` of a DevToolsActivePort text: {"path", "port"} or null.
Json devtools_socket(std::string_view text);

// `on` of a "Local State" text: devtools.remote_debugging.user-enabled when it is a boolean.
bool remote_debugging_on(std::string_view local_state);

}  // namespace velq::desktop
