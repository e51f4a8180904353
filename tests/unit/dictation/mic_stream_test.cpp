#include "dictation/mic_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fakes/fake_page_channel.h"

namespace velq::dictation {
namespace {

// Keeps each binary message as its floats.
class FrameChannel final : public fakes::FakePageChannel {
 public:
  std::vector<std::vector<float>> frames;
  std::vector<std::size_t> sizes;
  void send_text(std::string) override {}
  void send_bytes(std::string bytes) override {
    sizes.push_back(bytes.size());
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    frames.push_back(std::move(samples));
  }
};

struct Rig {
  explicit Rig(std::uint16_t channels, std::uint32_t rate = 50)
      : channel(std::make_shared<FrameChannel>()), sink(channel, {channels, rate}) {}
  std::shared_ptr<FrameChannel> channel;
  MicSink sink;
};

TEST(MicStream, ConvertsEachFormatToFullScaleFloats) {
  // One channel at 50 Hz: every sample is a frame of its own.
  Rig r(1);
  r.sink.downmix_i16(std::vector<std::int16_t>{-32768, 32767, 0});
  r.sink.downmix_u16(std::vector<std::uint16_t>{0, 32768, 65535});
  r.sink.downmix_i32(std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()});
  r.sink.downmix_f32(std::vector<float>{1.5f, -2.0f});
  const std::vector<std::vector<float>> expected = {{-1.0f, 0.999969482421875f, 0.0f},
                                                    {-1.0f, 0.0f, 0.999969482421875f},
                                                    {-1.0f, 1.0f},
                                                    {1.5f, -2.0f}};
  EXPECT_EQ(r.channel->frames, expected);
}

TEST(MicStream, AveragesChannelsOfEachFrame) {
  Rig r(2);
  r.sink.downmix_f32(std::vector<float>{1.5f, 1.5f, 0.25f, 0.75f, -0.5f});  // last group: alone
  EXPECT_EQ(r.channel->frames, (std::vector<std::vector<float>>{{1.5f, 0.5f, -0.5f}}));

  r.sink.downmix_f32(std::vector<float>{-0.0f, -0.0f});
  ASSERT_EQ(r.channel->frames.size(), 2u);
  EXPECT_TRUE(std::signbit(r.channel->frames[1][0]));

  Rig none(0);  // no channel count: every sample is its own group
  none.sink.downmix_i16(std::vector<std::int16_t>{16384, -16384});
  EXPECT_EQ(none.channel->frames, (std::vector<std::vector<float>>{{0.5f, -0.5f}}));
}

TEST(MicStream, SendsWhatGatheredOnceTwentyMillisecondsAreThere) {
  Rig small(2, 48000);  // 480 frames a callback: every second callback sends 960 samples
  const std::vector<std::int16_t> buffer480(960, 100);
  for (int i = 0; i < 4; ++i) small.sink.downmix_i16(buffer480);
  EXPECT_EQ(small.channel->sizes, (std::vector<std::size_t>{3840, 3840}));
  small.sink.downmix_i16(buffer480);
  EXPECT_EQ(small.sink.pending_bytes(), 1920u);  // left unsent should the stream end now

  Rig large(1, 48000);  // 1,024 frames a callback: every callback sends all of it
  const std::vector<float> buffer1024(1024, 0.1f);
  for (int i = 0; i < 3; ++i) large.sink.downmix_f32(buffer1024);
  EXPECT_EQ(large.channel->sizes, (std::vector<std::size_t>{4096, 4096, 4096}));

  Rig slow(1, 49);  // below 50 Hz: every callback sends, also an empty one
  slow.sink.downmix_f32(std::vector<float>{});
  slow.sink.downmix_f32(std::vector<float>{0.5f});
  EXPECT_EQ(slow.channel->sizes, (std::vector<std::size_t>{0, 4}));
}

TEST(MicStream, GatedStreamHandsEachCallbackToTheGate) {
  auto [gate, blocks] = Channel<MicBlock>::make();
  auto channel = std::make_shared<FrameChannel>();
  MicSink sink(channel, {2, 48000}, gate);
  sink.downmix_i16(std::vector<std::int16_t>{16384, 16384, -16384});
  sink.downmix_i16(std::vector<std::int16_t>{});
  EXPECT_EQ(blocks.try_recv(), (MicBlock{0.5f, -0.5f}));
  EXPECT_EQ(blocks.try_recv(), MicBlock{});
  EXPECT_TRUE(channel->frames.empty());
}

}  // namespace
}  // namespace velq::dictation
