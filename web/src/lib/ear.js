// The speech detector: a WebAssembly module (built from wasm/ear.cpp) carried as base64 text.
import { EAR_WASM } from './ear_bytes.js';

const FRAME_FLOATS = 4096;

// The module's bytes.
export function earBytes() {
  const text = atob(EAR_WASM);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// A fresh detector set up for `rate` and `speechLevel`: a function from one frame of samples
// (at most its first 4,096 are heard) to the frame's level. Rejects when the module cannot compile.
export async function loadEar(rate, speechLevel, bytes = earBytes()) {
  const { instance } = await WebAssembly.instantiate(bytes, {});
  const { memory, frame, reset, hear } = instance.exports;
  reset(rate, speechLevel);
  const input = new Float32Array(memory.buffer, frame(), FRAME_FLOATS);
  return (samples) => {
    const count = Math.min(samples.length, FRAME_FLOATS);
    input.set(count === samples.length ? samples : samples.subarray(0, count));
    return hear(count);
  };
}
