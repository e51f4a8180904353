// Single instance without a display: the second acquire of a name hands its launch to the first.
#include "framework/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace velq::framework {
namespace {

TEST(SingleInstanceTest, ASecondLaunchIsHandedToTheFirst) {
  std::string name = "com.velquor.framework-unit." + std::to_string(getpid());
  SingleInstance first;
  ASSERT_TRUE(first.acquire(name, {}));
  std::optional<SecondLaunch> heard;
  first.listen([&](SecondLaunch launch) { heard = std::move(launch); });

  std::atomic<bool> second_is_first{true};
  std::thread second([&] {
    SingleInstance other;
    second_is_first = other.acquire(name, {{"--x", "ü y"}, "/some dir"});
  });
  for (int spins = 0; spins < 5000 && !heard; ++spins) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  second.join();
  EXPECT_FALSE(second_is_first);
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ(heard->args, (std::vector<std::string>{"--x", "ü y"}));
  EXPECT_EQ(heard->cwd, "/some dir");
}

TEST(SingleInstanceTest, NamesAreFreedWithTheirOwner) {
  std::string name = "com.velquor.framework-unit.free." + std::to_string(getpid());
  {
    SingleInstance first;
    ASSERT_TRUE(first.acquire(name, {}));
  }
  SingleInstance again;
  EXPECT_TRUE(again.acquire(name, {}));
}

TEST(SingleInstanceTest, LaunchMessages) {
  SecondLaunch launch{{"a", "\n"}, "/w"};
  auto text = encode_launch(launch);
  ASSERT_TRUE(text.ends_with("\n"));
  EXPECT_EQ(text.find('\n'), text.size() - 1);  // one line, whatever the arguments hold
  auto back = decode_launch(text.substr(0, text.size() - 1));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->args, launch.args);
  EXPECT_EQ(back->cwd, "/w");
  for (const char* bad : {"", "[]", R"({"args":[1]})", "{"}) {
    EXPECT_FALSE(decode_launch(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace velq::framework
