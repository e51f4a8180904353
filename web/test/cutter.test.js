import { test } from 'node:test';
import assert from 'node:assert/strict';
import { UtteranceCutter } from '../src/lib/cutter.js';
import { encodeWav, resampleBox, trimToSpeech, wavMs } from '../src/lib/wav.js';
import { stitchParts } from '../src/lib/stitch.js';
import { concat, frames, steady } from './signals.js';

const RATE = 16000;
const FRAME = 320;
const SPEECH = 0.1;

function cutAll(samples) {
  const cutter = new UtteranceCutter(RATE);
  const cuts = [];
  for (const f of frames(samples, RATE)) cuts.push(...cutter.push(f));
  return { cutter, cuts };
}

test('pauses cut in their middle: 450 ms after 4 s of speech, 200 ms after 8 s of audio', () => {
  const calm = cutAll(concat(steady(4000, RATE, SPEECH), steady(1000, RATE, 0)));
  assert.equal(calm.cuts.length, 1);
  // 23 quiet frames reach 450 ms; 11 of them stay for the next utterance.
  assert.equal(calm.cuts[0].samples.length, (200 + 12) * FRAME);
  assert.equal(calm.cuts[0].speechMs, 4000);
  assert.equal(calm.cuts[0].loudMs, 4000);
  assert.equal(calm.cutter.levels.length, 250 - 212);

  // 3 s of speech in bursts with 100 ms gaps: under 4 s, so only the eager rule can cut.
  const bursts = [];
  for (let i = 0; i < 50; i++) bursts.push(steady(60, RATE, SPEECH), steady(100, RATE, 0));
  const eager = cutAll(concat(...bursts, steady(300, RATE, 0)));
  assert.equal(eager.cuts.length, 1);
  assert.equal(eager.cuts[0].samples.length, 400 * FRAME);
  assert.equal(eager.cuts[0].speechMs, 3000);
});

test('12 s without a pause is cut at the quietest 100 ms of its last 3 s', () => {
  const speech = concat(
    steady(6000, RATE, SPEECH),
    steady(100, RATE, 0.01), // quieter still, but more than 3 s before the forced cut
    steady(3900, RATE, SPEECH),
    steady(100, RATE, 0.02), // frames 500 to 504
    steady(2000, RATE, SPEECH),
  );
  const { cuts, cutter } = cutAll(speech);
  assert.equal(cuts.length, 1);
  assert.equal(cuts[0].samples.length, 503 * FRAME);
  assert.equal(cuts[0].speechMs, 503 * 20);
  assert.equal(cutter.length, (605 - 503) * FRAME);
});

test('silence is cut without speech; flush measures the short last frame', () => {
  const { cuts, cutter } = cutAll(steady(20000, RATE, 0));
  assert.ok(cuts.length > 0);
  assert.ok(cuts.every((u) => u.speechMs === 0 && u.loudMs === 0));
  const tail = new UtteranceCutter(RATE);
  tail.push(steady(50, RATE, SPEECH));
  const last = tail.flush();
  assert.equal(last.samples.length, 800);
  assert.equal(last.speechMs, 60);
  assert.equal(tail.flush(), null);
});

test('WAV: header, length, clamping and rounding toward zero', () => {
  const wav = encodeWav(Float32Array.from([-1, 2, 0.5, -0.5, -2, 0]));
  const view = new DataView(wav.buffer);
  const text = (at) => String.fromCharCode(...wav.subarray(at, at + 4));
  assert.deepEqual([text(0), text(8), text(12), text(36)], ['RIFF', 'WAVE', 'fmt ', 'data']);
  assert.deepEqual(
    [view.getUint32(4, true), view.getUint32(16, true), view.getUint16(20, true), view.getUint16(22, true),
      view.getUint32(24, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint16(34, true),
      view.getUint32(40, true)],
    [36 + 12, 16, 1, 1, 16000, 32000, 2, 16, 12],
  );
  const samples = [0, 1, 2, 3, 4, 5].map((i) => view.getInt16(44 + 2 * i, true));
  assert.deepEqual(samples, [-32768, 32767, 16383, -16384, -32768, 0]);
  const second = encodeWav(new Float32Array(16000));
  assert.equal(second.length, 32044);
  assert.equal(wavMs(second.length), 1000);
});

test('trimming keeps 300 ms either side of the loud frames', () => {
  const cases = [
    // [loud from ms, loud to ms, total ms] → kept [from frame, to frame]
    [[2000, 2500, 4500], [85, 140]],
    [[100, 200, 4000], [0, 25]],
    [[3900, 4000, 4000], [180, 200]],
  ];
  for (const [[from, to, total], [keepFrom, keepTo]] of cases) {
    const audio = concat(steady(from, RATE, 0), steady(to - from, RATE, SPEECH), steady(total - to, RATE, 0));
    const kept = trimToSpeech(audio, RATE);
    assert.equal(kept.byteOffset / 4, keepFrom * FRAME, `${from}-${to}`);
    assert.equal(kept.length, (keepTo - keepFrom) * FRAME, `${from}-${to}`);
  }
  const quiet = steady(1000, RATE, 0.001);
  assert.equal(trimToSpeech(quiet, RATE), quiet);
});

test('resampling to 16 kHz averages the input samples each output covers', () => {
  const ramp = Float32Array.from({ length: 11 }, (_, i) => i);
  assert.deepEqual([...resampleBox(ramp.subarray(0, 6), 48000)], [1, 4]);
  assert.deepEqual([...resampleBox(ramp, 44100)], [0.5, 3, 6]);
  assert.deepEqual([...resampleBox(ramp, 8000)], [0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10]);
  assert.equal(resampleBox(ramp, 16000), ramp);
});

test('draft windows are stitched into one text', () => {
  const cases = [
    [['Open the file.', 'then save it'], 'Open the file then save it'],
    [['I went to the', 'The store'], 'I went to the the store'],
    [['call the. Doctor'], 'call the Doctor'],
    [['I saw the. The cat'], 'I saw the the cat'],
    [['  ', 'Hello', ''], 'Hello'],
    [['see e.g.', 'then'], 'see e.g. then'],
    [['Open the file.', 'Then save'], 'Open the file. Then save'],
    [['we kept', 'Running home'], 'we kept running home'],
    [['we kept', 'Theory aside'], 'we kept Theory aside'],
    [['page 4.', '5 more'], 'page 4 5 more'],
    [['Good,', 'But why'], 'Good, but why'],
    [['out of the. A. Thing', 'or. An. Idea'], 'out of the a thing or an Idea'],
  ];
  for (const [pieces, expected] of cases) assert.equal(stitchParts(pieces), expected, JSON.stringify(pieces));
});
