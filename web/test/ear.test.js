import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { earBytes, loadEar } from '../src/lib/ear.js';
import { rms } from '../src/lib/cutter.js';
import { concat, frames, noise, voice } from './signals.js';

const LEVEL = 0.008;
const HALF = Math.fround(LEVEL * 0.5);
const reference = readFileSync(new URL('../../wasm/out/ear-1024.wasm', import.meta.url));

// The module's exports, its input frame, and hear() on a whole frame.
async function detector(rate, bytes = earBytes()) {
  const { instance } = await WebAssembly.instantiate(bytes, {});
  const ex = instance.exports;
  ex.reset(rate, LEVEL);
  const input = new Float32Array(ex.memory.buffer, ex.frame(), 4096);
  const hear = (frame) => {
    input.set(frame);
    return ex.hear(frame.length);
  };
  return { ex, input, hear };
}

const heardAll = (d, list) => list.map((f) => d.hear(f));
// The module sums in 32-bit floats, so its RMS differs from the page's in the last digits.
const isRms = (answer, frame) => Math.abs(answer - rms(frame)) <= 1e-6 * rms(frame);
const allRms = (answers, list) => answers.every((a, i) => isRms(a, list[i]));

test('the module has no imports, four exports and 17 fixed pages', async () => {
  const module = new WebAssembly.Module(earBytes());
  assert.deepEqual(WebAssembly.Module.imports(module), []);
  assert.deepEqual(WebAssembly.Module.exports(module).map((e) => `${e.name}:${e.kind}`).sort(),
    ['frame:function', 'hear:function', 'memory:memory', 'reset:function']);
  const { ex } = await detector(48000);
  assert.equal(ex.memory.buffer.byteLength, 17 * 65536);
  assert.throws(() => ex.memory.grow(1), RangeError);
});

test('hear(0) answers 0 and changes nothing; a count above 4,096 hears 4,096', async () => {
  const sound = frames(concat(noise(9600, 0.05), voice(9600, 48000, 0.1)), 48000);
  const plain = await detector(48000);
  const poked = await detector(48000);
  const expected = heardAll(plain, sound);
  const got = sound.map((f) => {
    assert.equal(poked.ex.hear(0), 0);
    return poked.hear(f);
  });
  assert.deepEqual(got, expected);

  const long = noise(4096, 0.2, 3);
  const a = await detector(16000);
  const b = await detector(16000);
  a.input.set(long);
  b.input.set(long);
  assert.equal(a.ex.hear(5000), b.ex.hear(4096));
  assert.equal(a.ex.hear(1 << 30), b.ex.hear(4096));
});

test('silence answers its RMS; steady loud noise settles at half the speech level', async () => {
  const d = await detector(48000);
  for (const f of frames(noise(960 * 5, 0.004), 48000)) assert.ok(isRms(d.hear(f), f));
  const hum = await detector(48000);
  const answers = heardAll(hum, frames(noise(960 * 40, 0.2, 11), 48000));
  assert.deepEqual(answers.slice(10), Array(30).fill(HALF));
});

test('a voiced tone after quiet noise is speech; ten frames of hang-over follow it', async () => {
  const d = await detector(48000);
  heardAll(d, frames(noise(960 * 20, 0.003), 48000));
  const tone = frames(voice(960 * 6, 48000, 0.1), 48000);
  const toneAnswers = heardAll(d, tone);
  assert.ok(allRms(toneAnswers.slice(1), tone.slice(1)), String(toneAnswers));
  const loud = frames(noise(960 * 14, 0.05, 5), 48000);
  const after = heardAll(d, loud);
  assert.ok(allRms(after.slice(0, 10), loud), String(after));
  assert.deepEqual(after.slice(10), [HALF, HALF, HALF, HALF]);
});

test('the first 48 kHz frame is never voiced', async () => {
  const d = await detector(48000);
  // Loud enough and above the floor both times: only voicing tells them apart.
  const first = voice(960, 48000, 0.1);
  const second = voice(960, 48000, 0.3, { start: 960 });
  assert.equal(d.hear(first), HALF);
  assert.ok(isRms(d.hear(second), second));
});

test('decimation and pitch lags follow the rate', async () => {
  const d = await detector(48000);
  const words = () => new Uint32Array(d.ex.memory.buffer);
  d.ex.reset(44100, LEVEL);
  const at = [];
  const w = words();
  for (let i = 0; i + 2 < w.length; i++) if (w[i] === 3 && w[i + 1] === 36 && w[i + 2] === 183) at.push(i);
  assert.equal(at.length, 1);
  const table = [
    [16000, 1, 40, 200], [22050, 1, 55, 275], [24000, 2, 30, 150],
    [44100, 3, 36, 183], [48000, 3, 40, 200], [96000, 6, 40, 200],
  ];
  for (const [rate, ...expected] of table) {
    d.ex.reset(rate, LEVEL);
    assert.deepEqual([...words().subarray(at[0], at[0] + 3)], expected, `${rate} Hz`);
  }
});

// Loud voiced frames between quiet ones (which clear hang-over and run) count as speech only
// when voicing judged them.
async function alternating(rate, bytes) {
  const d = await detector(rate, bytes);
  const size = Math.round(rate / 50);
  const loud = [];
  for (let i = 0; i < 120; i++) {
    const frame = voice(size, rate, i % 2 ? 0.1 : 0.0015, { start: i * size });
    const answer = d.hear(frame);
    // After the noise floor's first ten quick calls, and a history long enough to judge.
    if (i % 2 && i > 20) loud.push(isRms(answer, frame));
  }
  return loud;
}

test('at 22,050 Hz every frame after start-up is judged, where the shorter history missed some', async () => {
  assert.ok((await alternating(22050)).every(Boolean));
  assert.ok(!(await alternating(22050, reference)).every(Boolean));
});

test('at 48 kHz the longer history answers as the shorter one did', async () => {
  const sound = frames(concat(
    noise(48000, 0.003), voice(48000 * 2, 48000, 0.1), noise(24000, 0.1, 9), voice(48000, 48000, 0.02),
    noise(48000, 0.001, 4),
  ), 48000);
  const longer = await detector(48000);
  const shorter = await detector(48000, reference);
  assert.deepEqual(heardAll(longer, sound), heardAll(shorter, sound));
});

test('loadEar hears at most the first 4,096 samples of a frame', async () => {
  const ear = await loadEar(16000, LEVEL);
  const twin = await detector(16000);
  const big = noise(5000, 0.3, 2);
  assert.equal(ear(big), twin.hear(big.subarray(0, 4096)));
  await assert.rejects(loadEar(16000, LEVEL, new Uint8Array([0, 1, 2])));
});

test('a rate of no sense sets the module up at once and it still answers', async () => {
  // A looping set-up would never return, so it runs on a worker that is ended after a while.
  const { Worker } = await import('node:worker_threads');
  const script = `
    const { parentPort, workerData } = require('node:worker_threads');
    WebAssembly.instantiate(workerData.bytes, {}).then(({ instance }) => {
      const ex = instance.exports;
      const answers = workerData.rates.map((rate) => {
        ex.reset(rate, 0.008);
        new Float32Array(ex.memory.buffer, ex.frame(), 960).fill(0.1);
        return ex.hear(960);
      });
      parentPort.postMessage(answers);
    });`;
  const rates = [0, 1e-30, -48000, Infinity, NaN, 3e38];
  const worker = new Worker(script, { eval: true, workerData: { bytes: earBytes(), rates } });
  const answers = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('reset did not return')), 5000);
    worker.once('message', (m) => { clearTimeout(timer); resolve(m); });
    worker.once('error', reject);
  }).finally(() => worker.terminate());
  assert.equal(answers.length, rates.length);
  for (const a of answers) assert.equal(typeof a, 'number');
});
