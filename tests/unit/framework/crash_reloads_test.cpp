#include "framework/crash_reloads.h"

#include <gtest/gtest.h>

#include <vector>

namespace velq::framework {
namespace {

TEST(CrashReloads, PausesGrowAndStopAfterAFewInARow) {
  struct Case {
    const char* name;
    std::vector<long long> crash_after_ms;  // since the crash before (the first: since start)
    std::vector<long long> pauses;          // -1: not loaded again
  };
  const Case kCases[] = {
      {"each crash at its reload", {0, 1000, 2000, 4000, 8000, 1000},
       {1000, 2000, 4000, 8000, -1, -1}},
      {"a page that ran a while starts a new row", {0, 1000, 2000 + 60'000, 1000},
       {1000, 2000, 1000, 2000}},
      {"just under the calm stays in the row", {0, 1000 + 59'999, 2000 + 59'999},
       {1000, 2000, 4000}},
      {"left alone: a crash much later is reloaded again", {0, 1, 2, 3, 4, 100'000},
       {1000, 2000, 4000, 8000, -1, 1000}},
  };
  for (const auto& c : kCases) {
    CrashReloads reloads;
    SteadyTime now{};
    std::vector<long long> pauses;
    for (long long after : c.crash_after_ms) {
      now += Millis(after);
      auto pause = reloads.on_crash(now);
      pauses.push_back(pause ? pause->count() : -1);
    }
    EXPECT_EQ(pauses, c.pauses) << c.name;
  }
}

}  // namespace
}  // namespace velq::framework
