#include "framework/crash_reloads.h"

namespace velq::framework {

std::optional<Millis> CrashReloads::on_crash(SteadyTime now) {
  // The pauses before a reload count towards the calm: the page ran between the crashes only
  // when the time since the last crash exceeds its pause plus kCalm.
  const Millis last_pause = in_a_row_ > 0 ? kFirstPause * (1 << (in_a_row_ - 1)) : Millis(0);
  if (!last_ || now - *last_ >= last_pause + kCalm) in_a_row_ = 0;
  last_ = now;
  if (in_a_row_ >= kMostInARow) return std::nullopt;
  ++in_a_row_;
  if (in_a_row_ >= kMostInARow) return std::nullopt;
  return kFirstPause * (1 << (in_a_row_ - 1));
}

}  // namespace velq::framework
