// Opening addresses in the user's browser like a person would (the address bar, new tabs), the
// page checks those navigations leave, and the title waits around them.
// Thread: the act call's worker; calls block while they pause and poll.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "desktop/act_steps.h"

namespace velq::desktop {

// Host pieces that never serve as a page's keyword.
inline constexpr std::array<std::string_view, 6> HostSkipWords = {"www", "mail", "open",
                                                                  "en",  "news", "m"};

// Tab titles (lower case) that mean the tab shows no page yet.
inline constexpr std::array<std::string_view, 6> BlankTabTitles = {
    "new tab", "start page", "speed dial", "welcome", "mozilla firefox", "untitled"};

// True when the tab part of a title (before " - ") is empty, a blank-tab title, an about: page,
// an address, or a dotted name or a "scheme://" text without spaces.
bool tab_title_is_blank(std::string_view title);

// The keyword of an address bar navigation: the first host piece not in HostSkipWords, else the
// whole lower-cased host.
std::string host_keyword(std::string_view address);

// The keyword of a tabs step: the host's first label after "www.", lower-cased.
std::string tabs_keyword(std::string_view address);

// The text elements of a `tabs` array in order; other elements are skipped.
std::vector<std::string> next_tabs_text(const Json& tabs);

// The browser argument that opens `address`: the address itself when it begins with a scheme and
// "://" and has no white space or control character at either end; otherwise, with those
// trimmed off, the same test, and "https://" in front when it fails. Double quotes become "%22".
// So no argument begins with "-" or white space and no browser reads one as a switch.
std::string address_argument(std::string_view address);

// address_argument of each address, in order.
std::vector<std::string> tabs_arguments(const std::vector<std::string>& addresses);

// Polls the window's title while less than `limit` has passed, then reads it once more; true as
// soon as it differs from `before`.
bool wait_title_change(platform::WindowList& windows, Clock& clock, WindowId window,
                       const std::string& before, Millis limit);

// Polls the window's title while less than `limit` has passed, then reads it once more; true as
// soon as `done` holds for it.
bool wait_title(platform::WindowList& windows, Clock& clock, WindowId window, Millis limit,
                const std::function<bool(const std::string&)>& done);

// Polls the title of the window in front until it holds one of the alternatives (lower case; an
// empty one always matches) or the limit has passed.
bool wait_front_title(platform::WindowList& windows, Clock& clock, Millis limit,
                      const std::vector<std::string>& alternatives);

// Types the address (without line feeds) into the address bar of the browser in front (or of
// the first open browser, brought to the front) and presses Enter, leaving full screen around
// it; appends a PageCheck. Browser windows with no address bar (WindowList::role other than
// "browser") are passed over. Each key group and every Enter goes out only while the browser is
// in front and holds the keyboard focus. The address counts as taken once the title shows a
// page's own title or, for a blank one, the address's keyword; else ctrl+l is followed by a
// second try with alt+d. None on success, else "No browser is open.", "The
// browser did not come to the front." (no further key pressed) or a key error.
std::optional<std::string> open_url_in_browser(const ActStepDeps& deps, WindowId front,
                                               std::string_view address, ExeCache& cache,
                                               std::vector<PageCheck>& checks);

// Starts the browser's own program with the addresses (all but the last, then the last), on the
// running instance's --user-data-dir when it has one and after "--" for a Chromium-family one, and
// waits up to 3 s each for its title to change; the PageCheck when every start changed it.
std::optional<PageCheck> open_tabs_with_exe(const ActStepDeps& deps, WindowId front,
                                            const std::vector<std::string>& addresses,
                                            ExeCache& cache);

// ctrl+t and, once the new tab is up (the title changed, or after 3 s), an address bar
// navigation per address, each only with the browser in front; the first error ends it.
std::optional<std::string> open_tabs_by_keys(const ActStepDeps& deps,
                                             const std::vector<std::string>& addresses,
                                             WindowId front, ExeCache& cache,
                                             std::vector<PageCheck>& checks);

}  // namespace velq::desktop
