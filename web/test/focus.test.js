import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chatStatus, clampMinutes, cleanItem, localPlan, requestPlan, splitSteps, tidyStep, validatePlan } from '../src/lib/planner.js';
import {
  coverTexts, formatDuration, lockedSentence, makeHold, makeNoteBox, nextStep, noteText, pillProgress, pillRect,
} from '../src/lib/focus_state.js';
import { fakeClock } from './fakes.js';

test('validatePlan cleans a cloud plan', () => {
  for (const bad of [null, 5, 'goal', [], {}, { goal: '   ' }]) assert.equal(validatePlan(bad), null);
  const plan = validatePlan({
    goal: '  Ship   it  ',
    minutes: 900,
    steps: [...Array.from({ length: 11 }, (_, i) => `step ${i}`), { text: 'x', done: 1 }],
    open: Array.from({ length: 100 }, (_, i) => `Title ${i}`).concat(['title 1']),
    pages: ['http://a.example/', 'https://b.example/' + 'p'.repeat(200), 'not a url'],
    apps: ['Steam', 'steam', ''],
    locked: 'Reddit',
  });
  assert.equal(plan.goal, 'Ship   it');
  assert.equal(plan.minutes, 480);
  assert.equal(plan.steps.length, 8);
  assert.deepEqual(plan.steps[0], { done: false, text: 'step 0' });
  assert.equal(plan.open.length, 80);
  assert.deepEqual(plan.pages, ['https://b.example/' + 'p'.repeat(200)]);
  assert.deepEqual(plan.apps, ['steam']);
  assert.deepEqual(plan.locked, []);
  assert.deepEqual(Object.keys(plan), ['apps', 'goal', 'locked', 'minutes', 'open', 'pages', 'steps']);
});

test('a huge cloud plan is read only as far as its limits reach', () => {
  // Lists that count the items read: only what the limits keep, plus the skipped ones.
  const reads = { n: 0 };
  const counted = (items) => new Proxy(items, {
    get(target, key) {
      if (typeof key === 'string' && /^\d+$/.test(key)) reads.n += 1;
      return Reflect.get(target, key);
    },
  });
  const many = Array.from({ length: 100_000 }, (_, i) => `Item ${i}`);
  const plan = validatePlan({
    goal: 'g',
    open: counted(['', 'item 0', ...many]),
    locked: counted(many),
    apps: counted(many),
    steps: counted([null, 5, ...many]),
    pages: [],
  });
  assert.equal(plan.open.length, 80);
  assert.equal(plan.steps.length, 8);
  assert.ok(reads.n < 400, `read ${reads.n} items`);

  // A long text is cut as if all of it had been read: runs of white space as one space, trimmed,
  // characters counted as code points.
  const whole = (text, limit) => Array.from(text.replace(/\s+/g, ' ').trim()).slice(0, limit).join('');
  const texts = [
    `  ${'word   '.repeat(100)}  `, '\u00a0\ta\n\nb\u00a0', `${'x'.repeat(119)} y`, `${'x'.repeat(120)} y`,
    `${'😀'.repeat(130)}`, `a ${'😀'.repeat(130)}`, `${' '.repeat(10_000)}late`, '', '   ',
  ];
  for (const text of texts) assert.equal(cleanItem(text), whole(text, 120), JSON.stringify(text.slice(0, 20)));
  assert.equal(validatePlan({ goal: `  ${'g'.repeat(5_000_000)}` }).goal, 'g'.repeat(600));
  assert.equal(localPlan(`Write\n${'ab '.repeat(1_000_000)}`, 60).goal, whole(`Write ${'ab '.repeat(300)}`, 600));
});

test('clampMinutes', () => {
  const cases = [[25, 25], [5, 10], [900, 480], [0, 60], [-3, 60], ['30', 30], [null, 60], ['x', 60], [29.6, 30]];
  for (const [value, minutes] of cases) assert.equal(clampMinutes(value), minutes, String(value));
});

test('splitSteps and tidyStep', () => {
  const cases = [
    ['write', ['Write']],
    ['Set up the ads, then write the post and send the newsletter',
      ['Set up the ads', 'Write the post', 'Send the newsletter']],
    ['Fix the login bug for 2 hours and 30 minutes today', ['Fix the login bug']],
    ['a b. c d; e f\ng h', ['A b', 'C d', 'E f', 'G h']],
    ['I want to clean the garage, and then rest a while', ['Clean the garage', 'Rest a while']],
    ['x. y. z', ['X. y. z']],
    ['tidy tidy. Tidy tidy', ['Tidy tidy']],
    ['', ['Finish the goal']],
    // What a filler phrase leaves never begins a step: no punctuation, no lone joining word.
    ['I keep getting distracted, but I have to write the essay', ['Write the essay']],
    ['Today, and also: tidy the desk', ['Tidy the desk']],
    ['; - but, plan the week. To-do list review', ['Plan the week', 'To-do list review']],
  ];
  for (const [goal, steps] of cases) assert.deepEqual(splitSteps(goal), steps, goal);
  const long = `${'word '.repeat(25)}end`.trim();
  assert.equal(tidyStep(long).length <= 120, true);
  assert.equal(tidyStep(long).endsWith('word'), true);
  assert.equal(tidyStep('and also things, and'), 'Also things');
  // A cut never splits a character made of two UTF-16 units.
  assert.equal(tidyStep(`a${'😀'.repeat(130)}`), `A${'😀'.repeat(119)}`);
  assert.equal(tidyStep(`${'😀'.repeat(100)} ${'😀'.repeat(30)}`), '😀'.repeat(100));
});

test('localPlan', () => {
  const yt = localPlan('Edit the YouTube video', 25);
  assert.ok(yt.open.includes('YouTube') && yt.open.includes('YouTube Studio'));
  assert.ok(!yt.locked.includes('YouTube'));
  assert.equal(yt.locked.length, 41);
  assert.deepEqual(yt.pages, ['https://studio.youtube.com/']);
  assert.equal(yt.minutes, 25);

  const discord = localPlan('Answer the Discord questions', 60);
  assert.ok(!discord.apps.includes('discord'));
  assert.ok(!discord.locked.includes('Discord'));

  const mail = localPlan('Write to bob@gmail.com about the deck', 60);
  assert.ok(!mail.open.includes('Gmail'));
  assert.ok(localPlan('Clear my gmail inbox', 60).open.includes('Gmail'));
  assert.deepEqual(localPlan('Ask my agents', 60, 'https://cloud.example/').pages, ['https://cloud.example/']);
  assert.ok(localPlan('Update LinkedIn', 60).pages.includes('https://www.linkedin.com/'));
});

test('requestPlan reads the answer whatever its status and falls back here', async () => {
  const deps = (answer) => ({
    cloudOrigin: async () => 'https://cloud.example',
    accessToken: async () => 'tok',
    fetch: async (url, init) => {
      deps.seen = { url, body: init.body, auth: init.headers.Authorization };
      return answer();
    },
  });
  const good = deps(() => ({ ok: false, json: async () => ({ plan: { goal: 'G', steps: ['a b'] } }) }));
  const got = await requestPlan('G', 25, good);
  assert.equal(got.offline, false);
  assert.equal(deps.seen.body, '{"goal":"G","intent":"focus","minutes":25}');
  assert.equal(deps.seen.auth, 'Bearer tok');
  const broken = await requestPlan('Write it', 25, deps(() => ({ json: async () => { throw new Error('x'); } })));
  assert.equal(broken.offline, true);
  assert.equal(broken.plan.goal, 'Write it');
  const signedOut = await requestPlan('Ask my agents', 25, { ...good, accessToken: async () => { throw 'signed-out'; } });
  assert.equal(signedOut.offline, true);
  assert.deepEqual(signedOut.plan.pages, ['https://cloud.example/']);
  const noOrigin = await requestPlan('Ask my agents', 25, { ...good, cloudOrigin: async () => { throw 'gone'; } });
  assert.deepEqual(noOrigin.plan.pages, ['https://velquor.com/']);

  // A cloud that never answers, or whose answer never ends: planned here once the time is up.
  for (const silent of [() => new Promise(() => {}), () => ({ json: () => new Promise(() => {}) })]) {
    const clock = fakeClock();
    let outcome = null;
    requestPlan('Write it', 25, { ...deps(silent), ...clock }).then((got) => { outcome = got; });
    await clock.advance(14_999);
    assert.equal(outcome, null);
    await clock.advance(1);
    assert.equal(outcome?.offline, true);
  }
});

test('chatStatus', () => {
  const plan = { goal: 'Ship', steps: [{ text: 'a', done: true }, { text: 'b', done: false }] };
  assert.equal(chatStatus(plan, ''), "I'm in Vantrel Focus on: Ship\nSteps: 1. a (done) 2. b\nNow on: b\n");
  assert.equal(chatStatus({ goal: 'G', steps: [] }, 'hi'), "I'm in Vantrel Focus on: G\n\nhi");
});

test('formatDuration and nextStep', () => {
  const cases = [[59_999, '00:59'], [3_600_000, '1:00:00'], [-5, '00:00'], [61_000, '01:01']];
  for (const [ms, text] of cases) assert.equal(formatDuration(ms), text);
  assert.equal(nextStep({ steps: [{ text: 'a', done: true }, { text: 'b', done: false }] }), 'b');
  assert.equal(nextStep(null), '');
});

test('pill notes and their timing', async () => {
  const status = { plan: { steps: [{ text: 'a', done: true }] }, deadline: 0 };
  assert.equal(noteText({ kind: 'started' }, status), 'Locked in.');
  assert.equal(noteText({ kind: 'nudge' }, { plan: { steps: [{ text: 'b', done: false }] } }), 'Still on it? Next: b');
  assert.equal(noteText({ kind: 'left' }, status), '5 minutes left.');
  assert.equal(noteText({ kind: 'note', text: 'hey' }, status), 'hey');
  assert.equal(noteText({ kind: 'other' }, status), '');

  const clock = fakeClock();
  const shown = [];
  const box = makeNoteBox({ setTimeout: clock.setTimeout, onText: (t) => shown.push(t) });
  box.show('one');
  await clock.advance(3000);
  box.show('two');
  await clock.advance(3000);  // the first note's timer leaves the second alone
  assert.equal(box.text(), 'two');
  await clock.advance(3000);
  assert.equal(box.text(), '');
  box.show('same');
  await clock.advance(3000);
  box.show('same');
  await clock.advance(3000);  // the first timer empties a repeated text
  assert.equal(box.text(), '');
});

test('HoldButton runs its action once after 1.6 s of holding', async () => {
  const clock = fakeClock();
  let runs = 0;
  const progress = [];
  const hold = makeHold({ ...clock, onProgress: (p) => progress.push(p), action: () => runs++ });
  hold.press();
  await clock.advance(800);
  hold.leave();
  await clock.advance(2000);
  assert.equal(runs, 0);
  hold.press();
  await clock.advance(1600);
  assert.equal(runs, 1);
  await clock.advance(2000);
  assert.equal(runs, 1);
  assert.equal(progress.at(-1), 0);

  // A page too busy to tick: the release after the full hold still acts, once; an early one not.
  for (const [heldFor, expected] of [[1599, 0], [1600, 1], [2200, 1]]) {
    const stalled = fakeClock();
    let acted = 0;
    const late = makeHold({ ...stalled, onProgress: () => {}, action: () => acted++ });
    late.press();
    stalled.setWallBy(heldFor);
    late.release();
    await stalled.advance(2000);
    assert.equal(acted, expected, `released after ${heldFor} ms`);
  }
});

test('pill progress and hit box', () => {
  assert.equal(pillProgress({ started: 0, deadline: 100 }, 25), 0.25);
  assert.equal(pillProgress({ started: 0, deadline: 100 }, 500), 1);
  assert.equal(pillProgress({}, 5), 0);
  assert.deepEqual(pillRect({ x: 10, y: 8, width: 100, height: 36 }, 2), [4, 0, 232, 104]);
});

test('cover texts', () => {
  const state = { deadline: 61_000, plan: { goal: 'Write The report', steps: [{ text: 'Outline', done: false }] } };
  assert.deepEqual(coverTexts({ cover: { kind: 'lock', name: 'Reddit' }, state }, 0), {
    top: 'Vantrel Focus · 01:01 left',
    heading: 'Reddit is locked for now',
    sentence: 'You set out to write The report. Next up: Outline.',
  });
  const done = { plan: { goal: 'G', steps: [] } };
  assert.equal(coverTexts({ cover: { kind: 'ask', name: 'x' }, state: done }, 0).heading, "This page isn't part of your focus");
  assert.equal(coverTexts({ cover: { kind: 'ask', name: 'x' }, state: done }, 0).sentence, 'You set out to g.');
});

test('the review sentence on what is locked', () => {
  const rest = "every other page that isn't part of this, and games, launchers and chat apps. Locked apps are hidden, never closed.";
  const cases = [
    [[], `E${rest.slice(1)}`],
    [['/ X'], `X, ${rest}`],
    [['YouTube', 'Reddit', 'Netflix', 'Twitch'], `YouTube, Reddit, Netflix, Twitch, ${rest}`],
    [['YouTube', 'Reddit', 'Netflix', 'Twitch', 'Kick', '/ X'], `YouTube, Reddit, Netflix, Twitch and 2 more sites, ${rest}`],
  ];
  for (const [locked, sentence] of cases) assert.equal(lockedSentence(locked), sentence, JSON.stringify(locked));
});
