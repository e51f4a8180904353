// A dictation's microphone capture: picks the device, opens a stream in the device's own
// format, announces the rate on the bar channel, reports, and runs until told to stop.
#pragma once

#include <memory>
#include <string>

#include "dictation/dictation.h"
#include "platform/audio.h"

namespace velq::dictation {

// Capture thread body; `mode` is "hold" or "free". Reports exactly once on `args.report`.
void capture_dictation(platform::AudioHost& host, CaptureArgs args, const std::string& mode);
// Capture thread body of hands-free listening: the samples go through the speech gate, and the
// rate record is {"kind":"automate","on":true,"rate"}. Reports exactly once on `args.report`.
void capture_handsfree(platform::AudioHost& host, CaptureArgs args);

// The microphones of the system's sound server.
class AudioMicrophones final : public Microphones {
 public:
  explicit AudioMicrophones(std::unique_ptr<platform::AudioHost> host) : host_(std::move(host)) {}

  Result<std::vector<std::string>> input_device_names() override;
  void capture_dictation(CaptureArgs args, std::string mode) override;
  void capture_handsfree(CaptureArgs args) override;

 private:
  std::unique_ptr<platform::AudioHost> host_;
};

}  // namespace velq::dictation
