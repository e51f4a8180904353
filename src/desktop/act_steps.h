// The steps of the `act` tool as the act frame reaches them: one small interface, so the frame
// does not know how a step is carried out.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/geometry.h"
#include "base/json.h"
#include "base/result.h"
#include "desktop/window_listing.h"
#include "platform/window_list.h"

namespace velq::desktop {

class Keyboard;
class ProgramStarter;
class SiteResolver;
class WindowActions;

// A pending check that a navigation finished: the window's title before it, the window, and a
// keyword of the opened address.
struct PageCheck {
  std::string title;
  WindowId window = 0;
  std::string keyword;
};

// Thread: the act call's worker; the frame runs one act call at a time (act_lock).
class ActSteps {
 public:
  virtual ~ActSteps() = default;
  // Carries out one step (a JSON value of the `steps` list, as the pre-pass left it), appending
  // a PageCheck per navigation; none on success, else the sentence for the person.
  virtual std::optional<std::string> run_act_step(const Json& step, ExeCache& cache,
                                                  std::vector<PageCheck>& checks) = 0;
  // The address a step opens: its `go` text, else the site its `find` text resolves to (which
  // may ask the web); none for any other step.
  virtual std::optional<std::string> step_address(const Json& step) = 0;
  // True when a tab title shows a new or blank tab or a bare address.
  virtual bool tab_title_is_blank(std::string_view title) = 0;
};

// What the steps work through; each outlives them.
struct ActStepDeps {
  platform::WindowList& windows;
  Keyboard& keyboard;
  WindowActions& actions;
  Clock& clock;
  ProgramStarter& starter;
  SiteResolver& sites;
  // The application folders the launch step searches, walked afresh on each launch.
  std::function<std::vector<std::filesystem::path>()> app_folders;
  // A process's command-line arguments (argv[0] first); empty when unreadable or unset.
  std::function<std::vector<std::string>(std::uint32_t pid)> process_arguments = {};
};

// The tab actions by name (exact, case included) and their keys.
struct TabAction {
  std::string_view name;
  std::string_view keys;
};
inline constexpr std::array<TabAction, 5> TabActions = {{{"new", "ctrl+t"},
                                                         {"close", "ctrl+w"},
                                                         {"next", "ctrl+tab"},
                                                         {"prev", "ctrl+shift+tab"},
                                                         {"reopen", "ctrl+shift+t"}}};

// The member's text; empty when it is missing or not text.
std::string step_text_arg(const Json& step, const char* name);
// The row whose name equals the `tab` text; none when no row does.
const TabAction* find_tab_action(const Json& step);
// The row's keys, or "{} is not a tab action." with the `tab` text.
Result<std::string_view> not_a_tab_action_error(const TabAction* row, const Json& step);
// None when shown, else "The window in front never showed {}." with the `wait` text.
std::optional<std::string> never_showed_error(bool shown, const Json& step);
std::string not_a_browser_error();

// The cells of `count` windows put side by side on a work area: 2 x 2 for four, else one row.
std::vector<Rect> split_cells(Rect work, std::size_t count);

// The step runner of this build.
std::unique_ptr<ActSteps> make_act_steps(ActStepDeps deps);

}  // namespace velq::desktop
