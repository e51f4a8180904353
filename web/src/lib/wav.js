// The upload form of an utterance: trimmed to its speech, 16 kHz, 16-bit mono WAV.
import { CUTTER_OPTIONS, rms } from './cutter.js';

export const WAV_RATE = 16000;
export const WAV_HEADER_BYTES = 44;

// The audio from 300 ms before its first loud frame to 300 ms after its last; whole when none is loud.
export function trimToSpeech(samples, sampleRate) {
  const { frameMs, edgeMs, speechLevel } = CUTTER_OPTIONS;
  const size = Math.max(1, Math.round((sampleRate * frameMs) / 1000));
  const edge = edgeMs / frameMs;
  let first = -1;
  let last = -1;
  for (let f = 0; f * size < samples.length; f++) {
    if (rms(samples.subarray(f * size, (f + 1) * size)) >= speechLevel) {
      if (first < 0) first = f;
      last = f;
    }
  }
  if (first < 0) return samples;
  return samples.subarray(Math.max(0, (first - edge) * size), Math.min(samples.length, (last + edge + 1) * size));
}

// Box-filter resampling to 16 kHz: each output sample is the mean of the input samples it covers.
export function resampleBox(samples, rate) {
  if (rate === WAV_RATE) return samples;
  const r = rate / WAV_RATE;
  const out = new Float32Array(Math.floor(samples.length / r));
  for (let t = 0; t < out.length; t++) {
    const from = Math.floor(t * r);
    const to = Math.min(samples.length, Math.max(from + 1, Math.floor((t + 1) * r)));
    let sum = 0;
    for (let i = from; i < to; i++) sum += samples[i];
    out[t] = sum / (to - from);
  }
  return out;
}

// 16 kHz samples as a 16-bit mono PCM WAV file.
export function encodeWav(samples) {
  const n = samples.length;
  const bytes = new Uint8Array(WAV_HEADER_BYTES + 2 * n);
  const view = new DataView(bytes.buffer);
  const text = (offset, s) => { for (let i = 0; i < s.length; i++) bytes[offset + i] = s.charCodeAt(i); };
  text(0, 'RIFF');
  view.setUint32(4, 36 + 2 * n, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, WAV_RATE, true);
  view.setUint32(28, WAV_RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, 'data');
  view.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++) {
    const v = Math.max(-1, Math.min(1, samples[i]));
    view.setInt16(WAV_HEADER_BYTES + 2 * i, Math.trunc(v < 0 ? v * 32768 : v * 32767), true);
  }
  return bytes;
}

// An utterance (or open audio) as the WAV bytes to upload.
export function encodeUtterance({ samples, sampleRate }) {
  return encodeWav(resampleBox(trimToSpeech(samples, sampleRate), sampleRate));
}

// Length in ms of a 16 kHz WAV of that many bytes.
export const wavMs = (byteLength) => Math.round((byteLength - WAV_HEADER_BYTES) / 32);
