#include "desktop/launch.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/exe_names.h"
#include "base/text.h"
#include "base/waits.h"
#include "desktop/app_entries.h"
#include "desktop/chromium.h"
#include "desktop/navigation.h"
#include "desktop/program_start.h"
#include "desktop/window_actions.h"

namespace velq::desktop {
namespace {

constexpr Millis kBrowserTitleChange{3000};
constexpr Millis kNewWindowLimit{9000};
constexpr Millis kBeforeFront{250};

// What an alias starts on this system: a program, the home folder, or the first menu entry of
// a freedesktop category.
struct AppAlias {
  std::string_view name;
  enum { kProgram, kHomeFolder, kCategory } kind;
  std::string_view what;
};

constexpr std::array<AppAlias, 8> AppAliases = {{
    {"calculator", AppAlias::kCategory, "Calculator"},
    {"file explorer", AppAlias::kHomeFolder, ""},
    {"explorer", AppAlias::kHomeFolder, ""},
    {"settings", AppAlias::kCategory, "Settings"},
    {"task manager", AppAlias::kCategory, "Monitor"},
    {"terminal", AppAlias::kProgram, kTerminalProgram},
    {"command prompt", AppAlias::kProgram, kTerminalProgram},
    {"paint", AppAlias::kCategory, "RasterGraphics"},
}};

struct BrowserName {
  std::string_view word;
  std::string_view stem;
};

constexpr std::array<BrowserName, 7> BrowserLaunchNames = {{
    {"chrome", "chrome"},
    {"edge", "msedge"},
    {"brave", "brave"},
    {"firefox", "firefox"},
    {"vivaldi", "vivaldi"},
    {"opera", "opera"},
    {"thorium", "thorium"},
}};

// The program stems the same browsers carry on this system.
struct LinuxStem {
  std::string_view linux_stem;
  std::string_view stem;
};
constexpr std::array<LinuxStem, 5> kLinuxStems = {{{"firefox-esr", "firefox"},
                                                   {"firefox-bin", "firefox"},
                                                   {"vivaldi-bin", "vivaldi"},
                                                   {"chromium-browser", "chromium"},
                                                   {"zen-bin", "zen"}}};

bool is_browser_stem_of(std::string_view exe, std::string_view stem) {
  std::string own = ascii_lower(path_stem_text(exe));
  for (const auto& row : kLinuxStems) {
    if (own == row.linux_stem) own = row.stem;
  }
  return own == stem;
}

std::string alias_target(const AppAlias& alias, const std::vector<AppEntry>& entries) {
  switch (alias.kind) {
    case AppAlias::kProgram:
      return std::string(alias.what);
    case AppAlias::kHomeFolder: {
      const char* home = std::getenv("HOME");
      return home ? home : "";
    }
    case AppAlias::kCategory: {
      const AppEntry* entry = first_entry_of_category(entries, alias.what);
      return entry ? entry->path.string() : "";  // an empty target starts nothing
    }
  }
  return {};
}

std::string resolve_target(const ActStepDeps& deps, std::string_view name) {
  const std::string lowered = lower_case(name);
  const auto entries = app_entries(deps.app_folders());
  for (const auto& alias : AppAliases) {
    if (alias.name == lowered) return alias_target(alias, entries);
  }
  if (const AppEntry* entry = find_app_entry(entries, name)) return entry->path.string();
  if (!find_program(name)) {
    if (auto program = browser_program(lowered)) return *program;
  }
  return std::string(name);
}

}  // namespace

std::optional<std::string> browser_program(std::string_view lowered_name) {
  for (const auto& row : kLinuxBrowserPrograms) {
    if (row.word != lowered_name) continue;
    for (std::string_view program : row.programs) {
      if (!program.empty() && find_program(program)) return std::string(program);
    }
  }
  return std::nullopt;
}

std::string new_window_flag(std::string_view name) {
  const std::string lowered = lower_case(name);
  const bool single = lowered.find("firefox") != std::string::npos ||
                      lowered.find("zen") != std::string::npos;
  return single ? "-new-window" : "--new-window";
}

std::string launch_keyword(std::string_view url) {
  std::string_view rest = url;
  while (true) {
    const auto dot = rest.find('.');
    const std::string_view piece = rest.substr(0, dot);
    if (std::find(HostSkipWords.begin(), HostSkipWords.end(), piece) == HostSkipWords.end()) {
      return lower_case(piece);
    }
    if (dot == std::string_view::npos) return {};
    rest.remove_prefix(dot + 1);
  }
}

std::optional<std::string> launch_step(const ActStepDeps& deps, std::string_view name,
                                       std::string_view url, ExeCache& cache,
                                       std::vector<PageCheck>& checks) {
  auto& windows = deps.windows;
  std::vector<WindowId> snapshot;
  for (const auto& w : app_windows(windows, cache, true)) snapshot.push_back(w.hwnd);
  const WindowId noted_front = windows.foreground();

  const std::string target = resolve_target(deps, name);
  // The scheme when it has none, double quotes as %22: as the tabs step writes an address.
  const std::string address = url.empty() ? "" : address_argument(url);
  const std::string lowered = lower_case(name);
  std::vector<std::string> addresses;
  if (!address.empty()) {
    if (is_chromium_family(start_program(target))) addresses.push_back("--");
    addresses.push_back(address);
  }

  auto succeed = [&](WindowId window) -> std::optional<std::string> {
    if (!url.empty()) checks.push_back({"", window, launch_keyword(url)});
    return std::nullopt;
  };

  const BrowserName* browser_row = nullptr;
  for (const auto& row : BrowserLaunchNames) {
    if (lowered.find(row.word) != std::string::npos) {
      browser_row = &row;
      break;
    }
  }
  if (browser_row) {
    for (const auto& w : app_windows(windows, cache, false)) {
      if (!is_browser_stem_of(w.exe, browser_row->stem)) continue;
      deps.actions.bring_to_front(w.hwnd);
      if (address.empty()) return std::nullopt;
      const std::string before = window_title(windows, w.hwnd);
      if (deps.starter.cmd_start(target, addresses) &&
          wait_title_change(windows, deps.clock, w.hwnd, before, kBrowserTitleChange)) {
        return succeed(w.hwnd);
      }
      break;
    }
  }

  std::vector<std::string> args;
  if (!address.empty()) {
    args = {new_window_flag(name)};
    args.insert(args.end(), addresses.begin(), addresses.end());
  }
  if (!deps.starter.cmd_start(target, args)) return std::string(name) + " could not be started.";

  WindowId found = 0;
  const SteadyTime start = deps.clock.steady_now();
  for (;;) {
    const bool late = deps.clock.steady_now() - start >= kNewWindowLimit;
    const WindowId front = windows.foreground();
    if (front && front != noted_front && windows.pid(front) != windows.own_pid() &&
        !window_title(windows, front).empty()) {
      found = front;
    } else {
      for (const auto& w : app_windows(windows, cache, false)) {
        if (std::find(snapshot.begin(), snapshot.end(), w.hwnd) == snapshot.end()) {
          found = w.hwnd;
          break;
        }
      }
    }
    if (found || late) break;
    deps.clock.sleep_for(kPollInterval);
  }
  if (!found) return std::string(name) + " started but no window of it came up.";
  deps.clock.sleep_for(kBeforeFront);
  deps.actions.bring_to_front(found);
  return succeed(found);
}

}  // namespace velq::desktop
