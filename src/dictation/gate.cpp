// Built with -ffp-contract=off: every sum and product is a separate rounding in 32-bit floats.
#include "dictation/gate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>

namespace velq::dictation {
namespace {

constexpr std::uint32_t kPreRollFrames = 20;
constexpr float kFloorStart = -90.0f;

struct Coefficients {
  float a0, c, alpha;
};

Coefficients design(float w) {
  const float c = std::cos(w);
  const float s = std::sin(w);
  const float alpha = s / 1.4142135f;
  return {1.0f + alpha, c, alpha};
}

const char* event_name(MicCommand::Kind kind) {
  switch (kind) {
    case MicCommand::Kind::kOpen: return "open";
    case MicCommand::Kind::kPause: return "pause";
    case MicCommand::Kind::kResume: return "resume";
    case MicCommand::Kind::kSeal: return "seal";
    case MicCommand::Kind::kDrop: return "drop";
    case MicCommand::Kind::kSound: break;
  }
  return "";
}

}  // namespace

GateGeometry gate_geometry(std::uint32_t rate) {
  GateGeometry g;
  g.rate = rate > 8000 ? rate : 8000;
  g.frame_len = static_cast<std::uint32_t>(std::uint64_t{g.rate} * 20 / 1000);
  g.decimation = rate < 24000 ? 1 : static_cast<std::uint32_t>(std::lround(g.rate / 16000.0));
  g.l = g.frame_len / g.decimation;
  return g;
}

float SpeechGate::Biquad::step(float x) {
  const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

SpeechGate::SpeechGate(std::uint32_t rate) : geometry_(gate_geometry(rate)) {
  const float r = static_cast<float>(geometry_.rate);
  // A 4 kHz corner at or near half the rate rings and grows in float arithmetic (8 kHz headsets):
  // below 8,889 Hz the corner sits at 0.45 of the rate instead.
  const float low_w = 0.45f * r >= 4000.0f ? 25132.742f / r : 6.2831855f * 0.45f;
  const auto low = design(low_w);
  low_pass_.a1 = -2.0f * low.c / low.a0;
  low_pass_.a2 = (1.0f - low.alpha) / low.a0;
  low_pass_.b0 = (1.0f - low.c) * 0.5f / low.a0;
  low_pass_.b1 = 2.0f * low_pass_.b0;
  low_pass_.b2 = low_pass_.b0;
  const auto high = design(942.4778f / r);
  high_pass_.a1 = -2.0f * high.c / high.a0;
  high_pass_.a2 = (1.0f - high.alpha) / high.a0;
  high_pass_.b0 = (1.0f + high.c) * 0.5f / high.a0;
  high_pass_.b1 = -2.0f * high_pass_.b0;
  high_pass_.b2 = high_pass_.b0;
  history_.reserve(2 * geometry_.l + 401);
}

std::vector<MicCommand> SpeechGate::push(std::span<const float> block) {
  std::vector<MicCommand> out;
  pending_.insert(pending_.end(), block.begin(), block.end());
  const std::size_t len = geometry_.frame_len;
  std::size_t from = 0;
  while (pending_.size() - from >= len) {
    frame(std::span<const float>(pending_).subspan(from, len), out);
    from += len;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(from));
  return out;
}

bool SpeechGate::voiced() const {
  const std::size_t l = geometry_.l;
  const std::size_t n = history_.size();
  if (geometry_.decimation > geometry_.frame_len || n < l + 200) return false;
  const float* x = history_.data() + (n - l);
  float energy = 0.0f;
  for (std::size_t i = 0; i < l; ++i) energy += x[i] * x[i];
  for (std::size_t m = 40; m <= 200; ++m) {
    const float* y = history_.data() + (n - l - m);
    float c = 0.0f;
    float e = 0.0f;
    for (std::size_t i = 0; i < l; ++i) {
      c += x[i] * y[i];
      e += y[i] * y[i];
    }
    if (c / (std::sqrt(e * energy) + 1e-9f) >= 0.5f) return true;
  }
  return false;
}

void SpeechGate::frame(std::span<const float> samples, std::vector<MicCommand>& out) {
  const std::size_t len = samples.size();
  std::vector<float> z(samples.begin(), samples.end());
  float sum = 0.0f;
  for (float& v : z) {
    // One NaN, infinity or overflowing square would stay in the filters and the floor for good:
    // the measurement reads such a sample as silence or as full scale.
    v = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
    v = low_pass_.step(high_pass_.step(v));
    sum += v * v;
  }
  const float level = 10.0f * std::log10(sum / static_cast<float>(len) + 1e-12f);

  const std::size_t d = geometry_.decimation;
  for (std::size_t at = 0; at < len; at += d) {
    const std::size_t end = std::min(len, at + d);
    float chunk = 0.0f;
    for (std::size_t i = at; i < end; ++i) chunk += z[i];
    history_.push_back(chunk / static_cast<float>(end - at));
  }
  const std::size_t l = geometry_.l;
  if (history_.size() > 2 * l + 400) {
    history_.erase(history_.begin(),
                   history_.end() - static_cast<std::ptrdiff_t>(l + 200));
  }
  const bool is_voiced = voiced();

  const float f = floor_db_;
  const float s = speech_db_;
  const bool above_floor = level >= f + 6.0f || (is_voiced && level >= f + 3.0f);
  const bool onset = (level >= f + 10.0f || (is_voiced && level >= f + 3.0f)) && level >= -52.0f &&
                     level >= s - 14.0f;
  const bool sustain = above_floor && level >= -58.0f && level >= s - 14.0f;

  float rate = 0.01f;
  if (frames_seen_ == 0) {
    rate = 1.0f;
  } else if (frames_seen_ < 10 || level < f) {
    rate = 0.3f;
  } else if (is_voiced || (is_open_ && !is_paused_)) {
    rate = 0.0005f;
  }
  floor_db_ = std::max(f + (level - f) * rate, kFloorStart);
  ++frames_seen_;

  if (!is_open_) {
    speech_db_ = std::max(speech_db_ - 0.02f, kFloorStart);
    run_frames_ = onset && frames_seen_ >= 11 ? run_frames_ + 1 : 0;
    pre_roll_.emplace_back(samples.begin(), samples.end());
    if (pre_roll_.size() > kPreRollFrames) pre_roll_.pop_front();
    if (run_frames_ >= 2) {
      is_open_ = true;
      is_paused_ = false;
      speech_ms_ = 20 * run_frames_;
      silence_ms_ = 0;
      open_ms_ = 20 * static_cast<std::uint32_t>(pre_roll_.size());
      out.push_back({MicCommand::Kind::kOpen, {}, 0});
      MicCommand sound{MicCommand::Kind::kSound, {}, 0};
      sound.samples.reserve(pre_roll_.size() * len);
      for (const auto& held : pre_roll_) sound.samples.insert(sound.samples.end(), held.begin(), held.end());
      out.push_back(std::move(sound));
      pre_roll_.clear();
    }
    return;
  }

  run_frames_ = sustain ? run_frames_ + 1 : 0;
  open_ms_ += 20;
  out.push_back({MicCommand::Kind::kSound, std::vector<float>(samples.begin(), samples.end()), 0});
  if (run_frames_ >= 2 || (run_frames_ >= 1 && silence_ms_ < 250)) {
    speech_ms_ += 20;
    speech_db_ = speech_db_ == kFloorStart ? level : speech_db_ + (level - speech_db_) * 0.05f;
    silence_ms_ = 0;
    if (is_paused_) {
      is_paused_ = false;
      out.push_back({MicCommand::Kind::kResume, {}, 0});
    }
    return;
  }
  silence_ms_ += 20;
  if (silence_ms_ >= 250 && !is_paused_) {
    is_paused_ = true;
    out.push_back({MicCommand::Kind::kPause, {}, 0});
  }
  if (silence_ms_ >= 600 || (silence_ms_ >= 160 && open_ms_ >= 20000)) {
    is_open_ = false;
    run_frames_ = 0;
    if (speech_ms_ < 200) {
      out.push_back({MicCommand::Kind::kDrop, {}, 0});
    } else {
      out.push_back({MicCommand::Kind::kSeal, {}, speech_ms_});
    }
  }
}

std::string gate_record(const MicCommand& command) {
  std::string text = std::string(R"({"event":")") + event_name(command.kind) + R"(","kind":"gate")";
  if (command.kind == MicCommand::Kind::kSeal) {
    text += ",\"speechMs\":" + std::to_string(command.speech_ms);
  }
  return text + "}";
}

std::string audio_frame_bytes(std::span<const float> samples) {
  std::string bytes(samples.size() * 4, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &samples[i], 4);
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
  }
  return bytes;
}

void run_speech_gate(std::uint32_t rate, Channel<MicBlock>::Receiver blocks,
                     std::shared_ptr<PageChannel> channel) {
  try {
    SpeechGate gate(rate);
    while (auto block = blocks.recv()) {
      for (const auto& command : gate.push(*block)) {
        if (command.kind == MicCommand::Kind::kSound) {
          channel->send_bytes(audio_frame_bytes(command.samples));
        } else {
          channel->send_text(gate_record(command));
        }
        if (channel->closed()) return;
      }
    }
  } catch (const std::exception& e) {
    // Only allocation can throw here; the capture goes on without the gate.
    std::cerr << "speech gate: " << e.what() << "\n";
  }
}

Channel<MicBlock>::Sender start_speech_gate(std::uint32_t rate,
                                            std::shared_ptr<PageChannel> channel) {
  auto [sender, receiver] = Channel<MicBlock>::make();
  try {
    std::thread(run_speech_gate, rate, std::move(receiver), std::move(channel)).detach();
  } catch (const std::system_error& e) {
    std::cerr << "speech gate: " << e.what() << "\n";
  }
  return std::move(sender);
}

}  // namespace velq::dictation
