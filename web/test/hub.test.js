import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatShortcut, PAGE_DEFAULTS } from '../src/lib/native.js';
import { OPENED_KEY, startOpeningLoop } from '../src/pages/hub/opening.js';
import { productWebsite, validEmail } from '../src/pages/hub/rules.js';
import { fakeClock, flush } from './fakes.js';

function storage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)) };
}

function loop({ stamp, outcomes }) {
  const clock = fakeClock();
  const store = storage(stamp === undefined ? {} : { [OPENED_KEY]: String(clock.now() - stamp) });
  const attempts = [];
  const notes = [];
  const cancel = startOpeningLoop({
    open: async () => {
      attempts.push(clock.now());
      const outcome = outcomes.shift();
      if (outcome) throw outcome;
    },
    storage: store,
    now: clock.now,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    onNote: (text) => notes.push(text),
  });
  return { clock, store, attempts, notes, cancel, start: clock.now() };
}

test('the hub asks at once unless it asked less than 16 s ago, then it waits 4 s', async () => {
  for (const [stamp, delay] of [[undefined, 0], [16000, 0], [60000, 0], [15999, 4000], [0, 4000]]) {
    const r = loop({ stamp, outcomes: [] });
    await flush();
    await r.clock.advance(delay === 0 ? 0 : delay - 1);
    assert.equal(r.attempts.length, delay === 0 ? 1 : 0, `stamp ${stamp}`);
    await r.clock.advance(1);
    assert.deepEqual(r.attempts, [r.start + delay], `stamp ${stamp}`);
    assert.equal(r.store.getItem(OPENED_KEY), String(r.start + delay));
  }
});

test('failures show the note with "Trying again." and retry every 4 s until cancelled', async () => {
  const r = loop({ outcomes: ['signed-out', new Error('Velquor answered 500.'), new TypeError('Load failed')] });
  await flush();
  assert.deepEqual(r.notes, ['signed-out Trying again.']);
  await r.clock.advance(4000);
  await r.clock.advance(4000);
  assert.deepEqual(r.notes.slice(1), ['Velquor answered 500. Trying again.', 'Load failed Trying again.']);
  assert.deepEqual(r.attempts.map((t) => t - r.start), [0, 4000, 8000]);
  r.cancel();
  await r.clock.advance(60000);
  assert.equal(r.attempts.length, 3);
  assert.equal(r.clock.pending(), 0);
});

test('e-mail addresses are trimmed and checked as name@host.tld', () => {
  const cases = [
    ['ann@example.com', 'ann@example.com'],
    ['  ann@example.com \n', 'ann@example.com'],
    ['a.b+c@mail.example.co', 'a.b+c@mail.example.co'],
    ['ann@example', null],
    ['ann@example.', null],
    ['ann@.com', null],
    ['@example.com', null],
    ['ann@@example.com', null],
    ['ann smith@example.com', null],
    ['', null],
  ];
  for (const [text, want] of cases) assert.equal(validEmail(text), want, JSON.stringify(text));
});

test('shortcut text sorts by key rank and keeps the order of equal ranks', () => {
  const cases = [
    [['Win', 'Ctrl'], 'Ctrl + Win'],
    [[], ''],
    [['Space', 'Shift', 'Q', 'Fn'], 'Fn + Shift + Space + Q'],
    [['Cmd', 'Option', 'Alt', 'Ctrl'], 'Ctrl + Option + Alt + Cmd'],
    // A settings payload of the wrong shape: no keys, and never a throw that stops the page drawing.
    [5, ''], [{ length: 2 }, ''], ['Ctrl', ''], [null, ''], [['Win', 7, null, 'Ctrl'], 'Ctrl + Win'],
  ];
  for (const [keys, want] of cases) assert.equal(formatShortcut(keys), want, JSON.stringify(keys));
  assert.equal(formatShortcut(PAGE_DEFAULTS.shortcut), '');
  assert.deepEqual(PAGE_DEFAULTS, { edge: 'left', microphone: null, shortcut: [] });
});

test('the product website drops the first "cloud." host prefix', () => {
  assert.equal(productWebsite('https://cloud.velquor.com'), 'https://velquor.com');
  assert.equal(productWebsite('http://localhost:5310'), 'http://localhost:5310');
  assert.equal(productWebsite('https://cloud.cloud.x'), 'https://cloud.x');
});
