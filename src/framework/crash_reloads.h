// When a window's crashed web process is loaded again: after a pause that grows with each crash
// in a row, and not at all after a few (a web engine upgraded under the running app crashes at
// every load). No GTK here.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace velq::framework {

class CrashReloads {
 public:
  // Crashes in a row after which the page is left alone.
  static constexpr int kMostInARow = 5;
  static constexpr Millis kFirstPause{1000};
  // A crash this long after the one before starts a new row.
  static constexpr Millis kCalm{60'000};

  // Main thread. One crash at `now`: the pause before the reload, or none when the page is not
  // to be loaded again (the kMostInARow'th crash in a row and every one after it).
  std::optional<Millis> on_crash(SteadyTime now);
  int in_a_row() const { return in_a_row_; }

 private:
  int in_a_row_ = 0;
  std::optional<SteadyTime> last_;
};

}  // namespace velq::framework
