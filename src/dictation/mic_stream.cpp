#include "dictation/mic_stream.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace velq::dictation {
namespace {

void append_le(std::string& bytes, float sample) {
  static_assert(std::endian::native == std::endian::little);
  char raw[sizeof sample];
  std::memcpy(raw, &sample, sizeof sample);
  bytes.append(raw, sizeof raw);
}

template <class T>
std::span<const T> typed(const void* data, std::size_t samples) {
  return {static_cast<const T*>(data), samples};
}

}  // namespace

MicSink::MicSink(std::shared_ptr<PageChannel> channel, platform::StreamConfig config,
                 std::optional<Channel<MicBlock>::Sender> gate)
    : channel_(std::move(channel)),
      gate_(std::move(gate)),
      channels_(config.channels == 0 ? 1 : config.channels),
      frame_samples_(config.rate / 50) {
  if (!gate_) pending_.reserve(frame_samples_ * 8);
}

template <class T, class Convert>
void MicSink::downmix(std::span<const T> samples, Convert convert) {
  MicBlock block;
  if (gate_) block.reserve((samples.size() + channels_ - 1) / channels_);
  for (std::size_t start = 0; start < samples.size(); start += channels_) {
    const std::size_t count = std::min<std::size_t>(channels_, samples.size() - start);
    float sum = -0.0f;
    for (std::size_t i = 0; i < count; ++i) sum += convert(samples[start + i]);
    const float mono = sum / static_cast<float>(count);
    if (gate_) {
      block.push_back(mono);
    } else {
      append_le(pending_, mono);
    }
  }
  if (gate_) {
    gate_->send(std::move(block));
    return;
  }
  if (pending_.size() >= frame_samples_ * 4) {
    std::string frame = std::exchange(pending_, std::string());
    if (channel_) channel_->send_bytes(std::move(frame));
  }
}

void MicSink::downmix_f32(std::span<const float> samples) {
  downmix(samples, [](float x) { return x; });
}
void MicSink::downmix_i32(std::span<const std::int32_t> samples) {
  downmix(samples, [](std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; });
}
void MicSink::downmix_u16(std::span<const std::uint16_t> samples) {
  downmix(samples, [](std::uint16_t x) { return static_cast<float>(int{x} - 32768) * 0x1p-15f; });
}
void MicSink::downmix_i16(std::span<const std::int16_t> samples) {
  downmix(samples, [](std::int16_t x) { return static_cast<float>(x) * 0x1p-15f; });
}

void report_stream_error(const std::string& text) {
  std::fprintf(stderr, "microphone: %s\n", text.c_str());
}

Result<std::unique_ptr<platform::InputStream>> open_input_stream(
    platform::AudioHost& host, const platform::InputDevice& device, platform::StreamConfig config,
    platform::SampleFormat format, std::shared_ptr<PageChannel> channel,
    std::optional<Channel<MicBlock>::Sender> gate) {
  using platform::SampleFormat;
  auto sink = std::make_shared<MicSink>(std::move(channel), config, std::move(gate));
  platform::AudioData on_data;
  switch (format) {
    case SampleFormat::kF32:
      on_data = [sink](const void* d, std::size_t n) { sink->downmix_f32(typed<float>(d, n)); };
      break;
    case SampleFormat::kI32:
      on_data = [sink](const void* d, std::size_t n) {
        sink->downmix_i32(typed<std::int32_t>(d, n));
      };
      break;
    case SampleFormat::kU16:
      on_data = [sink](const void* d, std::size_t n) {
        sink->downmix_u16(typed<std::uint16_t>(d, n));
      };
      break;
    case SampleFormat::kI16:
      on_data = [sink](const void* d, std::size_t n) {
        sink->downmix_i16(typed<std::int16_t>(d, n));
      };
      break;
    default:
      return unexpected("The requested stream configuration is not supported by the device.");
  }
  return host.build_input_stream(device, config, format, std::move(on_data), report_stream_error);
}

}  // namespace velq::dictation
