// The speech detector: one 20 ms frame in, one level out (the frame's RMS when it is speech,
// else a value under the speech level). Freestanding, no imports, all state in fixed places.

namespace {

constexpr unsigned kFrameMax = 4096;
// Voicing at 22,050 Hz needs longest lag 275 plus 441 values, so 1,024 would be too few.
#ifndef EAR_HISTORY
#define EAR_HISTORY 2048
#endif
constexpr unsigned kHistory = EAR_HISTORY;
constexpr float kPi = 3.14159265358979f;
constexpr unsigned kHangFrames = 10;
constexpr unsigned kSettleCalls = 10;

float square_root(float x) { return __builtin_sqrtf(x); }

// Sine from its Taylor series up to the 11th power, the angle first brought into [-pi, pi]
// by whole turns in one step, so an absurd rate (an angle of 1e30 or infinity) cannot loop.
float sine(float x) {
  x -= 2 * kPi * __builtin_nearbyintf(x / (2 * kPi));
  const float x2 = x * x;
  float term = x;
  float sum = x;
  for (int k = 1; k <= 5; ++k) {
    term = -term * x2 / static_cast<float>((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}

struct Biquad {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  // Second-order section with Q = 1/sqrt(2) at frequency f for the given sample rate.
  void design(bool high, float f, float rate) {
    const float w = 2 * kPi * f / rate;
    const float c = sine(w + kPi / 2);
    const float alpha = sine(w) / square_root(2.0f);
    const float a0 = 1 + alpha;
    if (high) {
      b0 = b2 = (1 + c) / 2 / a0;
      b1 = -(1 + c) / a0;
    } else {
      b0 = b2 = (1 - c) / 2 / a0;
      b1 = (1 - c) / a0;
    }
    a1 = -2 * c / a0;
    a2 = (1 - alpha) / a0;
    x1 = x2 = y1 = y2 = 0;
  }

  float step(float x) {
    const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

struct Ear {
  unsigned decimation = 3;
  unsigned shortest_lag = 40;
  unsigned longest_lag = 200;
  float speech_level = 0.008f;
  float noise_floor = 0;
  unsigned hang_over = 0;
  unsigned run = 0;
  unsigned calls = 0;
  Biquad high_pass;
  Biquad low_pass;
  unsigned history_count = 0;
};

Ear ear;
float history[kHistory];
float input[kFrameMax];

void remember(float value) {
  if (ear.history_count == kHistory) {
    constexpr unsigned kKeep = kHistory / 2;
    for (unsigned i = 0; i < kKeep; ++i) history[i] = history[kHistory - kKeep + i];
    ear.history_count = kKeep;
  }
  history[ear.history_count++] = value;
}

// The newest m history values correlate with themselves `lag` values back at 0.5 or better.
bool voiced(unsigned m) {
  const unsigned count = ear.history_count;
  if (m == 0 || count < ear.longest_lag + m) return false;
  const float* w = history + (count - m);
  float e0 = 0;
  for (unsigned i = 0; i < m; ++i) e0 += w[i] * w[i];
  float best = 0;
  for (unsigned lag = ear.shortest_lag; lag <= ear.longest_lag; ++lag) {
    const float* l = w - lag;
    float e1 = 0;
    float c = 0;
    for (unsigned i = 0; i < m; ++i) {
      e1 += l[i] * l[i];
      c += w[i] * l[i];
    }
    const float energy = e0 * e1;
    const float r = energy > 0 ? c / (square_root(energy) + 1e-9f) : c / 1e-9f;
    if (r > best) best = r;
  }
  return best >= 0.5f;
}

}  // namespace

extern "C" {

// Byte offset of the 4,096-float input frame.
__attribute__((export_name("frame"))) int frame() {
  return static_cast<int>(reinterpret_cast<unsigned long>(input));
}

// Sets the rate-dependent values and the speech level; clears filters, history and floor.
__attribute__((export_name("reset"))) void reset(float rate, float level) {
  ear.decimation = rate < 24000 ? 1 : static_cast<unsigned>(rate / 16000 + 0.5f);
  const float decimated = rate / static_cast<float>(ear.decimation);
  ear.shortest_lag = static_cast<unsigned>(decimated / 400);
  ear.longest_lag = static_cast<unsigned>(decimated / 80);
  ear.speech_level = level;
  ear.noise_floor = 0;
  ear.hang_over = 0;
  ear.run = 0;
  ear.calls = 0;
  ear.history_count = 0;
  ear.high_pass.design(true, 200, rate);
  ear.low_pass.design(false, 3400, rate);
}

// Analyses the first `count` input samples (at most 4,096) and answers the frame's level.
__attribute__((export_name("hear"))) float hear(int count) {
  const unsigned n = count < 0 ? 0 : (count > static_cast<int>(kFrameMax) ? kFrameMax : count);
  if (n == 0) return 0;

  const unsigned d = ear.decimation;
  float sum = 0;
  unsigned summed = 0;
  unsigned appended = 0;
  float band_energy = 0;
  float raw_energy = 0;
  for (unsigned i = 0; i < n; ++i) {
    const float x = input[i];
    const float y = ear.low_pass.step(ear.high_pass.step(x));
    sum += y;
    if (++summed == d) {
      remember(sum / static_cast<float>(d));
      sum = 0;
      summed = 0;
      ++appended;
    }
    band_energy += y * y;
    raw_energy += x * x;
  }
  const float raw = square_root(raw_energy / static_cast<float>(n));
  const float band = square_root(band_energy / static_cast<float>(n));
  const bool is_voiced = voiced(appended);

  const float floor = ear.noise_floor;
  const float k = band < floor ? 0.5f : (ear.calls < kSettleCalls ? 0.5f : 0.004f);
  ear.noise_floor = floor + (band - floor) * k;
  ++ear.calls;

  if (raw < ear.speech_level) {
    ear.hang_over = 0;
    ear.run = 0;
    return raw;
  }
  const bool strong = is_voiced && band >= 2 * floor;
  ear.run = strong || (band >= 4 * floor && band >= 0.5f * raw) ? ear.run + 1 : 0;
  if (strong || ear.run > 2) {
    ear.hang_over = kHangFrames;
    return raw;
  }
  if (ear.hang_over == 0) return ear.speech_level * 0.5f;
  --ear.hang_over;
  return raw;
}

}  // extern "C"
