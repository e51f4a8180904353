import { test } from 'node:test';
import assert from 'node:assert/strict';
import { timeOfDay } from '../src/lib/focus_state.js';
import { mountPage } from './dom.js';
import { reply } from './fakes.js';

const ORIGIN = 'https://cloud.example';
const IDLE = { active: false, now: 0, supported: true };
const GOAL = 'Set up our Google Ads account, then update the LinkedIn company page';

// A back end whose `start` answers from `starts` in turn; every other action answers the status.
function backEnd({ signedIn = false, starts = [], status = IDLE } = {}) {
  return {
    origin: () => ORIGIN,
    token_state: () => (signedIn ? { access: 'tok' } : { signedOut: true }),
    focus: ({ args }) => {
      if (args.action === 'start') return starts.shift();
      if (args.action === 'close') return { done: true };
      return status;
    },
  };
}

async function typeGoal(page, text) {
  const field = page.document.querySelector('textarea');
  field.value = text;
  await page.fire(field, 'input');
  return field;
}

test('focus page: entry, a plan made on this PC, a refused start keeps the plan, then the session', async () => {
  const page = await mountPage('focus', {
    handlers: backEnd({ starts: [{ error: 'A focus session is already on.' }, { ...IDLE, note: { kind: 'started' } }] }),
  });
  try {
    assert.equal(page.document.activeElement, page.document.querySelector('textarea'));
    assert.equal(page.button('Break it down').disabled, true);
    // Disabled looks disabled, and says what to do.
    assert.equal(page.button('Break it down').style.opacity, '0.45');
    assert.equal(page.button('Break it down').title, 'Write your goal first.');
    await page.click('2 hours');
    const field = await typeGoal(page, `  ${GOAL}  `);
    assert.equal(page.button('Break it down').style.opacity, '');
    await page.fire(field, 'keydown', { key: 'Enter', shiftKey: true });
    assert.equal(page.requests.length, 0);
    assert.match(page.text(), /Break it down/);

    await page.fire(field, 'keydown', { key: 'Enter' });
    const text = page.text();
    assert.match(text, /The steps \(made on this PC, Velquor was out of reach\)/);
    assert.deepEqual([...page.document.querySelectorAll('li')].map((li) => li.firstChild.textContent.trim()),
      ['Set up our Google Ads account', 'Update the LinkedIn company page']);
    const chips = [...page.document.querySelectorAll('section span')].map((s) => s.textContent);
    assert.deepEqual(chips, ['LinkedIn', 'Google Ads', 'Search and sign-in pages', 'Your work apps']);
    assert.ok(text.includes(`Locked until ${timeOfDay(page.clock.now() + 120 * 60_000)}`), text);
    assert.ok(text.includes('YouTube, Reddit, Netflix, Twitch and 38 more sites, every other page that isn\'t part of ' +
      'this, and games, launchers and chat apps. Locked apps are hidden, never closed.'), text);
    assert.ok(text.includes('You move to a desktop of its own, named for this goal, with a plain wallpaper, no icons ' +
      'and your editors and terminals brought along. Your other desktop waits, untouched, until you finish.'), text);

    // Edit the steps: remove the first, add one (blank texts add nothing).
    await page.click('Remove step');
    const add = page.document.querySelector('input[placeholder="Add a step"]');
    for (const typed of ['   ', '  Post the launch note  ']) {
      add.value = typed;
      await page.fire(add, 'input');
      await page.fire(add.form, 'submit');
    }
    assert.equal(add.value, '');

    await page.click('Start focus');
    assert.match(page.text(), /A focus session is already on\./);
    const [first] = page.actions().filter((a) => a.action === 'start');
    assert.equal(first.plan.minutes, 120);
    assert.equal(first.plan.goal, GOAL);
    assert.deepEqual(first.plan.steps, [
      { done: false, text: 'Update the LinkedIn company page' },
      { done: false, text: 'Post the launch note' },
    ]);

    await page.click('Start focus');
    const starts = page.actions().filter((a) => a.action === 'start');
    assert.deepEqual(starts[1], first);
    // The review and the goal are gone; the running view waits for the session's event.
    assert.match(page.text(), /Break it down/);
    assert.equal(page.document.querySelector('textarea').value, '');
    await page.emit('focus', { active: true, deadline: page.clock.now() + 120 * 60_000, hidden: [], now: 0,
      plan: first.plan, started: page.clock.now(), supported: true });
    assert.match(page.text(), /Hold to end early/);
  } finally {
    await page.end();
  }
});

test('focus page: a cloud plan is reviewed with the minutes chosen here; Back keeps the goal', async () => {
  const cloudPlan = { goal: 'Ship it', minutes: 900, steps: ['write the notes', { text: 'tag it', done: true }],
    open: ['Docs'], locked: ['/ X', 'Reddit'], apps: [], pages: [] };
  const page = await mountPage('focus', {
    handlers: backEnd({ signedIn: true }),
    fetch: async () => reply(500, { plan: cloudPlan }),
  });
  try {
    await typeGoal(page, 'Ship it');
    await page.click('Break it down');
    const [{ url, init }] = page.requests;
    assert.equal(url, `${ORIGIN}/api/ziduviz`);
    assert.equal(init.body, JSON.stringify({ goal: 'Ship it', intent: 'focus', minutes: 60 }));
    const text = page.text();
    assert.deepEqual([...page.document.querySelectorAll('li')].map((li) => li.firstChild.textContent.trim()),
      ['write the notes', 'tag it']);
    assert.doesNotMatch(text, /made on this PC/);
    assert.ok(text.includes(`Locked until ${timeOfDay(page.clock.now() + 60 * 60_000)}`), text);
    assert.ok(text.includes('X, Reddit, every other page'), text);
    // The review was scrolled down to its buttons; the next view starts at the card's top.
    const card = page.document.querySelector('main');
    card.scrollTop = 300;
    assert.equal(card.scrollTop, 300);
    await page.click('Back');
    assert.equal(page.document.querySelector('textarea').value, 'Ship it');
    assert.equal(card.scrollTop, 0);
  } finally {
    await page.end();
  }
});

test('focus page: the running view ticks steps, ends only after a full hold, and closes', async () => {
  const now = Date.UTC(2025, 0, 6, 9, 0);
  const status = {
    active: true, deadline: now + 30 * 60_000, hidden: ['Steam', 'Discord'], locks: 2, now, supported: true,
    started: now - 65_000,
    plan: { apps: [], goal: 'Ship it', locked: [], minutes: 30, open: [], pages: [],
      steps: [{ done: true, text: 'Write' }, { done: false, text: 'Tag' }] },
  };
  const page = await mountPage('focus', { handlers: backEnd({ status }), start: now });
  try {
    const text = page.text();
    assert.ok(text.includes(`Locked in until ${timeOfDay(status.deadline)}.`), text);
    assert.match(text, /01:05\s*30:00 left/);
    assert.match(text, /Hidden for now: Steam, Discord\./);

    await page.click('☐ Tag');
    await page.click('☑ Write');
    assert.deepEqual(page.actions().filter((a) => a.action === 'step'),
      [{ action: 'step', done: true, index: 1 }, { action: 'step', done: false, index: 0 }]);

    const hold = page.button('Hold to end early');
    const ends = () => page.actions().filter((a) => a.action === 'end').length;
    await page.fire(hold, 'pointerdown');
    await page.advance(1_500);
    await page.fire(hold, 'pointerleave');
    await page.advance(2_000);
    assert.equal(ends(), 0);
    await page.fire(hold, 'pointerdown');
    await page.advance(1_000);
    await page.fire(hold, 'pointerup');
    await page.fire(hold, 'pointerdown');
    await page.advance(1_650);
    await page.advance(1_000);
    assert.equal(ends(), 1);

    await page.click('Back to it');
    await page.fire(page.document.body, 'keydown', { key: 'Escape' });
    assert.equal(page.actions().filter((a) => a.action === 'close').length, 2);

    await page.emit('focus', { ...status, hidden: [] });
    assert.match(page.text(), /Nothing has needed hiding yet\./);
  } finally {
    await page.end();
  }
});
