// Dictation capture from the test desktop's PulseAudio: the test microphone "mic" records the
// null sink "speaker", so what is played there arrives as audio frames. No display needed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "dictation/capture.h"
#include "fakes/fake_page_channel.h"
#include "platform/audio.h"

namespace velq::dictation {
namespace {

using namespace std::chrono_literals;

// Records what the capture sends: texts whole, frames as mono floats.
class LogChannel final : public fakes::FakePageChannel {
 public:
  void send_text(std::string json_text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    texts_.push_back(std::move(json_text));
  }
  void send_bytes(std::string bytes) override {
    std::lock_guard<std::mutex> hold(mutex_);
    const std::size_t n = bytes.size() / sizeof(float);
    const std::size_t at = samples_.size();
    samples_.resize(at + n);
    std::memcpy(samples_.data() + at, bytes.data(), n * sizeof(float));
    ++frames_;
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> hold(mutex_);
    return texts_;
  }
  std::size_t frames() {
    std::lock_guard<std::mutex> hold(mutex_);
    return frames_;
  }
  // The loudest RMS over 20 ms windows of what has arrived.
  double loudest() {
    std::lock_guard<std::mutex> hold(mutex_);
    double best = 0;
    constexpr std::size_t kWindow = 320;
    for (std::size_t at = 0; at + kWindow <= samples_.size(); at += kWindow) {
      double sum = 0;
      for (std::size_t i = at; i < at + kWindow; ++i) sum += double(samples_[i]) * samples_[i];
      best = std::max(best, std::sqrt(sum / kWindow));
    }
    return best;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::vector<float> samples_;
  std::size_t frames_ = 0;
};

// One capture thread, stopped and joined at the end.
class RunningCapture {
 public:
  RunningCapture(Microphones& microphones, std::optional<std::string> name) {
    auto [control_tx, control_rx] = Channel<bool>::make();
    auto [ended_tx, ended_rx] = Channel<bool>::make();
    auto [report_tx, report_rx] = Channel<StartReport>::make();
    control_ = std::move(control_tx);
    ended_ = std::move(ended_rx);
    CaptureArgs args{std::move(name), channel,
                     std::make_shared<Channel<bool>::Receiver>(std::move(control_rx)),
                     std::move(ended_tx), std::move(report_tx)};
    thread_ = std::thread([&microphones, args = std::move(args)]() mutable {
      microphones.capture_dictation(std::move(args), "hold");
    });
    auto got = report_rx.recv_for(15s);
    reported = got.has_value();
    if (got) failure = *got;
  }
  ~RunningCapture() {
    control_ = {};
    thread_.join();
  }

  std::shared_ptr<LogChannel> channel = std::make_shared<LogChannel>();
  bool reported = false;
  StartReport failure;

 private:
  Channel<bool>::Sender control_;
  Channel<bool>::Receiver ended_;
  std::thread thread_;
};

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char chunk[256];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, p)) out.append(chunk, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Plays one second of a 440 Hz tone at half scale into the null sink.
void play_tone() {
  FILE* p = popen("pacat --playback -d speaker --raw --format=float32le --rate=48000 "
                  "--channels=1 --latency-msec=20",
                  "w");
  ASSERT_TRUE(p);
  std::vector<float> tone(48000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * double(i) / 48000));
  }
  std::fwrite(tone.data(), sizeof(float), tone.size(), p);
  pclose(p);
}

template <class F>
bool within(std::chrono::milliseconds limit, F check) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return check();
}

// A source of its own for one test, unloaded at the end unless the test did.
class ExtraSource {
 public:
  explicit ExtraSource(const std::string& arguments)
      : module_(run("pactl load-module module-remap-source master=speaker.monitor " +
                    arguments)) {}
  ~ExtraSource() {
    if (!module_.empty()) unload();
  }
  bool loaded() const { return !module_.empty(); }
  void unload() {
    run("pactl unload-module " + module_);
    module_.clear();
  }

 private:
  std::string module_;
};

TEST(CaptureE2E, ToneOnTheTestMicrophoneArrivesAsFrames) {
  AudioMicrophones microphones(platform::make_audio_host());
  RunningCapture capture(microphones, std::nullopt);
  ASSERT_TRUE(capture.reported);
  ASSERT_FALSE(capture.failure) << *capture.failure;
  auto texts = capture.channel->texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], R"({"kind":"start","mode":"hold","rate":48000})");
  play_tone();
  EXPECT_TRUE(within(3000ms, [&] { return capture.channel->loudest() > 0.2; }))
      << "loudest " << capture.channel->loudest();
}

TEST(CaptureE2E, MicrophonesLeaveMonitorsOut) {
  AudioMicrophones microphones(platform::make_audio_host());
  auto names = microphones.input_device_names();
  ASSERT_TRUE(names) << names.error();
  EXPECT_NE(std::find(names->begin(), names->end(), "Test-Microphone"), names->end());
  for (const auto& name : *names) EXPECT_EQ(name.find("Monitor"), std::string::npos) << name;
}

TEST(CaptureE2E, AnEightBitSourceRecords) {
  ExtraSource source(
      "source_name=velq_u8 format=u8 rate=16000 channels=1 "
      "source_properties=device.description=Eight-Bit-Mic");
  ASSERT_TRUE(source.loaded());
  AudioMicrophones microphones(platform::make_audio_host());
  RunningCapture capture(microphones, "Eight-Bit-Mic");
  ASSERT_TRUE(capture.reported);
  ASSERT_FALSE(capture.failure) << *capture.failure;
  EXPECT_EQ(capture.channel->texts().at(0), R"({"kind":"start","mode":"hold","rate":16000})");
  play_tone();
  EXPECT_TRUE(within(3000ms, [&] { return capture.channel->loudest() > 0.2; }));
}

TEST(CaptureE2E, UnloadedSourceEndsTheFramesWithOneLine) {
  ExtraSource source("source_name=velq_extra source_properties=device.description=Extra-Mic");
  ASSERT_TRUE(source.loaded());
  AudioMicrophones microphones(platform::make_audio_host());
  ::testing::internal::CaptureStderr();
  std::size_t frames_at_end = 0;
  {
    RunningCapture capture(microphones, "Extra-Mic");
    ASSERT_TRUE(capture.reported);
    ASSERT_FALSE(capture.failure) << *capture.failure;
    ASSERT_TRUE(within(3000ms, [&] { return capture.channel->frames() > 5; }));
    source.unload();
    std::this_thread::sleep_for(500ms);
    frames_at_end = capture.channel->frames();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(capture.channel->frames(), frames_at_end);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t at = err.find("microphone: "); at != std::string::npos;
       at = err.find("microphone: ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << err;
}

// A server that takes the connection and never answers counts as no microphone, in bounded time.
TEST(CaptureE2E, SilentServerMeansNoMicrophone) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("velq-silent-" + std::to_string(getpid())))
          .string();
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ::unlink(path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);

  const auto start = std::chrono::steady_clock::now();
  {
    AudioMicrophones microphones(platform::make_audio_host());
    RunningCapture capture(microphones, std::nullopt);
    ASSERT_TRUE(capture.reported);
    ASSERT_TRUE(capture.failure);
    EXPECT_EQ(*capture.failure, kNoMicrophone);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  unsetenv("PULSE_SERVER");
  close(listener);
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace velq::dictation
