// What the application shell needs of the focus-session subsystem: resuming a session saved in
// focus.json, ending or restoring it, the watcher thread, the focus tool, the pill and its box.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/json.h"
#include "focus/sessions.h"

namespace velq::focus {

// The pill page's visible box: x, y, width, height in physical pixels relative to the pill
// window's client area; all zero until the first report.
inline Guarded<std::array<double, 4>> PILL_RECT;

class Focus {
 public:
  virtual ~Focus() = default;

  // Any thread. When `focus_json` is one session record, puts it in place of the running session
  // and answers its deadline (ms since 1970); none otherwise, and nothing changes.
  virtual std::optional<std::int64_t> resume_saved(std::string_view focus_json) = 0;
  // Any thread. Ends the running session with `reason`, restoring the desktop; nothing when none.
  virtual void end_focus(std::string_view reason) = 0;
  // Main thread, on exit. Takes the running session out and undoes its changes to the desktop;
  // nothing when none runs.
  virtual void restore_after_focus() = 0;
  // Thread body, started once; every 250 ms a pass over the running session.
  virtual void focus_watch() = 0;
  // Blocking-pool thread. One action of the focus feature; failures are objects with `error`.
  virtual Json focus_tool(const Json& args) = 0;
  // Any thread. Builds the pill when missing, places it on the primary monitor and shows it.
  virtual void place_pill() = 0;
};

// The focus sessions over their ports.
std::unique_ptr<Focus> make_focus(FocusPorts ports);

}  // namespace velq::focus
