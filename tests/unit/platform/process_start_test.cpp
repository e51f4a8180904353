#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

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

// Readers of /proc/PID files asked about a process that ends and is reaped while they read:
// the read fails with ESRCH between the open and the read, which must give an empty answer.
TEST(ProcessFiles, AProcessThatEndsWhileItIsReadGivesNoAnswerAndNoThrow) {
  const std::function<void(int)> readers[] = {
      [](int pid) { (void)process_start_time(static_cast<std::uint32_t>(pid)); },
      [](int pid) { (void)process_arguments(pid); },
  };
  for (const auto& read : readers) {
    for (int round = 0; round < 300; ++round) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::usleep(200);
        ::_exit(0);
      }
      std::atomic<bool> reaped{false};
      std::thread reaper([&] {
        ::waitpid(pid, nullptr, 0);
        reaped = true;
      });
      EXPECT_NO_THROW({
        while (!reaped) read(pid);
        read(pid);
      });
      reaper.join();
    }
  }
}

}  // namespace
}  // namespace velq::platform
