#include "dictation/capture.h"

#include "base/json.h"
#include "dictation/mic_stream.h"

namespace velq::dictation {
namespace {

using platform::SampleFormat;

// A wanted device that is not there is no failure: the default one is used.
std::optional<platform::InputDevice> choose_device(platform::AudioHost& host,
                                                   const std::optional<std::string>& wanted) {
  if (wanted) {
    if (auto devices = host.input_devices()) {
      for (const auto& device : *devices) {
        if (device.name == *wanted) return device;
      }
    }
  }
  auto fallback = host.default_input_device();
  if (!fallback) return std::nullopt;
  return *fallback;
}

bool readable(SampleFormat format) {
  return format == SampleFormat::kI16 || format == SampleFormat::kI32 ||
         format == SampleFormat::kU16 || format == SampleFormat::kF32;
}

// Steps up to a started stream; the failure text otherwise, with no stream left open.
Result<std::unique_ptr<platform::InputStream>> open_capture(platform::AudioHost& host,
                                                            CaptureArgs& args,
                                                            const std::string& mode) {
  const auto device = choose_device(host, args.microphone);
  if (!device) return unexpected(std::string(kNoMicrophone));
  auto config = host.default_input_config(*device);
  if (!config) return unexpected(config.error());
  if (!readable(config->format)) {
    return unexpected("This microphone sends " +
                      std::string(platform::sample_format_name(config->format)) +
                      " audio, which Velquor Ziduviz cannot read.");
  }
  auto stream = open_input_stream(host, *device, config->stream, config->format, args.channel);
  if (!stream) return stream;
  if (args.channel) {
    args.channel->send_text(
        to_json_text(Json{{"kind", "start"}, {"mode", mode}, {"rate", config->stream.rate}}));
  }
  if (auto started = (*stream)->start(); !started) return unexpected(started.error());
  return stream;
}

}  // namespace

void capture_dictation(platform::AudioHost& host, CaptureArgs args, const std::string& mode) {
  auto stream = open_capture(host, args, mode);
  if (!stream) {
    args.report.send(stream.error());
    return;
  }
  args.channel.reset();  // the stream holds its own reference
  args.report.send(std::nullopt);
  while (args.control->recv()) {
  }
  stream->reset();
  args.ended.send(true);
}

Result<std::vector<std::string>> AudioMicrophones::input_device_names() {
  auto devices = host_->input_devices();
  if (!devices) return unexpected(devices.error());
  std::vector<std::string> names;
  for (const auto& device : *devices) names.push_back(device.name);
  return names;
}

void AudioMicrophones::capture_dictation(CaptureArgs args, std::string mode) {
  dictation::capture_dictation(*host_, std::move(args), mode);
}

// Hands-free listening needs the speech gate, which this build does not have yet.
void AudioMicrophones::capture_handsfree(CaptureArgs args) {
  args.report.send(std::string(kNoMicrophone));
}

}  // namespace velq::dictation
