// Synthetic audio for the detector, cutter and session tests.

// Uniform noise in [-amplitude, amplitude] from a fixed seed, so every run hears the same.
export function noise(n, amplitude, seed = 7) {
  let state = seed >>> 0;
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    out[i] = (state / 2 ** 31 - 1) * amplitude;
  }
  return out;
}

// A voiced sound: a fundamental with falling harmonics, from sample `start` on (phase carries over).
export function voice(n, rate, amplitude, { f0 = 220, start = 0 } = {}) {
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    const t = (start + i) / rate;
    let v = 0;
    for (let h = 1; h <= 6; h++) v += Math.sin(2 * Math.PI * f0 * h * t) / h;
    out[i] = v * amplitude * 0.5;
  }
  return out;
}

// The same samples in 20 ms frames.
export function frames(samples, rate) {
  const size = Math.round(rate / 50);
  const out = [];
  for (let i = 0; i < samples.length; i += size) out.push(samples.subarray(i, Math.min(samples.length, i + size)));
  return out;
}

// A constant level for `ms` milliseconds: loud (speech for plain RMS) or silent.
export function steady(ms, rate, level) {
  return new Float32Array(Math.round((rate * ms) / 1000)).fill(level);
}

export function concat(...parts) {
  const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
