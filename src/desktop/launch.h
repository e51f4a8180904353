// The launch step: an app, a document or a page started by name (an alias, a menu entry, else
// the name itself), a running browser reused, and the new window waited for.
// Thread: the act call's worker; blocks while it waits.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/act_steps.h"

namespace velq::desktop {

// The programs a browser's word starts on Linux, tried in order (empty names end a row).
struct BrowserPrograms {
  std::string_view word;
  std::array<std::string_view, 2> programs;
};
inline constexpr std::array<BrowserPrograms, 8> kLinuxBrowserPrograms = {{
    {"chrome", {"google-chrome", "google-chrome-stable"}},
    {"edge", {"microsoft-edge", "microsoft-edge-stable"}},
    {"brave", {"brave-browser", "brave"}},
    {"firefox", {"firefox", "firefox-esr"}},
    {"vivaldi", {"vivaldi", "vivaldi-stable"}},
    {"opera", {"opera", ""}},
    {"thorium", {"thorium-browser", ""}},
    {"chromium", {"chromium", "chromium-browser"}},
}};

// The first program on PATH of the row whose word equals the lower-cased name; none when the
// name is no browser word or none of its programs is installed.
std::optional<std::string> browser_program(std::string_view lowered_name);

// The new-window flag for a browser name: "-new-window" for firefox and zen, else
// "--new-window".
std::string new_window_flag(std::string_view name);

// The page check's keyword of a launch's `url`: its first dot-separated piece that is not one of
// HostSkipWords (compared as written), lower-cased; empty when there is none.
std::string launch_keyword(std::string_view url);

// Starts the app `name` (with `url` as address_argument writes it, after "--" for a
// Chromium-family program). None on success (with a PageCheck appended when `url` is not
// empty), else "{} could not be started." or "{} started but no window of it came up." with
// the name.
std::optional<std::string> launch_step(const ActStepDeps& deps, std::string_view name,
                                       std::string_view url, ExeCache& cache,
                                       std::vector<PageCheck>& checks);

}  // namespace velq::desktop
