import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cleanTitle, describeSteps, fuzzyEqual, missingText, parseLocalCommand } from '../src/lib/parser.js';

// One Chromium window in front, a Firefox window behind it, an editor; a few installed apps.
const WINDOWS = [
  { app: 'chromium', title: 'Inbox - Chromium', id: 11, front: true },
  { app: 'firefox-esr', title: 'cats - Google Search — Mozilla Firefox', id: 12, front: false },
  { app: 'code', title: 'velq - Visual Studio Code', id: 13, front: false },
];
const APPS = ['Google Chrome', 'Spotify', 'Notepad', 'Slack Beta', 'Chrome Private Mode'];
const CONTEXT = { apps: APPS, home: '/home/ana', windows: WINDOWS };
const ONE_BROWSER = { apps: ['Notepad', 'Spotify'], home: '/home/ana', windows: [WINDOWS[0]] };
const WITH_YOUTUBE_APP = { ...ONE_BROWSER, apps: ['YouTube'] };
const SEARCHING = { ...ONE_BROWSER, windows: [WINDOWS[1], WINDOWS[0]] };

const steps = (...list) => ({ steps: list });
const missing = (name, open) => ({ missing: name, open, steps: [] });
const YT = 'www.youtube.com';

test('requests read locally, grouped by rule', () => {
  const cases = [
    // Opening sites, apps and browsers.
    ['open youtube', ONE_BROWSER, null, steps({ focus: 11 }, { tab: 'new' }, { go: YT })],
    ['open youtube', WITH_YOUTUBE_APP, null, steps({ launch: 'YouTube' })],
    ['open google chrome', CONTEXT, null, steps({ launch: 'Google Chrome' })],
    ['open chrome', ONE_BROWSER, null, missing('chrome', false)],
    ['open chromium', CONTEXT, null, steps({ focus: 11 })],
    ['switch to firefox', CONTEXT, null, steps({ focus: 12 })],
    ['open notepad and type hello', ONE_BROWSER, null, steps({ launch: 'Notepad' }, { type: 'hello' })],
    ['open my downloads folder', CONTEXT, null, steps({ launch: '/home/ana/Downloads' })],
    ['open slack', CONTEXT, null, steps({ launch: 'Slack Beta' })],
    ['open figma', CONTEXT, null, missing('figma', false)],
    ['open youtube in chrome', CONTEXT, null, steps({ launch: 'Google Chrome', url: YT })],
    ['open a new chromium window', CONTEXT, null, steps({ launch: 'chromium' })],
    // Searches.
    ['search google for cats', ONE_BROWSER, null,
      steps({ focus: 11 }, { tab: 'new' }, { go: 'www.google.com/search?q=cats' })],
    ['search google for cats', SEARCHING, null, steps({ focus: 12 }, { go: 'www.google.com/search?q=cats' })],
    ['open youtube and search for lofi', ONE_BROWSER, null,
      steps({ focus: 11 }, { tab: 'new' }, { go: 'www.youtube.com/results?search_query=lofi' })],
    ['look up cheap flights on amazon', ONE_BROWSER, null,
      steps({ focus: 11 }, { tab: 'new' }, { go: 'www.amazon.com/s?k=cheap+flights' })],
    ['find me a red kettle', ONE_BROWSER, null,
      steps({ focus: 11 }, { tab: 'new' }, { go: 'www.google.com/search?q=a+red+kettle' })],
    ['search my email for invoices', CONTEXT, null, null],
    ['search for that', CONTEXT, null, null],
    ['search for the report in my gmail', CONTEXT, null, null],
    // Follow-ups on a previous Google search.
    ['open the first result', ONE_BROWSER, 'search google for cats', steps({ focus: 11 }, { tab: 'new' }, { find: 'cats' })],
    ['persian breeds', SEARCHING, 'search google for cats', steps({ focus: 12 }, { go: 'www.google.com/search?q=cats+persian+breeds' })],
    ['show me their pricing page', ONE_BROWSER, 'search google for acme', steps({ focus: 11 }, { find: 'inbox pricing page' })],
    // Windows.
    ['make chrome full screen and go to reddit', CONTEXT, null,
      steps({ launch: 'Google Chrome' }, { go: 'www.reddit.com' }, { window: 'full' })],
    ['make chromium full screen and go to reddit', CONTEXT, null,
      steps({ focus: 11 }, { go: 'www.reddit.com' }, { window: 'full' })],
    ['minimize', CONTEXT, null, steps({ window: 'min' })],
    ['close', CONTEXT, null, null],
    ['close the tab', CONTEXT, null, steps({ tab: 'close' })],
    ['close spotify', CONTEXT, null, missing('Spotify', true)],
    ['snap firefox to the left and chromium to the right', CONTEXT, null,
      steps({ focus: 12 }, { window: 'left' }, { focus: 11 }, { window: 'right' })],
    ['restore the last closed tab', CONTEXT, null, steps({ tab: 'reopen' })],
    ['go to the third tab', CONTEXT, null, steps({ keys: 'ctrl+3' })],
    ['next tab', CONTEXT, null, steps({ tab: 'next' })],
    ['bring firefox back up', CONTEXT, null, steps({ focus: 12 })],
    // Keys and typing, filler and list marks.
    ['press control plus shift plus t', CONTEXT, null, steps({ keys: 'ctrl+shift+t' })],
    ['Please press page down.', CONTEXT, null, steps({ keys: 'pagedown' })],
    ['press the big red button', CONTEXT, null, null],
    ['type hello world', CONTEXT, null, steps({ type: 'hello world' })],
    ['Okay um could you open Spotify for me', CONTEXT, null, steps({ launch: 'Spotify' })],
    // Not local at all.
    ['what is the weather like', CONTEXT, null, null],
    [`open ${'very '.repeat(40)}long thing`, CONTEXT, null, null],
  ];
  for (const [text, context, previous, expected] of cases) {
    assert.deepEqual(parseLocalCommand(text, context, previous), expected, text);
  }
});

test('a typing tail does not count towards the length limit', () => {
  const long = 'x'.repeat(300);
  assert.deepEqual(parseLocalCommand(`type ${long}`, CONTEXT), steps({ type: long }));
});

test('fuzzy names, clean titles and texts', () => {
  const pairs = [
    ['abc', 'abd', false], ['abcd', 'abce', true], ['abcd', 'abef', false],
    ['spotfy', 'spotify', true], ['spootfy', 'spotify', true], ['spottifyy', 'spotify', true],
    ['potfyy', 'spotify', false],
  ];
  for (const [a, b, equal] of pairs) assert.equal(fuzzyEqual(a, b), equal, `${a} ~ ${b}`);
  assert.equal(cleanTitle('(3) Inbox - Gmail - Google Chrome'), 'Inbox - Gmail');
  assert.equal(cleanTitle('News – Chromium'), 'News');
  assert.equal(cleanTitle('Docs - Microsoft\u200b Edge'), 'Docs');
  assert.equal(missingText({ missing: 'sublime text', open: false }),
    "I couldn't find Sublime Text on this PC: it isn't installed or open.");
  assert.equal(missingText({ missing: 'spotify', open: true }), "Spotify isn't open, so there was nothing to do.");
});

test('describeSteps gives one sentence', () => {
  const front = { front: { app: 'chromium', title: 'YouTube - Chromium' } };
  const cases = [
    [[], null, 'Done.'],
    [[{ focus: 11 }], front, 'Brought up chromium.'],
    [[{ focus: 11 }], null, 'Brought up it.'],
    [[{ launch: 'google chrome' }], null, 'Opened Google Chrome.'],
    [[{ focus: 11 }, { tab: 'new' }, { go: YT }], front, 'Brought up chromium, opened a new tab and opened YouTube.'],
    [[{ go: 'www.google.com/search?q=red+cats%3F' }], null, 'Searched Google for "red cats?".'],
    [[{ find: 'acme pricing' }], null, 'Opened the top result for "acme pricing".'],
    [[{ keys: 'ctrl+t' }, { window: 'max' }], null, 'Pressed ctrl+t and maximised it.'],
    [[{ type: 'y'.repeat(70) }], null, `Typed "${'y'.repeat(60)}".`],
  ];
  for (const [list, answer, sentence] of cases) assert.equal(describeSteps(list, answer), sentence);
});
