#include "base/clock.h"

#include <time.h>

#include <thread>

namespace velq {
namespace {

class SystemClock final : public Clock {
 public:
  SteadyTime steady_now() override { return std::chrono::steady_clock::now(); }
  BootTime boot_now() override { return BootClock::now(); }
  std::int64_t wall_ms() override { return now_ms(); }
  void sleep_for(Millis duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

BootClock::time_point BootClock::now() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace velq
