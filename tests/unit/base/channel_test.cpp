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

TEST(Channel, ABoundedChannelKeepsOrderAndFreesAWaitingSenderWhenTheReceiverGoes) {
  auto bounded = Channel<int>::make(2);
  std::thread producer([tx = bounded.first] {
    for (int i = 0; i < 1000; ++i) tx.send(i);
  });
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(bounded.second.recv(), i);
  producer.join();

  auto full = Channel<int>::make(1);
  ASSERT_TRUE(full.first.send(1));
  bool sent = true;
  std::thread waiting([&] { sent = full.first.send(2); });  // the queue is full: it waits
  { auto gone = std::move(full.second); }
  waiting.join();
  EXPECT_FALSE(sent);
}

TEST(Channel, RecvForTimesOut) {
  auto [tx, rx] = Channel<int>::make();
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5)), std::nullopt);
  tx.send(3);
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5)), 3);
}

TEST(Channel, TheLastSenderGoingAfterTheReceiverFreesNothingWhileLocked) {
  // Run under the sanitizers: the sender is the state's last owner here.
  for (int i = 0; i < 100; ++i) {
    auto pair = Channel<int>::make();
    { auto rx = std::move(pair.second); }
    std::thread([tx = std::move(pair.first)]() mutable { tx.send(1); }).join();
  }
}

TEST(Channel, AssigningOverAReceiverClosesItsOldChannel) {
  auto [tx_a, rx_a] = Channel<int>::make();
  auto [tx_b, rx_b] = Channel<int>::make();
  rx_a = std::move(rx_b);
  EXPECT_FALSE(tx_a.send(1));
  EXPECT_TRUE(tx_b.send(2));
  EXPECT_EQ(rx_a.recv(), 2);
}

}  // namespace
}  // namespace velq
