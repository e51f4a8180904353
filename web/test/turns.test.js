import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TurnTaker, isDestructive, soundsUnfinished } from '../src/lib/turns.js';
import { fakeClock } from './fakes.js';

// Each spoken word is one audio frame of 4 samples holding the word's number; the fake
// transcriber reads the words back after a delay chosen per text (100 ms unless told).
const VOCAB = [];
const frameOf = (word) => {
  let index = VOCAB.indexOf(word);
  if (index < 0) index = VOCAB.push(word) - 1;
  return new Float32Array(4).fill(index + 1);
};

function setup(delays = {}) {
  const clock = fakeClock();
  const sent = [];
  const heard = [];
  const turns = new TurnTaker({
    transcribe: async (samples) => {
      const words = [];
      for (let i = 0; i < samples.length; i += 4) words.push(VOCAB[samples[i] - 1]);
      const text = words.join(' ');
      heard.push(text);
      if (delays[text] === 'fail') throw new Error('no');
      await clock.sleep(delays[text] ?? 100);
      return text;
    },
    send: (text) => sent.push([text, clock.now() - 1_000_000]),
    timers: clock,
    now: clock.now,
  });
  // A script: words are frames, "<event>" are gate events, "+N" advances the clock.
  const play = async (script) => {
    for (const token of script.split(' ')) {
      if (token.startsWith('<')) turns.gate(token.slice(1, -1));
      else if (token.startsWith('+')) await clock.advance(Number(token.slice(1)));
      else turns.sound(frameOf(token));
    }
  };
  return { clock, sent, heard, turns, play, texts: () => sent.map(([t]) => t) };
}

test('requests from gate event scripts', async () => {
  const cases = [
    ['<open> Open Spotify and <seal> +500 <open> play my playlist <seal> +5000', ['Open Spotify and play my playlist']],
    ['<open> Open Spotify and <seal> +1400 <open> play my playlist <seal> +5000', ['Open Spotify and', 'play my playlist']],
    ['<open> open youtube <seal> +2000 <open> in Chrome <seal> +3000', ['open youtube', 'open youtube in Chrome']],
    ['<open> open youtube <seal> +4200 <open> in Chrome <seal> +3000', ['open youtube', 'in Chrome']],
    ['<open> open the <pause> +300 <resume> settings <seal> +3000', ['open the settings']],
    ['<open> open youtube <pause> +300 <seal> +3000', ['open youtube']],
    ['<open> Open Spotify and <seal> +200 <open> hmm <drop> +3000', ['Open Spotify and']],
    ['<open> hmm <drop> +3000', []],
    ['stray words <open> open mail <seal> +3000', ['open mail']],
    ['<pause> <seal> <open> go home <seal> +3000', ['go home']],
  ];
  for (const [script, expected] of cases) {
    const { play, texts } = setup();
    await play(script);
    assert.deepEqual(texts(), expected, script);
  }
});

test('a destructive request is sent only when its utterance ends', async () => {
  // [pause transcript delay, up to the seal, the rest, sent]: the pause's transcript answers while
  // the utterance is still open, or only after its seal.
  for (const [delay, before, after, sent] of [
    [100, '<open> delete the old <pause> +1000', '<resume> files <seal> +3000', ['delete the old files']],
    [900, '<open> delete the old <pause> +10', '<resume> files <seal> +3000', ['delete the old files']],
    [900, '<open> delete the old <pause> +10', '<seal> +3000', ['delete the old']],
  ]) {
    const { play, texts } = setup({ 'delete the old': delay });
    await play(before);
    assert.deepEqual(texts(), [], before);
    await play(after);
    assert.deepEqual(texts(), sent, `${before} ${after}`);
  }
});

test('the pause tests the request as settling would send it, joined or continued', async () => {
  // [up to a second after the pause, the rest, sent by then, sent in the end]
  for (const [before, after, early, sent] of [
    ['<open> Delete the files in <seal> +200 <open> downloads <pause> +1000',
      '<resume> older than a week <seal> +3000', [], ['Delete the files in downloads older than a week']],
    ['<open> delete the old files <seal> +500 <open> except the newest <pause> +1000',
      '<resume> two <seal> +3000', ['delete the old files'],
      ['delete the old files', 'delete the old files except the newest two']],
    ['<open> open the <seal> +200 <open> settings <pause> +1000',
      '<resume> now <seal> +3000', ['open the settings'], ['open the settings', 'now']],
  ]) {
    const { play, texts } = setup();
    await play(before);
    assert.deepEqual(texts(), early, before);
    await play(after);
    assert.deepEqual(texts(), sent, `${before} ${after}`);
  }
});

test('parts whose transcripts finish in reverse order settle in speaking order', async () => {
  const { play, texts } = setup({ 'open youtube': 900, 'search for cats': 50 });
  await play('<open> open youtube <pause> +10 <resume> search for cats <seal> +3000');
  assert.deepEqual(texts(), ['open youtube', 'search for cats']);
});

test('a failed transcription sends nothing and the held text still goes', async () => {
  const { play, texts } = setup({ 'more words': 'fail' });
  await play('<open> Open Spotify and <seal> +200 <open> more words <seal> +3000');
  assert.deepEqual(texts(), ['Open Spotify and']);
});

test('stopping forgets the utterance and the held text', async () => {
  const { play, texts, turns } = setup();
  await play('<open> Open Spotify and <seal> +300');
  turns.stop();
  await play('+3000 <open> go home <seal> +3000');
  assert.deepEqual(texts(), []);
});

test('unfinished and destructive texts', () => {
  const unfinished = ['', 'open spotify and', 'go to,', 'in the corner', 'open youtube...', 'Type “', 'wait um.'];
  const complete = ['open spotify', 'in the top left corner now', 'open youtube.', 'land'];
  for (const t of unfinished) assert.equal(soundsUnfinished(t), true, t);
  for (const t of complete) assert.equal(soundsUnfinished(t), false, t);
  assert.equal(isDestructive('please log out of gmail'), true);
  assert.equal(isDestructive('open the order page'), true);
  assert.equal(isDestructive('open the border page'), false);
});
