// The act tool's steps: which kind a step is, and each kind run against the desktop.
#include "desktop/act_steps.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "base/exe_names.h"
#include "base/text.h"
#include "desktop/keyboard.h"
#include "desktop/launch.h"
#include "desktop/navigation.h"
#include "desktop/sites.h"
#include "desktop/window_actions.h"
#include "desktop/window_records.h"

namespace velq::desktop {
namespace {

constexpr std::size_t kMostSplitWindows = 6;
constexpr int kSplitTolerance = 23;
constexpr Millis kAfterSplit{150};
constexpr Millis kAfterTab{120};
constexpr Millis kAfterKeys{80};
constexpr Millis kDefaultWait{4000};
constexpr std::int64_t kLongestWaitMs = 15000;

const Json* member(const Json& step, const char* name) {
  if (!step.is_object()) return nullptr;
  auto it = step.find(name);
  return it == step.end() ? nullptr : &*it;
}

const Json* text_member(const Json& step, const char* name) {
  const Json* value = member(step, name);
  return value && value->is_string() ? value : nullptr;
}

// A window handle: a JSON integer that fits a signed 64-bit integer.
std::optional<WindowId> handle_of(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<WindowId>(n);
  }
  if (value.is_number_integer()) return static_cast<WindowId>(value.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::string step_text_arg(const Json& step, const char* name) {
  const Json* value = text_member(step, name);
  return value ? value->get<std::string>() : std::string();
}

const TabAction* find_tab_action(const Json& step) {
  const std::string tab = step_text_arg(step, "tab");
  for (const auto& row : TabActions) {
    if (row.name == tab) return &row;
  }
  return nullptr;
}

Result<std::string_view> not_a_tab_action_error(const TabAction* row, const Json& step) {
  if (row) return row->keys;
  return unexpected(step_text_arg(step, "tab") + " is not a tab action.");
}

std::optional<std::string> never_showed_error(bool shown, const Json& step) {
  if (shown) return std::nullopt;
  return "The window in front never showed " + step_text_arg(step, "wait") + ".";
}

std::string not_a_browser_error() { return "The window in front is not a browser."; }

std::vector<Rect> split_cells(Rect work, std::size_t count) {
  const int columns = count == 4 ? 2 : static_cast<int>(count);
  const int rows = count == 4 ? 2 : 1;
  std::vector<Rect> cells;
  for (int i = 0; i < static_cast<int>(count); ++i) {
    const int c = i % columns, r = i / columns;
    cells.push_back(Rect::from_edges(
        work.x + (c * work.width) / columns, work.y + (r * work.height) / rows,
        work.x + ((c + 1) * work.width) / columns, work.y + ((r + 1) * work.height) / rows));
  }
  return cells;
}

namespace {

class StepRunner final : public ActSteps {
 public:
  explicit StepRunner(ActStepDeps deps) : deps_(std::move(deps)) {}

  std::optional<std::string> run_act_step(const Json& step, ExeCache& cache,
                                          std::vector<PageCheck>& checks) override {
    if (const Json* focus = member(step, "focus")) {
      if (auto handle = handle_of(*focus)) return focus_handle(*handle);
      if (focus->is_string()) return focus_name(focus->get<std::string>(), cache);
    }
    if (const Json* launch = text_member(step, "launch")) {
      return launch_step(deps_, launch->get<std::string>(), step_text_arg(step, "url"), cache,
                         checks);
    }
    if (const Json* split = member(step, "split"); split && split->is_array()) {
      return split_windows(*split, cache);
    }

    auto& windows = deps_.windows;
    const WindowId front = windows.foreground();
    if (front && windows.pid(front) == windows.own_pid()) return "No app is in front.";

    if (const Json* action = text_member(step, "window")) {
      return deps_.actions.window_action(front, action->get<std::string>(), cache);
    }
    if (const Json* go = text_member(step, "go")) {
      return open_url_in_browser(deps_, front, go->get<std::string>(), cache, checks);
    }
    if (const Json* tabs = member(step, "tabs");
        tabs && tabs->is_array() && is_browser_window(windows, front, cache)) {
      const auto addresses = next_tabs_text(*tabs);
      if (auto check = open_tabs_with_exe(deps_, front, addresses, cache)) {
        checks.push_back(std::move(*check));
        return std::nullopt;
      }
      return open_tabs_by_keys(deps_, addresses, front, cache, checks);
    }
    if (const Json* find = text_member(step, "find")) {
      const std::string address = deps_.sites.resolve_site_url(find->get<std::string>());
      return open_url_in_browser(deps_, front, address, cache, checks);
    }
    if (text_member(step, "tab")) return tab_action(step, front, cache);
    if (const Json* keys = text_member(step, "keys")) {
      deps_.keyboard.focused_control(front);
      if (auto error = deps_.keyboard.send_keys(keys->get<std::string>())) return error;
      deps_.clock.sleep_for(kAfterKeys);
      return std::nullopt;
    }
    if (const Json* type = text_member(step, "type")) {
      const std::string text = type->get<std::string>();
      const WindowId control = deps_.keyboard.focused_control(front);
      if (deps_.keyboard.insert_into_edit(control, text)) return std::nullopt;
      return deps_.keyboard.paste_text(text, true);
    }
    if (text_member(step, "wait")) return wait_title(step);
    return to_json_text(step) + " is not a step this can run.";
  }

  std::optional<std::string> step_address(const Json& step) override {
    if (const Json* go = text_member(step, "go")) return go->get<std::string>();
    if (const Json* find = text_member(step, "find")) {
      return deps_.sites.resolve_site_url(find->get<std::string>());
    }
    return std::nullopt;
  }

  bool tab_title_is_blank(std::string_view title) override {
    return desktop::tab_title_is_blank(title);
  }

 private:
  std::optional<std::string> focus_handle(WindowId window) {
    if (deps_.actions.bring_to_front(window)) return std::nullopt;
    return "That window would not come to the front.";
  }

  std::optional<std::string> focus_name(const std::string& name, ExeCache& cache) {
    const std::string wanted = lower_case(name);
    const auto listed = app_windows(deps_.windows, cache, false);
    std::vector<std::pair<std::string, std::string>> lowered;  // stem, title
    for (const auto& w : listed) lowered.emplace_back(lower_case(path_stem_text(w.exe)), lower_case(w.title));
    const AppWindow* found = nullptr;
    for (int pass = 0; pass < 4 && !found; ++pass) {
      for (std::size_t i = 0; i < listed.size() && !found; ++i) {
        const auto& [stem, title] = lowered[i];
        const bool match = pass == 0   ? stem == wanted
                           : pass == 1 ? title == wanted
                           : pass == 2 ? stem.find(wanted) != std::string::npos
                                       : title.find(wanted) != std::string::npos;
        if (match) found = &listed[i];
      }
    }
    if (!found) return "No " + name + " window is open.";
    if (!deps_.actions.bring_to_front(found->hwnd)) return name + " would not come to the front.";
    return std::nullopt;
  }

  std::optional<std::string> split_windows(const Json& list, ExeCache& cache) {
    auto& windows = deps_.windows;
    std::vector<WindowId> taken;
    for (const auto& element : list) {
      if (taken.size() == kMostSplitWindows) break;
      auto handle = handle_of(element);
      if (handle && windows.state(*handle).exists) taken.push_back(*handle);
    }
    if (taken.size() < 2) return "Name at least two open windows to put side by side.";
    const auto cells = split_cells(windows.work_area(taken.front()), taken.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
      const WindowId w = taken[i];
      if (is_full_screen(windows, w) && is_browser_window(windows, w, cache) &&
          deps_.actions.bring_to_front(w) && !deps_.keyboard.send_keys("f11")) {
        deps_.actions.wait_full_screen_exit(w);
      }
      const auto& cell = cells[i];
      windows.restore(w);
      windows.move_resize(w, cell.x, cell.y, cell.width, cell.height);
    }
    deps_.clock.sleep_for(kAfterSplit);
    for (std::size_t i = 0; i < taken.size(); ++i) {
      const auto rect = read_window_rect(windows, taken[i]);
      if (std::abs(rect.x - cells[i].x) > kSplitTolerance ||
          std::abs(rect.y - cells[i].y) > kSplitTolerance) {
        return "Not every window moved into place.";
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> tab_action(const Json& step, WindowId front, ExeCache& cache) {
    const TabAction* row = find_tab_action(step);
    auto keys = not_a_tab_action_error(row, step);
    if (!keys) return keys.error();
    if (!is_browser_window(deps_.windows, front, cache)) return not_a_browser_error();
    if (auto error = deps_.keyboard.send_keys(*keys)) return error;
    deps_.clock.sleep_for(kAfterTab);
    return std::nullopt;
  }

  std::optional<std::string> wait_title(const Json& step) {
    const std::string text = lower_case(step_text_arg(step, "wait"));
    std::vector<std::string> alternatives;
    for (std::size_t start = 0;;) {
      const auto bar = text.find('|', start);
      alternatives.push_back(text.substr(start, bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    Millis limit = kDefaultWait;
    if (const Json* ms = member(step, "ms"); ms && ms->is_number_integer()) {
      const bool negative = ms->is_number_unsigned() ? false : ms->get<std::int64_t>() < 0;
      if (!negative) {
        const auto value = ms->is_number_unsigned() ? ms->get<std::uint64_t>()
                                                    : static_cast<std::uint64_t>(ms->get<std::int64_t>());
        limit = Millis(std::min<std::uint64_t>(value, kLongestWaitMs));
      }
    }
    return never_showed_error(wait_front_title(deps_.windows, deps_.clock, limit, alternatives),
                              step);
  }

  ActStepDeps deps_;
};

}  // namespace

std::unique_ptr<ActSteps> make_act_steps(ActStepDeps deps) {
  return std::make_unique<StepRunner>(std::move(deps));
}

}  // namespace velq::desktop
