// Page channels over a pipe: framing, order across records and frames, frames sent before the
// page attaches, a slow reader, and a page that went away.
#include "framework/page_stream.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace velq::framework {
namespace {

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
    fcntl(write, F_SETFL, fcntl(write, F_GETFL) | O_NONBLOCK);
  }
  ~Pipe() {
    if (read >= 0) close(read);
  }
};

std::string read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Splits a stream into (kind, payload) frames.
std::vector<std::pair<int, std::string>> frames_of(const std::string& stream) {
  std::vector<std::pair<int, std::string>> frames;
  std::size_t at = 0;
  while (at + 5 <= stream.size()) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
      length |= std::uint32_t(std::uint8_t(stream[at + 1 + i])) << (8 * i);
    frames.emplace_back(std::uint8_t(stream[at]), stream.substr(at + 5, length));
    at += 5 + length;
  }
  EXPECT_EQ(at, stream.size());
  return frames;
}

TEST(PageStreamTest, FrameLayout) {
  EXPECT_EQ(encode_frame(kFrameBytes, "ab"), std::string("\x01\x02\x00\x00\x00"
                                                         "ab",
                                                         7));
  EXPECT_EQ(encode_frame(kFrameJson, ""), std::string("\x00\x00\x00\x00\x00", 5));
  EXPECT_EQ(encode_frame(kFrameJson, std::string(0x10203, 'x')).substr(0, 5),
            std::string("\x00\x03\x02\x01\x00", 5));
}

TEST(PageStreamTest, WaitsForThePageThenKeepsOneOrder) {
  Pipe pipe;
  auto stream = std::make_shared<PageStream>(7, "token");
  stream->send_json({{"kind", "begin"}});
  stream->send_bytes(std::string("\x00\x01", 2));
  EXPECT_FALSE(stream->attached());
  ASSERT_TRUE(stream->attach(pipe.write));
  EXPECT_FALSE(stream->attach(dup(pipe.read)));  // one page per channel
  stream->send_text(R"({"kind":"stop"})");
  stream->close();
  stream->send_json({{"kind", "late"}});  // dropped
  EXPECT_TRUE(stream->closed());
  auto frames = frames_of(read_all(pipe.read));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], std::make_pair(0, std::string(R"({"kind":"begin"})")));
  EXPECT_EQ(frames[1], std::make_pair(1, std::string("\x00\x01", 2)));
  EXPECT_EQ(frames[2], std::make_pair(0, std::string(R"({"kind":"stop"})")));
}

TEST(PageStreamTest, ASlowReaderGetsEverythingInOrder) {
  // More than a pipe holds: the rest waits for the main loop to see room again.
  Pipe pipe;
  auto stream = std::make_shared<PageStream>(1, "t");
  ASSERT_TRUE(stream->attach(pipe.write));
  std::string received;
  std::thread reader([&] {
    char buffer[16384];
    for (;;) {
      ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
      if (n <= 0) return;
      received.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(50));  // slower than the sender
    }
  });
  constexpr int kCount = 2000;
  std::thread sender([&] {
    for (int i = 0; i < kCount; ++i) {
      if (i % 2) {
        stream->send_bytes(std::string(3840, static_cast<char>(i & 0x7f)));
      } else {
        stream->send_json({{"i", i}});
      }
    }
  });
  sender.join();
  for (int spins = 0; spins < 100000 && stream->pending_bytes() > 0; ++spins) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_EQ(stream->pending_bytes(), 0u);
  stream->close();
  reader.join();
  auto frames = frames_of(received);
  ASSERT_EQ(frames.size(), std::size_t(kCount));
  for (int i = 0; i < kCount; ++i) {
    if (i % 2) {
      EXPECT_EQ(frames[i].first, 1) << i;
      EXPECT_EQ(frames[i].second, std::string(3840, static_cast<char>(i & 0x7f))) << i;
    } else {
      EXPECT_EQ(frames[i].second, "{\"i\":" + std::to_string(i) + "}") << i;
    }
  }
}

TEST(PageStreamTest, APageThatWentAwayClosesTheChannel) {
  std::signal(SIGPIPE, SIG_IGN);
  auto pipe = std::make_unique<Pipe>();
  auto stream = std::make_shared<PageStream>(1, "t");
  ASSERT_TRUE(stream->attach(pipe->write));
  close(pipe->read);
  pipe->read = -1;
  stream->send_json({{"kind", "x"}});
  EXPECT_TRUE(stream->closed());
  stream->send_json({{"kind", "y"}});  // nothing happens
}

TEST(PageStreamTest, APageThatNeverReadsCannotGrowTheQueueWithoutBound) {
  auto stream = std::make_shared<PageStream>(1, "t");
  std::string frame(1 << 20, 'x');
  for (int i = 0; i < 70 && !stream->closed(); ++i) stream->send_bytes(frame);
  EXPECT_TRUE(stream->closed());
}

}  // namespace
}  // namespace velq::framework
