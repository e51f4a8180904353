// Quit from the tray while a long `run` and a sign-in wait (`await_code`) are still running: the
// application ends at once with status 0, without a fault (a sanitizer build reports none), and
// the answers that come too late are dropped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { sleep, withCloud, writeSettings } from './harness.mjs';

const children = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
};
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// The tray icon's window: the status icon of that process once the tray host has embedded it.
function trayOf(pid) {
  let found = '';
  try {
    found = xdotool('search', '--all', '--pid', String(pid), '--name', '^Velquor Ziduviz$');
  } catch {
    return null;
  }
  for (const w of found.split('\n').filter(Boolean)) {
    const geometry = xdotool('getwindowgeometry', '--shell', w);
    if (/WIDTH=22\b/.test(geometry) && /HEIGHT=22\b/.test(geometry)) {
      return Object.fromEntries(geometry.split('\n').map((l) => l.split('=')));
    }
  }
  return null;
}

test('quit while a long run and a sign-in wait are running', { timeout: 90000 }, () =>
  withCloud({}, async ({ home, drive }) => {
    writeSettings(home);
    const bar = await drive('bar');
    const [app] = children(bar.pid());
    assert.ok(app, 'the application runs under the driver');

    const started = join(home.root, 'run-started');
    const late = join(home.root, 'run-ended');
    // Both calls stay unanswered; the page records what comes back, if anything.
    await bar.run(`const done = arguments[arguments.length - 1];
      window.__late = [];
      const note = (what) => (v) => window.__late.push([what, v]);
      window.__VELQ__.invoke('pc_call', { command: 'run', args: { command: 'touch ${started}; sleep 8; touch ${late}' } })
        .then(note('run'), note('run failed'));
      window.__VELQ__.invoke('open_callback').then(() =>
        window.__VELQ__.invoke('await_code').then(note('code'), note('code failed')));
      done(true);`);
    for (let i = 0; i < 100 && !existsSync(started); i++) await sleep(100);
    assert.ok(existsSync(started), 'the run started');
    assert.deepEqual(await bar.run('arguments[0](window.__late)'), []);

    let tray = null;
    for (let i = 0; i < 100 && !(tray = trayOf(app)); i++) await sleep(100);
    assert.ok(tray, 'the tray icon is there');
    const x = Number(tray.X) + 11;
    const y = Number(tray.Y) + 11;
    xdotool('mousemove', String(x), String(y), 'click', '3');
    await sleep(700);
    xdotool('key', 'Up', 'Return');
    for (let i = 0; i < 100 && alive(app); i++) await sleep(100);
    assert.equal(alive(app), false, 'Quit ended the application');
    assert.equal(existsSync(late), false, 'it ended before the run did');

    // The run's own command goes on to its end; nothing of the application reacts to it.
    for (let i = 0; i < 100 && !existsSync(late); i++) await sleep(100);
    const output = bar.output();
    writeFileSync(join(home.root, 'driver.log'), output);
    assert.doesNotMatch(output, /AddressSanitizer|LeakSanitizer|runtime error|Segmentation fault|terminate called/);
  }));
