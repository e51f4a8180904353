// Tasks and threads that the framework host starts keep the state they reach alive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "shell/framework_host.h"

namespace velq::shell {
namespace {

struct Owner {
  FrameworkHost host;
  std::atomic<bool>* gone = nullptr;
  int value = 7;
  ~Owner() { *gone = true; }
};

bool becomes_true(const std::atomic<bool>& flag) {
  for (int i = 0; i < 200 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag;
}

TEST(FrameworkHostTasks, KeepTheirOwnerAliveUntilTheyEnd) {
  for (bool task : {true, false}) {
    std::atomic<bool> gone{false};
    auto owner = std::make_shared<Owner>();
    owner->gone = &gone;
    owner->host.keep_alive(owner);
    std::promise<void> go;
    std::shared_future<void> went = go.get_future().share();
    std::promise<int> seen;
    Owner* raw = owner.get();
    auto body = [raw, went, &seen] {
      went.wait();
      seen.set_value(raw->value);  // after the last outside reference is gone
    };
    if (task) {
      owner->host.spawn(body);
    } else {
      owner->host.start_thread(body);
    }
    owner.reset();
    EXPECT_FALSE(gone) << task;
    go.set_value();
    EXPECT_EQ(seen.get_future().get(), 7) << task;
    EXPECT_TRUE(becomes_true(gone)) << "freed once the last one ends: " << task;
  }
}

}  // namespace
}  // namespace velq::shell
