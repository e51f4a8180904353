// The frame of the `act` tool: one call at a time, the pre-pass that folds new-tab steps and
// address steps into one tabs step, the run loop with its traces, and the page checks.
#pragma once

#include <mutex>

#include "base/clock.h"
#include "base/json.h"
#include "desktop/act_steps.h"
#include "platform/window_list.h"

namespace velq::desktop {

// Held from the start to the end of every act call, so steps never run concurrently.
std::mutex& act_lock();

// The steps after the pre-pass: a step with an address that directly follows a {"tab": "new"}
// step replaces it by {"tabs": [...]}, taking in the step before that when it has a `tabs`
// list or an address of its own.
std::vector<Json> fold_tab_steps(const Json& steps, ActSteps& runner);

// Thread: any worker; a second call waits for the first.
class ActFrame {
 public:
  ActFrame(platform::WindowList& list, ActSteps& steps, Clock& clock)
      : list_(list), steps_(steps), clock_(clock) {}

  // `args` with `steps` (anything but a list runs nothing); answers
  // {"error", "front", "ms", "ok", "steps"}.
  Json act(const Json& args);

 private:
  std::optional<std::string> check_pages(const std::vector<PageCheck>& checks);

  platform::WindowList& list_;
  ActSteps& steps_;
  Clock& clock_;
};

}  // namespace velq::desktop
