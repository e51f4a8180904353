#include "base/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace velq {
namespace {

TEST(Channel, DeliversInOrderAndEndsWhenSendersAreGone) {
  auto [tx, rx] = Channel<int>::make();
  std::thread producer([tx = std::move(tx)] {
    for (int i = 0; i < 1000; ++i) tx.send(i);
  });
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(rx.recv(), i);
  producer.join();
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto pair = Channel<int>::make();
  auto tx = pair.first;
  { auto rx = std::move(pair.second); }
  EXPECT_FALSE(tx.send(1));
}

TEST(Channel, RecvForTimesOut) {
  auto [tx, rx] = Channel<int>::make();
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5)), std::nullopt);
  tx.send(3);
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5)), 3);
}

}  // namespace
}  // namespace velq
