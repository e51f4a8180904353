// The bar page on the test desktop: its slim pill, the menu while the pointer is over the box it
// reports, and a dictation that finds no microphone, told by the buddy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { SEED, page, sleep, waitFor, withCloud, writeAccount, writeSettings } from './harness.mjs';

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// The bar window's corner once it is on the screen (it is placed off it until laid out).
async function barWindow() {
  return waitFor('the bar window on the screen', () => {
    try {
      const [id] = xdotool('search', '--all', '--name', '^Velquor Ziduviz bar$').split('\n');
      const geometry = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
      const corner = { x: Number(geometry.X), y: Number(geometry.Y) };
      return corner.x >= 0 && corner.y >= 0 ? corner : null;
    } catch {
      return null;
    }
  });
}

// Polls `script` (ending with arguments[0](value)) until `ok(value)`, up to `ms`.
async function until(page, script, ok, ms = 10000) {
  let value;
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    value = await page.run(script);
    if (ok(value)) return value;
  }
  assert.fail(`still ${JSON.stringify(value)} after ${ms} ms: ${script}`);
}

test('the bar shows its slim pill, and the menu while the pointer is over it', { timeout: 90000 }, () =>
  withCloud({ seed: SEED }, async ({ home, drive }) => {
    writeSettings(home);
    writeAccount(home, SEED);
    const bar = await drive('bar');
    await bar.find("//div[contains(@class,'velq-pill')]");
    assert.equal(await bar.run("arguments[0](document.querySelector('.velq-bar').dataset.edge)"), 'left');

    const win = await barWindow();
    const box = await bar.run("const r = document.querySelector('.velq-hit').getBoundingClientRect(); arguments[0]([r.x, r.y, r.width, r.height])");
    xdotool('mousemove', String(win.x + Math.round(box[0] + box[2] / 2)), String(win.y + Math.round(box[1] + box[3] / 2)));
    await bar.find("//button[@aria-label='Dictate']", 10000);
    const tips = await bar.run("arguments[0]([...document.querySelectorAll('.velq-tip')].map((t) => t.textContent))");
    assert.deepEqual(tips, ['HandsfreeOff', 'DictateCtrl + Win']);

    xdotool('mousemove', String(win.x + 300), String(win.y + 5));
    await until(bar, "arguments[0](document.querySelectorAll('.velq-action').length)", (n) => n === 0);
  }));

test('without a microphone a dictation ends with the buddy saying so', { timeout: 90000 }, () =>
  withCloud({ seed: SEED }, async ({ home, drive }) => {
    writeSettings(home);
    writeAccount(home, SEED);
    // No sound server to be found, though the test desktop runs one.
    const buddy = await drive('buddy', { PULSE_SERVER: 'unix:/nonexistent/velq-no-sound-server' });
    await buddy.run(`window.__heard = [];
      window.__VELQ__.listen('buddy', (e) => window.__heard.push(e.payload));
      arguments[0](true)`);
    // The bar registers its channel as it loads, before the pill shows; a press from the bar's
    // own page comes after that registration, so one press begins one dictation.
    const buddyWindow = await page(buddy, 'buddy.html');
    await page(buddy, 'bar.html');
    await buddy.find("//div[contains(@class,'velq-pill')]");
    await buddy.run("window.__VELQ__.invoke('press', { action: 'start' }).then(arguments[0], arguments[0])");
    await buddy.switchTo(buddyWindow);
    const heard = await until(buddy, 'arguments[0](window.__heard)', (h) => h.some((p) => 'text' in p), 30000);
    assert.deepEqual(heard.filter((p) => 'text' in p).map((p) => p.text), ['No microphone was found. Plug one in and try again.']);
    assert.deepEqual(heard.filter((p) => p.mode === 'listen'), [{ mode: 'listen' }], 'one dictation began');
    assert.equal(heard.filter((p) => 'mode' in p).at(-1)?.mode ?? 'idle', 'idle');
  }));
