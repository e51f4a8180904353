// The speech gate's work per 20 ms frame at 48 kHz, over speech-like audio (a voiced tone that
// comes and goes, with noise), so the voicing search, the filters and the decisions all run.
//   gate_bench      prints microseconds per frame and the goal (under 100)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "dictation/gate.h"

int main() {
  constexpr std::uint32_t kRate = 48000;
  constexpr std::size_t kFrame = 960;
  constexpr std::size_t kFrames = 5000;  // 100 s of audio
  std::mt19937 random(3);
  std::uniform_real_distribution<float> noise(-0.003f, 0.003f);
  std::vector<float> samples(kFrame * kFrames);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const bool speaking = (i / (kRate * 2)) % 2 == 1;
    const double t = static_cast<double>(i) / kRate;
    samples[i] = noise(random) + (speaking ? static_cast<float>(0.1 * std::sin(2 * M_PI * 180 * t)) : 0.0f);
  }
  velq::dictation::SpeechGate gate(kRate);
  std::size_t commands = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t f = 0; f < kFrames; ++f) {
    commands += gate.push(std::span<const float>(samples).subspan(f * kFrame, kFrame)).size();
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("speech gate at 48 kHz: %.1f us per 20 ms frame (%zu frames, %zu commands); goal under 100 us\n",
              us / kFrames, kFrames, commands);
  return 0;
}
