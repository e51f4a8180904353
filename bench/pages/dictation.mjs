// Prints the cost of the bar page's per-frame work in node: the speech detector's `hear` on one
// 20 ms frame at 48 kHz, and a dictation session's `push` of one frame (detector and cutter; the
// network is a stand-in that answers at once).
//   node bench/pages/dictation.mjs [seconds of audio]
import { loadEar } from '../../web/src/lib/ear.js';
import { DictationSession } from '../../web/src/lib/session.js';

const RATE = 48000;
const FRAME = RATE / 50;
const seconds = Number(process.argv[2] ?? 120);
const count = seconds * 50;

// Speech-like audio: a voiced tone in bursts over quiet noise.
const frames = [];
let seed = 1;
for (let f = 0; f < count; f++) {
  const voiced = Math.floor(f / 40) % 3 !== 2;
  const frame = new Float32Array(FRAME);
  for (let i = 0; i < FRAME; i++) {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    const t = (f * FRAME + i) / RATE;
    frame[i] = (seed / 2 ** 32 - 0.5) * 0.004 + (voiced ? 0.05 * Math.sin(2 * Math.PI * 180 * t) + 0.03 * Math.sin(2 * Math.PI * 360 * t) : 0);
  }
  frames.push(frame);
}

const time = (fn) => {
  const t0 = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t0) / 1e6;
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p99 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.99)];
const show = (name, xs, goal) => console.log(`${name.padEnd(34)} median ${median(xs).toFixed(4)} ms  p99 ${p99(xs).toFixed(4)} ms  (goal under ${goal} ms)`);

const ear = await loadEar(RATE, 0.008);
for (const f of frames.slice(0, 200)) ear(f);
show('hear, one 20 ms frame at 48 kHz', frames.map((f) => time(() => ear(f))), 0.1);

const answer = async () => ({ ok: true, status: 200, json: async () => ({ text: 'words' }) });
const session = new DictationSession({
  sampleRate: RATE,
  measure: await loadEar(RATE, 0.008),
  link: { origin: 'http://cloud', headers: async () => ({}) },
  deps: { fetch: answer, now: () => performance.now(), setTimeout, clearTimeout, randomUUID: () => crypto.randomUUID() },
});
const pushes = [];
for (const f of frames) {
  pushes.push(time(() => session.push(f)));
  if (pushes.length % 50 === 0) await new Promise((r) => setImmediate(r));
}
show('session push, one frame', pushes, 0.2);
session.cancel();
