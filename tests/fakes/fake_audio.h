// An audio host whose devices, formats and failures a test sets, and whose streams the test
// feeds by hand. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace velq::fakes {

class FakeAudioHost final : public platform::AudioHost {
 public:
  std::mutex mutex;
  std::optional<std::vector<platform::InputDevice>> devices =
      std::vector<platform::InputDevice>{{"mic", "Test-Microphone"}, {"usb", "USB Mic"}};
  std::optional<platform::InputDevice> default_device = platform::InputDevice{"mic", "Test-Microphone"};
  bool default_fails = false;
  std::map<std::string, platform::DeviceConfig> configs = {
      {"mic", {{2, 48000}, platform::SampleFormat::kF32}},
      {"usb", {{1, 44100}, platform::SampleFormat::kI16}}};
  std::optional<std::string> build_error;
  std::optional<std::string> start_error;

  std::vector<std::string> log;  // "build usb i16", "start", "close"
  platform::AudioData data;      // the last stream's data callback, while it is open
  platform::AudioError error;

  Result<std::vector<platform::InputDevice>> input_devices() override {
    std::lock_guard<std::mutex> hold(mutex);
    if (!devices) return unexpected("no audio host");
    return *devices;
  }
  Result<std::optional<platform::InputDevice>> default_input_device() override {
    std::lock_guard<std::mutex> hold(mutex);
    if (default_fails) return unexpected("the sound server does not answer");
    return default_device;
  }
  Result<platform::DeviceConfig> default_input_config(const platform::InputDevice& d) override {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = configs.find(d.id);
    if (it == configs.end()) return unexpected(std::string(platform::kDeviceGone));
    return it->second;
  }
  Result<std::unique_ptr<platform::InputStream>> build_input_stream(
      const platform::InputDevice& d, platform::StreamConfig, platform::SampleFormat format,
      platform::AudioData on_data, platform::AudioError on_error) override {
    std::lock_guard<std::mutex> hold(mutex);
    log.push_back("build " + d.id + " " + std::string(platform::sample_format_name(format)));
    if (build_error) return unexpected(*build_error);
    data = std::move(on_data);
    error = std::move(on_error);
    return std::unique_ptr<platform::InputStream>(std::make_unique<Stream>(*this));
  }
  std::vector<std::string> take_log() {
    std::lock_guard<std::mutex> hold(mutex);
    return std::exchange(log, {});
  }
  // Feeds one buffer to the open stream (call it while the stream stays open); false when
  // none is open.
  template <class T>
  bool feed(const std::vector<T>& samples) {
    platform::AudioData callback;
    {
      std::lock_guard<std::mutex> hold(mutex);
      callback = data;
    }
    if (!callback) return false;
    callback(samples.data(), samples.size());
    return true;
  }

 private:
  class Stream final : public platform::InputStream {
   public:
    explicit Stream(FakeAudioHost& host) : host_(host) {}
    ~Stream() override {
      std::lock_guard<std::mutex> hold(host_.mutex);
      host_.log.push_back("close");
      host_.data = nullptr;
      host_.error = nullptr;
    }
    Result<void> start() override {
      std::lock_guard<std::mutex> hold(host_.mutex);
      host_.log.push_back("start");
      if (host_.start_error) return unexpected(*host_.start_error);
      return {};
    }

   private:
    FakeAudioHost& host_;
  };
};

}  // namespace velq::fakes
