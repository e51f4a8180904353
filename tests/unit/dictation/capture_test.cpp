#include "dictation/capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "fakes/fake_audio.h"
#include "fakes/fake_page_channel.h"

namespace velq::dictation {
namespace {

using platform::SampleFormat;
using Texts = std::vector<std::string>;

// Records texts and frames into the host's log, so their order against the stream is seen.
class LogChannel final : public fakes::FakePageChannel {
 public:
  LogChannel(fakes::FakeAudioHost& host, bool gone) : host_(host), gone_(gone) {}
  void send_text(std::string text) override { add("text " + text); }
  bool closed() const override { return gone_; }
  void send_bytes(std::string bytes) override { add("bytes " + std::to_string(bytes.size())); }

 private:
  void add(std::string entry) {
    std::lock_guard<std::mutex> hold(host_.mutex);
    host_.log.push_back(std::move(entry));
  }
  fakes::FakeAudioHost& host_;
  bool gone_;
};

// One capture thread with its channel ends, as the shell starts it; no mode: hands-free.
class CaptureRun {
 public:
  CaptureRun(fakes::FakeAudioHost& host, std::optional<std::string> microphone,
             std::optional<std::string> mode = "hold", bool page_gone = false) {
    auto [stop, control] = Channel<bool>::make();
    auto [ended_sender, ended] = Channel<bool>::make();
    auto [report_sender, report] = Channel<StartReport>::make();
    stop_ = std::move(stop);
    ended_ = std::move(ended);
    report_ = std::move(report);
    auto channel = std::make_shared<LogChannel>(host, page_gone);
    channel_ = channel;
    CaptureArgs args{std::move(microphone), std::move(channel),
                     std::make_shared<Channel<bool>::Receiver>(std::move(control)),
                     std::move(ended_sender), std::move(report_sender)};
    thread_ = std::thread([&host, args = std::move(args), mode]() mutable {
      if (mode) {
        capture_dictation(host, std::move(args), *mode);
      } else {
        capture_handsfree(host, std::move(args));
      }
    });
  }
  // Also waits until no thread (a speech gate included) holds the channel any more.
  ~CaptureRun() {
    stop();
    for (int i = 0; i < 400 && !channel_.expired(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::optional<StartReport> report() { return report_.recv_for(std::chrono::seconds(5)); }
  // Ends the capture; true when it confirmed its end.
  bool stop() {
    stop_ = {};
    if (!thread_.joinable()) return false;
    thread_.join();
    return ended_.try_recv().has_value();
  }

 private:
  std::weak_ptr<PageChannel> channel_;
  Channel<bool>::Sender stop_;
  Channel<bool>::Receiver ended_;
  Channel<StartReport>::Receiver report_;
  std::thread thread_;
};

TEST(Capture, OpensTheDeviceInItsOwnFormatAndStreamsUntilStopped) {
  fakes::FakeAudioHost host;
  CaptureRun run(host, "USB Mic", "free");
  auto report = run.report();
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, std::nullopt);
  // The rate record precedes the stream's start, and both precede the report.
  EXPECT_EQ(host.take_log(),
            (Texts{"build usb i16", R"(text {"kind":"start","mode":"free","rate":44100})",
                   "start"}));
  EXPECT_TRUE(host.feed(std::vector<std::int16_t>(882, 7)));
  EXPECT_TRUE(run.stop());
  EXPECT_EQ(host.take_log(), (Texts{"bytes 3528", "close"}));
  EXPECT_FALSE(host.feed(std::vector<std::int16_t>(882, 7)));
}

TEST(Capture, PicksTheDefaultDeviceWhenTheNamedOneIsMissing) {
  const std::optional<std::string> kWanted[] = {std::nullopt, "Unplugged", "usb mic"};
  for (const auto& wanted : kWanted) {
    fakes::FakeAudioHost host;
    CaptureRun run(host, wanted);
    EXPECT_EQ(run.report(), std::optional<StartReport>(std::in_place));
    EXPECT_EQ(host.take_log().front(), "build mic f32") << wanted.value_or("none");
  }
  fakes::FakeAudioHost unlisted;  // the list cannot be read: the default device
  unlisted.devices.reset();
  CaptureRun run(unlisted, "USB Mic");
  EXPECT_EQ(run.report(), std::optional<StartReport>(std::in_place));
}

TEST(Capture, FailuresReportOnceAndLeaveNoStreamOpen) {
  struct Case {
    const char* what;
    std::function<void(fakes::FakeAudioHost&)> set_up;
    std::string report;
    Texts log;
  };
  const std::string kRefused = "This microphone sends {} audio, which Velquor Ziduviz cannot read.";
  auto refused = [&](const char* name) {
    std::string text = kRefused;
    return text.replace(text.find("{}"), 2, name);
  };
  const Case kCases[] = {
      {"no device", [](auto& h) { h.default_device.reset(); }, std::string(kNoMicrophone), {}},
      {"a silent server", [](auto& h) { h.default_fails = true; }, std::string(kNoMicrophone), {}},
      {"no configuration", [](auto& h) { h.configs.clear(); }, std::string(platform::kDeviceGone), {}},
      {"f64", [](auto& h) { h.configs["mic"].format = SampleFormat::kF64; },
       refused("f64"), {}},
      {"u8", [](auto& h) { h.configs["mic"].format = SampleFormat::kU8; }, refused("u8"),
       {}},
      {"build refused", [](auto& h) { h.build_error = "Adding a new stream ID would cause an overflow"; },
       "Adding a new stream ID would cause an overflow", {"build mic f32"}},
      {"start refused", [](auto& h) { h.start_error = "A backend-specific error has occurred: x"; },
       "A backend-specific error has occurred: x",
       {"build mic f32", R"(text {"kind":"start","mode":"hold","rate":48000})", "start", "close"}},
  };
  for (const auto& c : kCases) {
    fakes::FakeAudioHost host;
    c.set_up(host);
    CaptureRun run(host, std::nullopt);
    EXPECT_EQ(run.report(), std::optional<StartReport>(c.report)) << c.what;
    EXPECT_FALSE(run.stop()) << c.what;  // ended without waiting for a stop
    EXPECT_EQ(host.take_log(), c.log) << c.what;
  }
}

TEST(Capture, AStartRecordThatCannotBeSentFailsTheDictation) {
  const std::optional<std::string> kModes[] = {"hold", std::nullopt};  // none: hands-free
  for (const auto& mode : kModes) {
    fakes::FakeAudioHost host;
    CaptureRun run(host, std::nullopt, mode, /*page_gone=*/true);
    EXPECT_EQ(run.report(), std::optional<StartReport>("The bar page is gone.")) << mode.has_value();
    EXPECT_FALSE(run.stop());
    EXPECT_EQ(host.take_log().back(), "close") << mode.has_value();
  }
}

// 20 ms of stereo 48 kHz audio: silence, or a 200 Hz tone on both channels.
std::vector<float> stereo_frames(std::size_t frames, bool tone) {
  std::vector<float> out;
  for (std::size_t i = 0; i < frames * 960; ++i) {
    const float v = tone ? static_cast<float>(0.1 * std::sin(2 * M_PI * 200 * i / 48000.0)) : 0.0f;
    out.push_back(v);
    out.push_back(v);
  }
  return out;
}

TEST(HandsfreeCapture, AnnouncesTheRateThenGatesTheAudio) {
  fakes::FakeAudioHost host;
  CaptureRun run(host, std::nullopt, std::nullopt);
  EXPECT_EQ(run.report(), std::optional<StartReport>(std::in_place));
  EXPECT_EQ(host.take_log(), (Texts{"build mic f32",
                                    R"(text {"kind":"automate","on":true,"rate":48000})", "start"}));
  // Silence sends nothing; speech after it opens an utterance with its pre-roll.
  EXPECT_TRUE(host.feed(stereo_frames(15, false)));
  EXPECT_TRUE(host.feed(stereo_frames(3, true)));
  Texts log;
  for (int i = 0; i < 400 && log.size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> hold(host.mutex);
    log = host.log;
  }
  EXPECT_EQ(log, (Texts{R"(text {"event":"open","kind":"gate"})",
                        "bytes " + std::to_string(17 * 960 * 4), "bytes " + std::to_string(960 * 4)}));
  EXPECT_TRUE(run.stop());
}

TEST(HandsfreeCapture, StartFailuresReportTheirText) {
  struct Case {
    const char* what;
    std::function<void(fakes::FakeAudioHost&)> set_up;
    std::string report;
  };
  const Case kCases[] = {
      {"no device", [](auto& h) { h.default_device.reset(); }, std::string(kNoMicrophone)},
      {"f64", [](auto& h) { h.configs["mic"].format = SampleFormat::kF64; },
       "This microphone sends f64 audio, which Velquor Ziduviz cannot read."},
      {"start refused", [](auto& h) { h.start_error = "A backend-specific error has occurred: x"; },
       "A backend-specific error has occurred: x"},
  };
  for (const auto& c : kCases) {
    fakes::FakeAudioHost host;
    c.set_up(host);
    CaptureRun run(host, std::nullopt, std::nullopt);
    EXPECT_EQ(run.report(), std::optional<StartReport>(c.report)) << c.what;
    EXPECT_FALSE(run.stop()) << c.what;
  }
}

TEST(Capture, ListsMicrophoneNames) {
  auto host = std::make_unique<fakes::FakeAudioHost>();
  auto& fake = *host;
  AudioMicrophones microphones(std::move(host));
  EXPECT_EQ(*microphones.input_device_names(), (Texts{"Test-Microphone", "USB Mic"}));
  fake.devices.reset();
  EXPECT_EQ(microphones.input_device_names().error(), "no audio host");
}

}  // namespace
}  // namespace velq::dictation
