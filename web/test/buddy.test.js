import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bubbleTime, createBuddy, levelValue } from '../src/pages/buddy/buddy.js';
import { fakeClock } from './fakes.js';

// A seeded random (a small linear congruential generator), so typing ticks repeat.
function seeded(seed = 7) {
  let s = seed;
  return () => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return s / 2147483648;
  };
}

function buddy({ reduced = false } = {}) {
  const clock = fakeClock();
  const views = [];
  const b = createBuddy({
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    random: seeded(),
    reducedMotion: () => reduced,
    onChange: (s) => views.push(s),
  });
  return { b, clock, views };
}

// Advances until the bubble hides; answers the time it took.
async function visibleFor(clock, b) {
  const start = clock.now();
  while (b.state().visible) await clock.advance(10);
  return clock.now() - start;
}

test('bubble time: 10 characters stay 3.5 s, 300 stay the 15 s cap', async () => {
  assert.equal(bubbleTime('x'.repeat(10)), 3500);
  assert.equal(bubbleTime('x'.repeat(300)), 15000);
  for (const [length, ms] of [[10, 3500], [300, 15000]]) {
    const { b, clock } = buddy();
    b.onBuddy({ text: 'y'.repeat(length) });
    assert.ok(Math.abs((await visibleFor(clock, b)) - ms) <= 10);
    assert.equal(b.state().typed, 'y'.repeat(length));  // faded, not yet cleared
    await clock.advance(500);
    assert.equal(b.state().typed, '');
  }
});

test('the text types out in about 60 ticks, or at once with reduced motion', async () => {
  const { b, clock, views } = buddy();
  b.onBuddy({ text: '  ' + 'z'.repeat(300) + ' ' });
  assert.equal(b.state().typed, '');
  await clock.advance(60 * 60);
  assert.equal(b.state().typed.length, 300);
  const typing = new Set(views.map((v) => v.typed.length));
  assert.ok(typing.size >= 55 && typing.size <= 62, `${typing.size} steps`);

  const calm = buddy({ reduced: true });
  calm.b.onBuddy({ text: 'Done.' });
  assert.equal(calm.b.state().typed, 'Done.');
});

test('a repeated text shows again with its own timers; an empty text hides at once', async () => {
  const { b, clock } = buddy({ reduced: true });
  b.onBuddy({ text: 'Saved' });
  await clock.advance(3000);
  b.onBuddy({ text: 'Saved' });
  assert.equal(b.state().bubble.count, 2);
  await clock.advance(3000);
  assert.equal(b.state().visible, true);  // the first text's timer was cancelled
  await clock.advance(300);
  assert.equal(b.state().visible, false);

  b.onBuddy({ text: 'Next' });
  b.onBuddy({ text: '' });
  assert.equal(b.state().visible, false);
  assert.equal(b.state().typed, '');
  assert.equal(clock.pending(), 0);
});

test('level alone changes only the bars; an empty mode is ignored', () => {
  const { b } = buddy();
  const before = b.state();
  b.onBuddy({ level: 0.1 });
  assert.deepEqual({ ...b.state(), level: before.level }, before);
  assert.equal(b.state().level, levelValue(0.1));
  assert.equal(levelValue(0), 0);
  assert.equal(levelValue(1), 1);

  b.onBuddy({ mode: 'listen' });
  b.onBuddy({ mode: '' });
  assert.equal(b.state().mode, 'listen');
  b.onBuddy({ turn: 90 });
  assert.equal(b.state().turn, 90);
  b.onSide(3);
  assert.equal(b.state().side, 3);
  b.onBuddy(null);
  b.onSide('1');
  assert.equal(b.state().side, 3);
});
