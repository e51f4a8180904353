#include "base/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace velq {
namespace {

using namespace std::chrono_literals;

TEST(WorkersTest, BlockedTasksNeverHoldUpANewOne) {
  Workers workers;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting{0};
  for (int i = 0; i < 8; ++i) {
    workers.run([&, released] {
      ++waiting;
      released.wait();
    });
  }
  std::promise<void> ran;
  workers.run([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(workers.threads(), 9u);
  release.set_value();
  while (waiting < 8) std::this_thread::sleep_for(1ms);
}

TEST(WorkersTest, AnIdleWorkerTakesTheNextTaskAndEndsAfterItsIdleLimit) {
  Workers workers(200ms);
  std::vector<std::thread::id> ids;
  for (int i = 0; i < 5; ++i) {
    std::promise<std::thread::id> id;
    // A task that throws costs nothing but itself.
    workers.run([&] {
      id.set_value(std::this_thread::get_id());
      throw std::runtime_error("dropped");
    });
    ids.push_back(id.get_future().get());
    for (int spins = 0; spins < 1000 && workers.idle() == 0; ++spins) std::this_thread::sleep_for(1ms);
  }
  for (auto id : ids) EXPECT_EQ(id, ids.front());
  EXPECT_EQ(workers.threads(), 1u);
  for (int i = 0; i < 100 && workers.threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(workers.threads(), 0u);
}

}  // namespace
}  // namespace velq
