#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process.h"

namespace velq::platform {
namespace {

TEST(ProcessStartTime, ARunningProcessHasOneThatStaysAGoneOneHasNone) {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const auto mine = process_start_time(pid);
  ASSERT_TRUE(mine);
  EXPECT_EQ(process_start_time(pid), mine);
  // Above the largest pid Linux hands out (2^22).
  EXPECT_FALSE(process_start_time((1u << 22) + 1));
}

}  // namespace
}  // namespace velq::platform
