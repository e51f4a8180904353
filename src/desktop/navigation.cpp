#include "desktop/navigation.h"

#include <algorithm>

#include "base/text.h"
#include "base/waits.h"
#include "desktop/chromium.h"
#include "desktop/keyboard.h"
#include "desktop/program_start.h"
#include "desktop/window_actions.h"
#include "desktop/window_records.h"

namespace velq::desktop {
namespace {

constexpr Millis kAfterFullScreenExit{250};
constexpr Millis kAfterEsc{30};
constexpr Millis kAfterBarKey{60};
constexpr Millis kBeforeEnter{40};
constexpr Millis kTitleChange{4000};
constexpr Millis kTabsTitleChange{3000};
constexpr Millis kNewTab{3000};

std::string without_schemes(std::string_view address) {
  std::string text(address);
  while (text.starts_with("https://")) text.erase(0, 8);
  while (text.starts_with("http://")) text.erase(0, 7);
  return text;
}

constexpr const char* kNotInFront = "The browser did not come to the front.";

// Keys go to whatever window has the focus: none is pressed unless the browser is in front.
std::optional<std::string> browser_in_front(const ActStepDeps& deps, WindowId browser) {
  if (deps.actions.bring_to_front(browser)) return std::nullopt;
  return kNotInFront;
}

// The person may click elsewhere while the keys go out: each group of them is sent only while
// the browser is still the active window and holds the keyboard focus.
std::optional<std::string> still_in_front(const ActStepDeps& deps, WindowId browser) {
  if (deps.windows.foreground() == browser && deps.windows.focus_within(browser) != 0) {
    return std::nullopt;
  }
  return kNotInFront;
}

// The keys of `combination` while the browser holds the focus.
std::optional<std::string> browser_keys(const ActStepDeps& deps, WindowId browser,
                                        std::string_view combination) {
  if (auto error = still_in_front(deps, browser)) return error;
  return deps.keyboard.send_keys(combination);
}

// A browser's app and pop-up windows have no address bar to type into; browsers that name
// their kinds of window call the tabbed one "browser".
bool has_address_bar(platform::WindowList& windows, WindowId window) {
  const std::string role = windows.role(window);
  return role.empty() || role == "browser";
}

bool is_navigable(platform::WindowList& windows, WindowId window, ExeCache& cache) {
  return is_browser_window(windows, window, cache) && has_address_bar(windows, window);
}

bool is_skip_word(std::string_view piece) {
  for (auto word : HostSkipWords) {
    if (piece == word) return true;
  }
  return false;
}

// A letter, then letters, digits, "+", "-" or ".", then "://".
bool begins_with_scheme(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0 || !letter(text[0])) return false;
  return std::all_of(text.begin(), text.begin() + colon, [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

bool wait_title_change(platform::WindowList& windows, Clock& clock, WindowId window,
                       const std::string& before, Millis limit) {
  return wait_title(windows, clock, window, limit,
                    [&](const std::string& title) { return title != before; });
}

bool wait_title(platform::WindowList& windows, Clock& clock, WindowId window, Millis limit,
                const std::function<bool(const std::string&)>& done) {
  const SteadyTime start = clock.steady_now();
  while (clock.steady_now() - start < limit) {
    if (done(window_title(windows, window))) return true;
    clock.sleep_for(kPollInterval);
  }
  return done(window_title(windows, window));
}

bool tab_title_is_blank(std::string_view title) {
  const auto dash = title.find(" - ");
  const std::string tab = lower_case(trim_white(title.substr(0, dash)));
  if (tab.empty()) return true;
  for (auto blank : BlankTabTitles) {
    if (tab == blank) return true;
  }
  if (tab.starts_with("about:") || tab.starts_with("http")) return true;
  return tab.find(' ') == std::string::npos &&
         (tab.find('.') != std::string::npos || tab.find("://") != std::string::npos);
}

std::string host_keyword(std::string_view address) {
  std::string rest = without_schemes(address);
  const std::string host = lower_case(rest.substr(0, rest.find('/')));
  std::string_view pieces = host;
  while (true) {
    const auto dot = pieces.find('.');
    const std::string_view piece = pieces.substr(0, dot);
    if (!is_skip_word(piece)) return std::string(piece);
    if (dot == std::string_view::npos) return host;
    pieces.remove_prefix(dot + 1);
  }
}

std::string tabs_keyword(std::string_view address) {
  std::string rest = without_schemes(address);
  while (rest.starts_with("www.")) rest.erase(0, 4);
  return lower_case(rest.substr(0, rest.find_first_of("./")));
}

std::vector<std::string> next_tabs_text(const Json& tabs) {
  std::vector<std::string> out;
  if (!tabs.is_array()) return out;
  for (const auto& element : tabs) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

std::string address_argument(std::string_view address) {
  // Chromium trims ASCII white space from every argument before it looks for a switch.
  const auto loose = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; };
  std::string_view text = address;
  while (!text.empty() && loose(text.front())) text.remove_prefix(1);
  while (!text.empty() && loose(text.back())) text.remove_suffix(1);
  std::string arg = begins_with_scheme(text) ? std::string(text) : "https://" + std::string(text);
  for (std::size_t at = 0; (at = arg.find('"', at)) != std::string::npos; at += 3) {
    arg.replace(at, 1, "%22");
  }
  return arg;
}

std::vector<std::string> tabs_arguments(const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  for (const auto& address : addresses) out.push_back(address_argument(address));
  return out;
}

bool wait_front_title(platform::WindowList& windows, Clock& clock, Millis limit,
                      const std::vector<std::string>& alternatives) {
  return poll_until(clock, limit, [&] {
    const std::string title = lower_case(window_title(windows, windows.foreground()));
    for (const auto& alternative : alternatives) {
      if (title.find(alternative) != std::string::npos) return true;
    }
    return false;
  });
}

std::optional<std::string> open_url_in_browser(const ActStepDeps& deps, WindowId front,
                                               std::string_view address, ExeCache& cache,
                                               std::vector<PageCheck>& checks) {
  auto& windows = deps.windows;
  auto& keys = deps.keyboard;
  WindowId browser = 0;
  if (is_navigable(windows, front, cache)) {
    browser = front;
  } else {
    for (const auto& w : app_windows(windows, cache, false)) {
      if (is_navigable(windows, w.hwnd, cache)) {
        browser = w.hwnd;
        break;
      }
    }
    if (!browser) return "No browser is open.";
  }
  if (auto error = browser_in_front(deps, browser)) return error;
  if (keys.focused_control(browser) == 0) return kNotInFront;
  const std::string keyword = host_keyword(address);
  // A line feed typed into the address bar would be an Enter of its own.
  std::string typed(address);
  std::erase_if(typed, [](char c) { return c == '\n' || c == '\r'; });

  const bool was_full = is_full_screen(windows, browser);
  if (was_full) {
    if (auto error = browser_keys(deps, browser, "f11")) return error;
    deps.actions.wait_full_screen_exit(browser);
    deps.clock.sleep_for(kAfterFullScreenExit);
  }

  const std::string before = window_title(windows, browser);
  // A new tab page may go on to a page of its own (chrome://new-tab-page-third-party): only a
  // title that is a page's, or one that names the address, shows that the address was taken.
  const auto opened = [&](const std::string& title) {
    if (title == before) return false;
    const std::string tab = lower_case(std::string_view(title).substr(0, title.find(" - ")));
    return !tab_title_is_blank(title) ||
           (!keyword.empty() && tab.find(keyword) != std::string::npos);
  };
  if (auto error = browser_keys(deps, browser, "esc")) return error;
  deps.clock.sleep_for(kAfterEsc);
  for (std::string_view bar_key : {"ctrl+l", "alt+d"}) {
    if (auto error = browser_keys(deps, browser, bar_key)) return error;
    deps.clock.sleep_for(kAfterBarKey);
    if (auto error = browser_keys(deps, browser, "ctrl+a")) return error;
    if (auto error = still_in_front(deps, browser)) return error;
    if (auto error = keys.paste_text(typed, false)) return error;
    deps.clock.sleep_for(kBeforeEnter);
    if (auto error = browser_keys(deps, browser, "enter")) return error;
    if (wait_title(windows, deps.clock, browser, kTitleChange, opened)) break;
    if (auto error = browser_keys(deps, browser, "esc")) return error;
  }

  if (was_full) {
    if (auto error = browser_keys(deps, browser, "f11")) return error;
    deps.actions.wait_full_screen(browser);
  }
  checks.push_back({before, browser, keyword});
  return std::nullopt;
}

std::optional<PageCheck> open_tabs_with_exe(const ActStepDeps& deps, WindowId front,
                                            const std::vector<std::string>& addresses,
                                            ExeCache& cache) {
  auto& windows = deps.windows;
  const std::uint32_t pid = windows.pid(front);
  const std::string image = process_image_name(windows, pid, cache);
  const std::string check_title = window_title(windows, front);
  // Without the running instance's profile folder the program would start another instance.
  std::optional<std::string> profile;
  if (deps.process_arguments && pid != 0) profile = user_data_dir(deps.process_arguments(pid));
  const bool chromium = is_chromium_family(image);
  std::vector<std::vector<std::string>> groups;
  if (addresses.size() > 1) groups.emplace_back(addresses.begin(), addresses.end() - 1);
  if (!addresses.empty()) groups.push_back({addresses.back()});
  for (const auto& group : groups) {
    const std::string before = window_title(windows, front);
    std::vector<std::string> args = tabs_arguments(group);
    if (chromium) args.insert(args.begin(), "--");
    if (profile && !profile->empty()) args.insert(args.begin(), "--user-data-dir=" + *profile);
    if (!deps.starter.cmd_start(image, args)) return std::nullopt;
    if (!wait_title_change(windows, deps.clock, front, before, kTabsTitleChange)) return std::nullopt;
  }
  return PageCheck{check_title, front, addresses.empty() ? "" : tabs_keyword(addresses.back())};
}

std::optional<std::string> open_tabs_by_keys(const ActStepDeps& deps,
                                             const std::vector<std::string>& addresses,
                                             WindowId front, ExeCache& cache,
                                             std::vector<PageCheck>& checks) {
  for (const auto& address : addresses) {
    if (auto error = browser_in_front(deps, front)) return error;
    if (deps.keyboard.focused_control(front) == 0) return kNotInFront;
    const std::string before = window_title(deps.windows, front);
    if (auto error = browser_keys(deps, front, "ctrl+t")) return error;
    // Keys sent before the new tab is up go to the old one, and the new tab then takes the focus.
    wait_title_change(deps.windows, deps.clock, front, before, kNewTab);
    if (auto error = open_url_in_browser(deps, front, address, cache, checks)) return error;
  }
  return std::nullopt;
}

}  // namespace velq::desktop
