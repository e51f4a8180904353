// Microphones of the system's sound server: the input devices, their own formats, and input
// streams that hand their buffers to a callback on a capture thread of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velq::platform {

// The sample formats an input device may deliver, in this order.
enum class SampleFormat { kI8, kI16, kI24, kI32, kI64, kU8, kU16, kU32, kU64, kF32, kF64 };

// "i16", "f32", ...
std::string_view sample_format_name(SampleFormat format);

struct InputDevice {
  std::string id;    // the server's own name
  std::string name;  // what the user is shown and the settings hold
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;  // Hz
};

struct DeviceConfig {
  StreamConfig stream;
  SampleFormat format = SampleFormat::kF32;
};

// Stream errors (the texts the dictation shows and logs).
inline constexpr std::string_view kDeviceGone =
    "The requested device is no longer available. For example, it has been unplugged.";
std::string backend_error(std::string_view description);  // "A backend-specific error ..."

// Interleaved samples in the stream's format; `samples` counts samples, not frames.
using AudioData = std::function<void(const void* data, std::size_t samples)>;
using AudioError = std::function<void(const std::string& text)>;

// A built stream. Dropping it stops the capture and returns only once its capture thread has
// left both callbacks for good.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Owner's thread. Starts delivering buffers.
  virtual Result<void> start() = 0;
};

// Any thread; each call waits for the server a bounded time.
class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The microphones in the server's order (monitors of outputs left out).
  virtual Result<std::vector<InputDevice>> input_devices() = 0;
  // The server's default microphone; none when there is no microphone.
  virtual Result<std::optional<InputDevice>> default_input_device() = 0;
  virtual Result<DeviceConfig> default_input_config(const InputDevice& device) = 0;
  // A stream, not started. After an error the stream delivers nothing more.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                                  StreamConfig config,
                                                                  SampleFormat format,
                                                                  AudioData on_data,
                                                                  AudioError on_error) = 0;
};

std::unique_ptr<AudioHost> make_audio_host();

}  // namespace velq::platform
