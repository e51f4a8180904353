import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chatStatus } from '../src/lib/planner.js';
import { timeOfDay } from '../src/lib/focus_state.js';
import { FakeResizeObserver, mountPage } from './dom.js';

const NOW = Date.UTC(2025, 0, 6, 9, 0);
const PLAN = { apps: [], goal: 'Write the launch post', locked: [], minutes: 30, open: [], pages: [],
  steps: [{ done: true, text: 'Outline it' }, { done: false, text: 'Draft the intro' }] };
const RUNNING = { active: true, deadline: NOW + 30 * 60_000, hidden: [], locks: 0, now: NOW, plan: PLAN,
  started: NOW, supported: true };

const answering = (status, more = {}) => ({
  focus: ({ args }) => (args.action === 'rect' ? { done: true } : status),
  open_page: () => null,
  ...more,
});

test('pill: summary over plan, timer, nothing; the panel while hovered; Chat and More', async () => {
  const page = await mountPage('pill', { handlers: answering({ active: false, now: NOW, supported: true }), start: NOW });
  try {
    assert.equal(page.text(), '');
    await page.emit('focus', { ...RUNNING, active: false, summary: { why: 'time', seconds: 1_500, done: 1, steps: 2 } });
    assert.equal(page.text(), "Time's up25:00 focused · 1 of 2 steps done. Your desktop is back.");
    await page.emit('focus', { active: false, now: NOW, summary: { why: 'asked', seconds: 59, done: 0, steps: 3 }, supported: true });
    assert.match(page.text(), /^Focus over00:59 focused · 0 of 3 steps done\./);

    await page.emit('focus', RUNNING);
    await page.advance(65_000);
    assert.equal(page.text(), '01:05');
    const bar = page.document.querySelector('i[style*="bottom"]');
    assert.match(bar.getAttribute('style'), /width: 96\.3\d*%/);

    await page.emit('focus-hover', true);
    assert.match(page.text(), /Write the launch post28:55 left☑ Outline it☐ Draft the introChatMore/);
    await page.click('☐ Draft the intro');
    await page.click('More');
    await page.click('Chat');
    assert.deepEqual(page.actions().filter((a) => a.action === 'step' || a.action === 'open'),
      [{ action: 'step', done: true, index: 1 }, { action: 'open' }]);
    const [[, { path }]] = page.invoke.calls.filter(([c]) => c === 'open_page');
    const prefix = '/new?model=ziduviz_search&prompt=';
    assert.ok(path.startsWith(prefix));
    assert.doesNotMatch(path.slice(prefix.length), /[\s&?#]/);
    assert.equal(decodeURIComponent(path.slice(prefix.length)), chatStatus(PLAN, ''));

    await page.emit('focus-hover', false);
    assert.equal(page.text(), '01:05');
  } finally {
    await page.end();
  }
});

test('pill: a note shows for 6 s unless a newer one replaced it; the hit box in device pixels', async () => {
  const page = await mountPage('pill', { handlers: answering(RUNNING), start: NOW });
  try {
    const content = page.app.firstChild.firstChild;
    content.getBoundingClientRect = () => ({ x: 100, y: 8, width: 120, height: 36 });
    page.window.devicePixelRatio = 1.5;
    FakeResizeObserver.changed();
    const rects = () => page.actions().filter((a) => a.action === 'rect').map((a) => a.rect);
    assert.deepEqual(rects().at(-1), [138, 0, 204, 78]);

    await page.emit('focus', { ...RUNNING, note: { kind: 'started' } });
    assert.match(page.text(), /Locked in\. First: Draft the intro$/);
    await page.advance(4_000);
    await page.emit('focus', { ...RUNNING, note: { kind: 'hidden', name: 'Steam' } });
    const hidden = `Steam is hidden until ${timeOfDay(RUNNING.deadline)}. Nothing was closed.`;
    assert.ok(page.text().endsWith(hidden), page.text());
    await page.advance(2_500);
    assert.ok(page.text().endsWith(hidden), 'the first note\'s timer left the second alone');
    await page.advance(3_600);
    assert.equal(page.text(), '00:10');
    await page.emit('focus', { ...RUNNING, note: { kind: 'a kind nobody sends', text: '<b>hi</b>' } });
    assert.ok(page.text().endsWith('<b>hi</b>'));
    assert.equal(page.app.querySelector('b'), null);
  } finally {
    await page.end();
  }
});

test('cover: nothing without a cover or plan; lock and ask; back and allow; names stay text', async () => {
  const covered = (kind, name) => ({ cover: { kind, name, page: 'Reddit - Chromium' }, state: RUNNING });
  const page = await mountPage('cover', {
    handlers: answering(null, { focus: ({ args }) => (args.action === 'cover' ? { cover: null, state: RUNNING } : { done: true }) }),
    start: NOW,
  });
  try {
    assert.equal(page.app.innerHTML, '');
    await page.emit('focus-cover', { cover: { kind: 'lock', name: 'Reddit', page: '' }, state: { active: false } });
    assert.equal(page.app.innerHTML, '');

    await page.emit('focus-cover', covered('lock', '<img src=x onerror=alert(1)>Reddit'));
    assert.equal(page.text(), 'Vantrel Focus · 30:00 left<img src=x onerror=alert(1)>Reddit is locked for now' +
      'You set out to write the launch post. Next up: Draft the intro.Back to work' +
      'Switch to a tab for your goal and this lifts. Nothing was closed.');
    assert.equal(page.app.querySelector('img'), null);
    assert.equal(page.button("It's for my goal"), null);

    await page.emit('focus-cover', covered('ask', 'Hacker News'));
    assert.match(page.text(), /This page isn't part of your focus/);
    await page.click("It's for my goal");
    await page.click('Back to work');
    assert.deepEqual(page.actions().slice(1), [{ action: 'allow', name: 'Hacker News' }, { action: 'back' }]);
  } finally {
    await page.end();
  }
});

test('a malformed status from any sender draws what it can and the next good one draws whole', async () => {
  const malformed = [
    { ...RUNNING, plan: { goal: 5, steps: 'nope' }, hidden: 'Steam', deadline: { toString: 1 }, started: 'soon' },
    { ...RUNNING, plan: { goal: ['x'], steps: [null, 7, { text: { toString: 1 }, done: 'yes' }] }, hidden: [3, null] },
    { ...RUNNING, plan: 'a plan', note: { kind: 'started' } },
    { ...RUNNING, plan: { steps: [{ done: false, text: 'Only step' }] }, note: { kind: 'hidden', name: { a: 1 } } },
  ];
  for (const [name, event, wrap, seen] of [
    ['focus', 'focus', (s) => s, 'Hidden for now: Steam'],
    ['pill', 'focus', (s) => s, 'Write the launch post'],
    ['cover', 'focus-cover', (s) => ({ cover: { kind: 'ask', name: 'Reddit', page: '' }, state: s }), 'Next up: Draft the intro.'],
  ]) {
    const page = await mountPage(name, { handlers: answering({ active: false, now: NOW, supported: true }), start: NOW });
    try {
      const failures = [];
      const onError = (error) => failures.push(error);
      process.on('uncaughtException', onError);
      await page.emit('focus-hover', true);
      for (const status of malformed) await page.emit(event, wrap(status));
      await page.emit(event, wrap({ ...RUNNING, hidden: ['Steam'] }));
      process.off('uncaughtException', onError);
      assert.deepEqual(failures.map(String), [], name);
      assert.ok(page.text().includes(seen), `${name}: ${page.text()}`);
    } finally {
      await page.end();
    }
  }
});

test('an answer to the first status request that comes after an event does not undo it', async () => {
  for (const [name, action, event, late, fresh, seen] of [
    ['pill', 'state', 'focus', { active: false, now: NOW, supported: true }, RUNNING, '00:00'],
    ['cover', 'cover', 'focus-cover', { cover: null, state: RUNNING },
      { cover: { kind: 'lock', name: 'Reddit', page: '' }, state: RUNNING }, 'Reddit is locked for now'],
  ]) {
    let answer;
    const held = new Promise((resolve) => { answer = resolve; });
    const page = await mountPage(name, {
      handlers: answering(null, { focus: ({ args }) => (args.action === action ? held : { done: true }) }),
      start: NOW,
    });
    try {
      await page.emit(event, fresh);
      answer(late);
      await page.advance(0);
      assert.ok(page.text().includes(seen), `${name}: ${page.text()}`);
    } finally {
      await page.end();
    }
  }
});
