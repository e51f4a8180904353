#include "dictation/capture.h"

#include <functional>

#include "base/json.h"
#include "dictation/gate.h"
#include "dictation/mic_stream.h"

namespace velq::dictation {
namespace {

using platform::SampleFormat;

constexpr std::string_view kBarPageGone = "The bar page is gone.";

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

// Steps up to a started stream; the failure text otherwise, with no stream left open. A gated
// stream hands its samples to a speech gate started here; `announce` is the rate record.
Result<std::unique_ptr<platform::InputStream>> open_capture(
    platform::AudioHost& host, CaptureArgs& args, bool gated,
    const std::function<std::string(std::uint32_t rate)>& announce) {
  const auto device = choose_device(host, args.microphone);
  if (!device) return unexpected(std::string(kNoMicrophone));
  VELQ_ASSIGN_OR_RETURN(auto config, host.default_input_config(*device));
  if (!readable(config.format)) {
    return unexpected("This microphone sends " +
                      std::string(platform::sample_format_name(config.format)) +
                      " audio, which Velquor Ziduviz cannot read.");
  }
  std::optional<Channel<MicBlock>::Sender> gate;
  if (gated) gate = start_speech_gate(config.stream.rate, args.channel);
  auto stream =
      open_input_stream(host, *device, config.stream, config.format, args.channel, std::move(gate));
  if (!stream) return stream;
  if (args.channel) {
    args.channel->send_text(announce(config.stream.rate));
    if (args.channel->closed()) return unexpected(std::string(kBarPageGone));
  }
  VELQ_RETURN_IF_ERROR((*stream)->start());
  return stream;
}

// The capture thread's whole life: open, report once, keep the stream until told to stop.
void run_capture(platform::AudioHost& host, CaptureArgs args, bool gated,
                 const std::function<std::string(std::uint32_t rate)>& announce) {
  auto stream = open_capture(host, args, gated, announce);
  if (!stream) {
    args.report.send(stream.error());
    return;
  }
  args.channel.reset();  // the stream (and the gate) hold their own references
  args.report.send(std::nullopt);
  while (args.control->recv()) {
  }
  stream->reset();
  args.ended.send(true);
}

}  // namespace

void capture_dictation(platform::AudioHost& host, CaptureArgs args, const std::string& mode) {
  run_capture(host, std::move(args), false, [&mode](std::uint32_t rate) {
    return to_json_text(Json{{"kind", "start"}, {"mode", mode}, {"rate", rate}});
  });
}

void capture_handsfree(platform::AudioHost& host, CaptureArgs args) {
  run_capture(host, std::move(args), true, [](std::uint32_t rate) {
    return to_json_text(Json{{"kind", "automate"}, {"on", true}, {"rate", rate}});
  });
}

Result<std::vector<std::string>> AudioMicrophones::input_device_names() {
  VELQ_ASSIGN_OR_RETURN(auto devices, host_->input_devices());
  std::vector<std::string> names;
  for (const auto& device : devices) names.push_back(device.name);
  return names;
}

void AudioMicrophones::capture_dictation(CaptureArgs args, std::string mode) {
  dictation::capture_dictation(*host_, std::move(args), mode);
}

void AudioMicrophones::capture_handsfree(CaptureArgs args) {
  dictation::capture_handsfree(*host_, std::move(args));
}

}  // namespace velq::dictation
