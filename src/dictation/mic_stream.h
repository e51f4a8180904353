// Microphone input streams as mono 32-bit float audio: the channels of each sample frame are
// averaged into one sample, and the samples go to the bar page as audio frames (little-endian
// floats, no header) or, for a gated stream, to the speech gate one callback at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/channel.h"
#include "dictation/dictation.h"
#include "platform/audio.h"

namespace velq::dictation {

// The mono samples of one callback of a gated stream.
using MicBlock = std::vector<float>;

// The state of one stream's data callback; reached from the capture thread only.
class MicSink {
 public:
  // `gate`: the speech gate's channel for a gated stream; none sends audio frames on `channel`.
  MicSink(std::shared_ptr<PageChannel> channel, platform::StreamConfig config,
          std::optional<Channel<MicBlock>::Sender> gate = std::nullopt);

  void downmix_f32(std::span<const float> samples);
  void downmix_i32(std::span<const std::int32_t> samples);
  void downmix_u16(std::span<const std::uint16_t> samples);
  void downmix_i16(std::span<const std::int16_t> samples);

  std::size_t pending_bytes() const { return pending_.size(); }

 private:
  template <class T, class Convert>
  void downmix(std::span<const T> samples, Convert convert);

  std::shared_ptr<PageChannel> channel_;
  std::optional<Channel<MicBlock>::Sender> gate_;
  std::string pending_;
  std::uint16_t channels_;
  std::uint64_t frame_samples_;
};

// Builds an input stream of this format whose callback feeds a MicSink; not started. The
// formats are i16, i32, u16 and f32; the stream error goes to standard error as
// "microphone: {}".
Result<std::unique_ptr<platform::InputStream>> open_input_stream(
    platform::AudioHost& host, const platform::InputDevice& device, platform::StreamConfig config,
    platform::SampleFormat format, std::shared_ptr<PageChannel> channel,
    std::optional<Channel<MicBlock>::Sender> gate = std::nullopt);

// Writes "microphone: {text}" to standard error.
void report_stream_error(const std::string& text);

}  // namespace velq::dictation
