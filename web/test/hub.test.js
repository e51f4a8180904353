import { test } from 'node:test';
import assert from 'node:assert/strict';
import { UNREACHABLE_TEXT, unreachableError } from '../src/lib/errors.js';
import { formatShortcut, PAGE_DEFAULTS } from '../src/lib/native.js';
import { BROWSER_HELP_MS } from '../src/pages/hub/SignInView.jsx';
import { OPENED_KEY, startOpeningLoop } from '../src/pages/hub/opening.js';
import { productWebsite, validEmail } from '../src/pages/hub/rules.js';
import { mountPage } from './dom.js';
import { fakeClock, flush, reply } from './fakes.js';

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
  const r = loop({ outcomes: ['signed-out', new Error('Velquor answered 500.'), unreachableError()] });
  await flush();
  assert.deepEqual(r.notes, ['Sign in to Velquor Ziduviz first. Trying again.']);
  await r.clock.advance(4000);
  await r.clock.advance(4000);
  assert.deepEqual(r.notes.slice(1), ['Velquor answered 500. Trying again.', 'Velquor could not be reached. Trying again.']);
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

const ORIGIN = 'https://cloud.example';
const METADATA = {
  authorization_endpoint: `${ORIGIN}/oauth/authorize`,
  registration_endpoint: `${ORIGIN}/oauth/register`,
  token_endpoint: `${ORIGIN}/oauth/token`,
};

// A signed-out hub whose `await_code` calls wait until the test ends them, and whose metadata
// requests answer when `metadata()` says (at once unless it gives a promise).
async function signInPage({ metadata = () => null } = {}) {
  const waits = [];
  const opened = [];
  let port = 40000;
  const page = await mountPage('hub', {
    handlers: {
      signed_in: () => false,
      settings: () => ({ edge: 'left', microphone: null, shortcut: ['Ctrl', 'Win'] }),
      origin: () => ORIGIN,
      // As the back end does: a new listener ends the wait that runs.
      open_callback: () => {
        for (const wait of waits) wait.reject('Start signing in again.');
        return ++port;
      },
      account: () => ({ clientId: 'c-1', signedIn: false }),
      open_url: ({ url }) => { opened.push(url); return null; },
      await_code: () => new Promise((resolve, reject) => waits.push({ resolve, reject })),
      keep_tokens: () => null,
    },
    fetch: async (url) => {
      if (url.endsWith('/.well-known/oauth-authorization-server')) {
        await metadata();
        return reply(200, METADATA);
      }
      if (url === METADATA.token_endpoint) return reply(200, { access_token: 'a-1', refresh_token: 'r-1' });
      throw new TypeError('Load failed');
    },
  });
  const stateOf = (url) => new URL(decodeURIComponent(url.split('?next=')[1]), ORIGIN).searchParams.get('state');
  const note = () => page.document.querySelector('.hub-note').textContent;
  // The code challenge is digested off the script thread: wait for its outcome, not a set number of turns.
  const until = async (check) => {
    for (let i = 0; i < 5000 && !check(); i++) await new Promise((resolve) => setImmediate(resolve));
    await flush();
  };
  return { page, waits, opened, stateOf, note, until };
}

test('hub: a new sign-in replaces one that waits for the browser, whose end is not shown', async () => {
  const { page, waits, opened, stateOf, note, until } = await signInPage();
  try {
    await page.click('Sign in with Google');
    await until(() => waits.length === 1);
    assert.equal(note(), 'Finish signing in in your browser.');
    assert.equal(waits.length, 1);
    for (const label of ['Sign in with Google', 'Sign in with GitHub', 'Continue with email']) {
      assert.equal(page.button(label).disabled, false, label);
    }
    await page.click('Sign in with GitHub');
    await until(() => waits.length === 2);
    assert.equal(waits.length, 2);
    assert.ok(opened[1].startsWith(`${ORIGIN}/api/auth/github?next=`), opened[1]);
    // The first wait was ended by the new listener; its words are not shown.
    assert.equal(note(), 'Finish signing in in your browser.');
    waits[1].resolve(`code=k-2&state=${stateOf(opened[1])}`);
    await until(() => page.invoke.names().includes('keep_tokens'));
    assert.deepEqual(page.invoke.calls.filter(([c]) => c === 'keep_tokens').map(([, a]) => a),
      [{ clientId: 'c-1', tokens: { access_token: 'a-1', refresh_token: 'r-1' } }]);
    assert.equal(note(), '');
    // A sign-in that fails on its own is shown again.
    await page.click('Sign in with Google');
    await until(() => waits.length === 3);
    waits[2].reject('Sign-in took too long. Try again.');
    await flush();
    assert.equal(note(), 'Sign-in took too long. Try again.');
  } finally {
    await page.end();
  }
});

test('hub: a sign-in replaced before it opened the browser opens nothing and takes no listener', async () => {
  let release;
  const slow = new Promise((resolve) => { release = resolve; });
  let asked = 0;
  const { page, waits, opened, note, until } = await signInPage({ metadata: () => (++asked === 1 ? slow : null) });
  try {
    await page.click('Sign in with Google');
    await page.click('Continue with email');
    const field = page.document.querySelector('input[name="Email"]');
    field.value = ' ann@example.com ';
    await page.fire(field, 'input');
    await page.click('Continue with email');
    await until(() => waits.length === 1);
    assert.equal(note(), 'We sent a link to ann@example.com. Open it to continue.');
    release();
    await until(() => false);
    assert.deepEqual(opened, []);
    assert.equal(waits.length, 1);
    assert.equal(page.invoke.calls.filter(([c]) => c === 'await_code').length, 1);
    assert.equal(note(), 'We sent a link to ann@example.com. Open it to continue.');
  } finally {
    await page.end();
  }
});

test('hub: settings that could not be saved are said in one sentence until a save succeeds', async () => {
  const SENTENCE = 'Velquor Ziduviz could not save your settings in /c/velq: No space left on device (os error 28); it tries again every minute.';
  for (const signedIn of [false, true]) {
    const page = await mountPage('hub', {
      handlers: {
        signed_in: () => signedIn,
        settings: () => ({ edge: 'left', microphone: null, shortcut: ['Ctrl', 'Win'], unsaved: SENTENCE }),
        origin: () => ORIGIN,
        account: () => ({ clientId: 'c-1', signedIn }),
      },
      fetch: async () => { throw new TypeError('Load failed'); },
    });
    try {
      await flush();
      const shown = () => page.document.querySelector('.hub-unsaved')?.textContent ?? null;
      assert.equal(shown(), SENTENCE, `signed in ${signedIn}`);
      await page.emit('settings', { edge: 'left', microphone: null, shortcut: ['Ctrl', 'Win'] });
      assert.equal(shown(), null, `signed in ${signedIn}`);
    } finally {
      await page.end();
    }
  }
});

test('hub: a desktop whose set-up is not finished is said in one sentence', async () => {
  const SENTENCE = 'Log out and in once to finish setting up Velquor Ziduviz on this desktop.';
  for (const desktop_note of [SENTENCE, undefined]) {
    const page = await mountPage('hub', {
      handlers: {
        signed_in: () => true,
        settings: () => ({ edge: 'left', microphone: null, shortcut: ['Ctrl', 'Win'], desktop_note }),
        origin: () => ORIGIN,
        account: () => ({ clientId: 'c-1', signedIn: true }),
      },
      fetch: async () => { throw new TypeError('Load failed'); },
    });
    try {
      await flush();
      const shown = [...page.document.querySelectorAll('.hub-desktop-note')].map((p) => p.textContent);
      assert.deepEqual(shown, desktop_note ? [SENTENCE] : []);
    } finally {
      await page.end();
    }
  }
});

test('hub: a browser that does not come is offered the sign-in address to copy and a new start', async () => {
  const { page, waits, opened, note, until } = await signInPage();
  try {
    await page.click('Sign in with GitHub');
    await until(() => waits.length === 1);
    const address = () => page.document.querySelector('input[aria-label="Sign-in address"]');
    await page.advance(BROWSER_HELP_MS - 1);
    assert.equal(address(), null, 'not before the browser had its time');
    await page.advance(1);
    assert.equal(address().value, opened[0]);
    assert.match(page.text(), /Did no browser open\? Copy this address into your browser, or try again\./);
    page.window.navigator.clipboard.writeText = async (text) => { page.copied = text; };
    await page.click('Copy address');
    assert.equal(page.copied, opened[0]);
    assert.ok(page.button('Copied'));
    await page.click('Try again');
    await until(() => waits.length === 2);
    assert.equal(opened.length, 2);
    assert.ok(opened[1].startsWith(`${ORIGIN}/api/auth/github?next=`), opened[1]);
    assert.equal(address(), null, 'the new start waits for its browser again');
    assert.equal(note(), 'Finish signing in in your browser.');
  } finally {
    await page.end();
  }
});

test('hub: failures are shown as failures, progress as information', async () => {
  const { page, note, until } = await signInPage();
  const noteClass = () => page.document.querySelector('.hub-note').className;
  try {
    await page.click('Continue with email');
    const field = page.document.querySelector('input[name="Email"]');
    field.value = 'ann@example';
    await page.fire(field, 'input');
    await page.click('Continue with email');
    assert.equal(note(), 'Enter a valid email address.');
    assert.equal(noteClass(), 'hub-note hub-note-error');
    field.value = 'a.very.long.name.for.a.person@a-rather-long-company-name.example.com';
    await page.fire(field, 'input');
    await page.click('Continue with email');
    await until(() => note().startsWith('We sent'));
    assert.equal(noteClass(), 'hub-note');
  } finally {
    await page.end();
  }
});

test('hub: a sign-in offline says Velquor could not be reached', async () => {
  const page = await mountPage('hub', {
    handlers: {
      signed_in: () => false,
      settings: () => PAGE_DEFAULTS,
      origin: () => ORIGIN,
      open_callback: () => 40001,
      account: () => ({ clientId: 'c-1', signedIn: false }),
    },
    fetch: async () => { throw new TypeError('Load failed'); },
  });
  try {
    await page.click('Sign in with Google');
    await flush();
    assert.equal(page.document.querySelector('.hub-note').textContent, UNREACHABLE_TEXT);
    assert.equal(UNREACHABLE_TEXT, 'Velquor could not be reached. Check the internet connection and try again.');
  } finally {
    await page.end();
  }
});

test('hub: where no tray icon is on screen the title bar offers Quit, and it goes when the icon comes', async () => {
  for (const startShown of [false, true]) {
    const page = await mountPage('hub', {
      handlers: {
        signed_in: () => true,
        settings: () => PAGE_DEFAULTS,
        origin: () => ORIGIN,
        tray_shown: () => startShown,
        tray_menu: () => null,
        token_state: () => ({ signedOut: true }),
      },
    });
    try {
      assert.equal(page.button('Quit') !== null, !startShown, `tray shown at start: ${startShown}`);
      await page.emit('tray', !startShown);
      assert.equal(page.button('Quit') !== null, startShown, `after the change from ${startShown}`);
      if (page.button('Quit')) {
        await page.click('Quit');
        assert.deepEqual(page.invoke.calls.filter(([c]) => c === 'tray_menu'), [['tray_menu', { id: 'quit' }]]);
      }
      for (const label of ['Minimize', 'Maximize', 'Close']) assert.ok(page.button(label).title, label);
    } finally {
      await page.end();
    }
  }
});
