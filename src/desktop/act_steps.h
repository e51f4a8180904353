// The steps of the `act` tool as the act frame reaches them: one small interface, so the frame
// does not know how a step is carried out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "desktop/window_listing.h"
#include "platform/window_list.h"

namespace velq::desktop {

class Keyboard;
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
};

// The step runner of this build.
std::unique_ptr<ActSteps> make_act_steps(ActStepDeps deps);

}  // namespace velq::desktop
