#include "dictation/gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>

#include "fakes/fake_page_channel.h"

namespace velq::dictation {
namespace {

using Kind = MicCommand::Kind;
constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kFrame = 320;

// A script of 20 ms frames: 'q' silence, 't' a 200 Hz tone; a count before a letter repeats it.
std::vector<float> signal(const std::string& script, std::uint32_t rate = kRate) {
  const std::size_t frame = gate_geometry(rate).frame_len;
  std::vector<float> out;
  std::size_t count = 0;
  for (char c : script) {
    if (c >= '0' && c <= '9') {
      count = count * 10 + static_cast<std::size_t>(c - '0');
      continue;
    }
    const std::size_t n = (count ? count : 1) * frame;
    count = 0;
    // Each tone fades in and out over 5 ms, so the filters leave no ringing tail behind it.
    const double fade = rate * 0.005;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(out.size()) / rate;
      const double envelope = std::min({1.0, i / fade, (n - 1 - i) / fade});
      out.push_back(c == 't' ? static_cast<float>(0.1 * envelope * std::sin(2 * M_PI * 200 * t))
                             : 0.0f);
    }
  }
  return out;
}

// The decisions of each frame fed alone, as "event@frame" (1-based), seals with their speech.
std::string decisions(const std::vector<float>& samples, std::uint32_t rate = kRate) {
  SpeechGate gate(rate);
  const std::size_t frame = gate.geometry().frame_len;
  std::string out;
  for (std::size_t at = 0, index = 1; at + frame <= samples.size(); at += frame, ++index) {
    for (const auto& command : gate.push(std::span(samples).subspan(at, frame))) {
      if (command.kind == Kind::kSound) continue;
      std::string event = gate_record(command);
      event = event.substr(10, event.find('"', 10) - 10);
      if (command.kind == Kind::kSeal) event += std::to_string(command.speech_ms);
      out += (out.empty() ? "" : " ") + event + "@" + std::to_string(index);
    }
  }
  return out;
}

// Every command of one feed, sounds by their length.
std::vector<std::string> summary(SpeechGate& gate, const std::vector<float>& samples,
                                 std::size_t block) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < samples.size(); at += block) {
    const std::size_t n = std::min(block, samples.size() - at);
    for (const auto& command : gate.push(std::span(samples).subspan(at, n))) {
      out.push_back(command.kind == Kind::kSound ? "sound " + std::to_string(command.samples.size())
                                                 : gate_record(command));
    }
  }
  return out;
}

TEST(SpeechGate, Geometry) {
  struct Case { std::uint32_t rate, frame_len, decimation, l; };
  const Case kCases[] = {
      {6000, 160, 1, 160},   {8000, 160, 1, 160},   {16000, 320, 1, 320}, {22050, 441, 1, 441},
      {24000, 480, 2, 240},  {32000, 640, 2, 320},  {44100, 882, 3, 294}, {48000, 960, 3, 320},
      {96000, 1920, 6, 320},
  };
  for (const auto& c : kCases) {
    const auto g = gate_geometry(c.rate);
    EXPECT_EQ(g.frame_len, c.frame_len) << c.rate;
    EXPECT_EQ(g.decimation, c.decimation) << c.rate;
    EXPECT_EQ(g.l, c.l) << c.rate;
  }
}

TEST(SpeechGate, ScriptsOfToneAndSilence) {
  struct Case { const char* script; const char* decisions; };
  const Case kCases[] = {
      {"500q", ""},
      {"10q20t40q", "open@12 pause@43 seal400@60"},        // earliest opening
      {"15q20t40q", "open@17 pause@48 seal400@65"},
      {"15q8t40q", "open@17 pause@36 drop@53"},            // 160 ms of speech
      {"15q10t40q", "open@17 pause@38 seal200@55"},        // exactly 200 ms
      {"15q20t12q1t40q", "open@17 pause@61 seal420@78"},   // one frame carries after 240 ms
      {"15q20t13q1t40q", "open@17 pause@48 seal400@65"},   // but not after a pause
      {"15q20t14q10t40q", "open@17 pause@48 resume@51 pause@72 seal580@89"},
      {"15q1010t10q", "open@17 seal20200@1033"},          // 160 ms end once 20 s are open
  };
  for (const auto& c : kCases) EXPECT_EQ(decisions(signal(c.script)), c.decisions) << c.script;
}

TEST(SpeechGate, OpeningSendsThePreRollAndThenEachFrame) {
  SpeechGate short_lead(kRate);
  auto commands = summary(short_lead, signal("15q3t"), kFrame);
  EXPECT_EQ(commands, (std::vector<std::string>{R"({"event":"open","kind":"gate"})",
                                                "sound " + std::to_string(17 * kFrame),
                                                "sound " + std::to_string(kFrame)}));
  SpeechGate long_lead(kRate);
  commands = summary(long_lead, signal("40q2t"), kFrame);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1], "sound " + std::to_string(20 * kFrame));
}

TEST(SpeechGate, BlockSizesDoNotChangeTheCommands) {
  const auto samples = signal("15q20t14q10t40q");
  SpeechGate small(kRate), whole(kRate);
  const auto by_hundred = summary(small, samples, 100);
  EXPECT_EQ(by_hundred, summary(whole, samples, samples.size()));
  EXPECT_EQ(by_hundred.back(), R"({"event":"seal","kind":"gate","speechMs":580})");
  SpeechGate partial(kRate);
  EXPECT_TRUE(partial.push(std::vector<float>(kFrame - 1, 0.0f)).empty());
}

// White noise at 8 kHz, where a 4 kHz low-pass would sit at half the rate.
TEST(SpeechGate, EightKilohertzNoiseOpensNothingAndUtterancesEnd) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> spread(-0.01f, 0.01f);
  auto noisy = [&](std::vector<float> samples) {
    for (float& v : samples) v += spread(random);
    return samples;
  };
  EXPECT_EQ(decisions(noisy(signal("1500q", 8000)), 8000), "");
  const auto heard = decisions(noisy(signal("20q30t600q", 8000)), 8000);
  EXPECT_EQ(heard.substr(0, 7), "open@22") << heard;
  EXPECT_NE(heard.find("seal"), std::string::npos) << heard;
  EXPECT_EQ(heard.find("open", 1), std::string::npos) << heard;
}

// A sample that is no number, or one whose square overflows, must not stay in the filters.
TEST(SpeechGate, ABadSampleDoesNotDeafenTheGate) {
  for (const float bad : {NAN, INFINITY, -INFINITY, 1e30f}) {
    auto samples = signal("15q20t40q");
    samples[3 * kFrame + 7] = bad;
    EXPECT_EQ(decisions(samples), "open@17 pause@48 seal400@65") << bad;
  }
}

// What the gate thread has sent; kept by the test while the gate owns the channel.
struct Log {
  std::mutex mutex;
  std::vector<std::string> entries;
};

// Records what the gate thread sends; closes itself after `limit` sends.
class LogChannel final : public fakes::FakePageChannel {
 public:
  LogChannel(std::shared_ptr<Log> log, std::size_t limit) : log_(std::move(log)), limit_(limit) {}
  void send_text(std::string text) override { add(std::move(text)); }
  void send_bytes(std::string bytes) override { add("bytes " + std::to_string(bytes.size())); }
  bool closed() const override {
    std::lock_guard<std::mutex> hold(log_->mutex);
    return log_->entries.size() >= limit_;
  }

 private:
  void add(std::string entry) {
    std::lock_guard<std::mutex> hold(log_->mutex);
    log_->entries.push_back(std::move(entry));
  }
  std::shared_ptr<Log> log_;
  std::size_t limit_;
};

// A gate thread over a logging channel; `gone()` tells whether the thread has let it go.
struct GateRun {
  explicit GateRun(std::size_t limit = SIZE_MAX) {
    auto channel = std::make_shared<LogChannel>(log, limit);
    watch = channel;
    blocks = start_speech_gate(kRate, std::move(channel));
  }
  bool gone() const {
    for (int i = 0; i < 400 && !watch.expired(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return watch.expired();
  }
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::weak_ptr<LogChannel> watch;
  Channel<MicBlock>::Sender blocks;
};

TEST(SpeechGateThread, SendsRecordsAndAudioInOrderAndEndsWithItsInput) {
  GateRun run;
  const auto samples = signal("15q20t40q15t");
  for (std::size_t at = 0; at < samples.size(); at += 441) {
    run.blocks.send(
        MicBlock(samples.begin() + at, samples.begin() + std::min(samples.size(), at + 441)));
  }
  run.blocks = {};
  ASSERT_TRUE(run.gone());
  const auto& log = run.log->entries;
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], R"({"event":"open","kind":"gate"})");
  EXPECT_EQ(log[1], "bytes " + std::to_string(17 * kFrame * 4));
  const auto seal =
      std::find(log.begin(), log.end(), R"({"event":"seal","kind":"gate","speechMs":400})");
  ASSERT_NE(seal, log.end());
  EXPECT_EQ(std::count(log.begin(), log.end(), R"({"event":"pause","kind":"gate"})"), 1);
  // The next utterance opens; the end of the input leaves it unsealed.
  EXPECT_EQ(*(seal + 1), R"({"event":"open","kind":"gate"})");
  EXPECT_EQ(log.back(), "bytes " + std::to_string(kFrame * 4));
}

TEST(SpeechGateThread, AFailedSendEndsTheGate) {
  GateRun run(1);
  EXPECT_TRUE(run.blocks.send(signal("15q3t")));
  ASSERT_TRUE(run.gone());
  EXPECT_EQ(run.log->entries.size(), 1u);
  EXPECT_FALSE(run.blocks.send(signal("1t")));
}

}  // namespace
}  // namespace velq::dictation
