// The launch step: an app, a document or a page started by name (an alias, a menu entry, else
// the name itself), a running browser reused, and the new window waited for.
// Thread: the act call's worker; blocks while it waits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/act_steps.h"

namespace velq::desktop {

// The new-window flag for a browser name: "-new-window" for firefox and zen, else
// "--new-window".
std::string new_window_flag(std::string_view name);

// The page check's keyword of a launch's `url`: its first dot-separated piece that is not one of
// HostSkipWords (compared as written), lower-cased; empty when there is none.
std::string launch_keyword(std::string_view url);

// None on success (with a PageCheck appended when `url` is not empty), else
// "{} could not be started." or "{} started but no window of it came up." with the name.
std::optional<std::string> launch_step(const ActStepDeps& deps, std::string_view name,
                                       std::string_view url, ExeCache& cache,
                                       std::vector<PageCheck>& checks);

}  // namespace velq::desktop
