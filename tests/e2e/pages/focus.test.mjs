// Focus sessions on the test desktop. From the focus card to its end: a desktop of its own with
// the editor on it, the browser given the plan's pages, the pill, covers over a locked and an
// unplanned page (gone when the covered window is minimised), two icon views and a hidden app
// out of sight, and everything put back when the session is held to end. A killed run (its plan
// page without a scheme opened as https) resumed and then quit, with another program's wallpaper
// back on screen; and, with no window manager, the calm root colour over another program's
// colour or wallpaper, and back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { SEED, page, quitFromTray, waitFor, withCloud, writeAccount, writeSettings } from './harness.mjs';

const FIXTURE = process.env.VELQ_FIXTURE_WINDOW;
const GOAL = 'Write up the release notes';
const PAGE = 'https://notes.example.com/today';
const BARE_PAGE = 'docs.example.com/draft';

const run = (program, ...args) => execFileSync(program, args, { encoding: 'utf8', stdio: 'pipe' }).trim();
const rootProperty = (name) => run('xprop', '-root', name);

// The desktops' names (the window manager may keep names past the last desktop) and the current one.
function desktops() {
  const names = rootProperty('_NET_DESKTOP_NAMES').replace(/^[^=]*= /, '');
  const count = Number(rootProperty('_NET_NUMBER_OF_DESKTOPS').split('=')[1]);
  return {
    names: [...names.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).slice(0, count),
    current: Number(rootProperty('_NET_CURRENT_DESKTOP').split('=')[1]),
  };
}
const windowDesktop = (id) => Number(run('xprop', '-id', id, '_NET_WM_DESKTOP').split('=')[1]);
// xwininfo fails when the window manager drops a window's frame while it reads (a window being
// hidden or shown): read again a moment later.
const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
function windowInfo(id) {
  for (let tries = 1; ; tries++) {
    try {
      return run('xwininfo', '-id', id);
    } catch (error) {
      if (tries === 5) throw error;
      pause(100);
    }
  }
}
const mapped = (id) => /Map State: IsViewable/.test(windowInfo(id));
// The client area on the root (xwininfo's absolute corner; xdotool adds the frame offset twice).
function geometry(id) {
  const info = windowInfo(id);
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
}
// The frame's extents: left, right, top, bottom.
const extents = (id) => run('xprop', '-id', id, '_NET_FRAME_EXTENTS').split('=')[1].split(',').map(Number);
// Within a JPEG copy's error of "r,g,b".
const near = (colour, r, g, b) => colour.split(',').map(Number).every((c, i) => Math.abs(c - [r, g, b][i]) <= 4);
// The shown windows of ours with this title (the overlays share one).
function shown(title) {
  try {
    return run('xdotool', 'search', '--onlyvisible', '--name', `^${title}$`).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// The cover's inset from the covered window's top at scale 1.
const INSET = 86;
const covers = (cover, client) => cover.x <= client.x && cover.x + cover.width >= client.x + client.width &&
  cover.y > client.y && cover.y < client.y + client.height;
// The shown overlay placed over that window, if any, and its id.
function coverOver(id) {
  const frame = geometry(id);
  const cover = shown('Vantrel Focus').find((w) => covers(geometry(w), frame));
  return cover ? { ...geometry(cover), id: cover } : null;
}

// A fixture window whose process runs under `name` (the stem the guard reads from /proc).
function fixtures(home) {
  const bin = join(home.root, 'bin');
  mkdirSync(bin, { recursive: true });
  const started = [];
  const start = async (name, ...args) => {
    const program = join(bin, name);
    if (!existsSync(program)) copyFileSync(FIXTURE, program);
    execFileSync('chmod', ['+x', program]);
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    started.push(child);
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    const id = await waitFor(`a window of ${name}`, () => out.match(/window (0x[0-9a-f]+)/)?.[1], 5000);
    return { child, id, at: Date.now() };
  };
  return { start, stop: () => started.forEach((c) => c.kill('SIGTERM')) };
}

test('a focus session runs from the focus card to its end', { timeout: 170000 }, () =>
  withCloud({ seed: SEED }, async ({ home, cloud, drive }) => {
    assert.ok(FIXTURE, 'VELQ_FIXTURE_WINDOW names the fixture window program');
    writeSettings(home);
    writeAccount(home, SEED);
    cloud.settings.focusPlan = {
      steps: ['Draft the notes', 'Send them round'],
      open: ['notes.example.com'],
      pages: [PAGE],
      locked: ['Reddit'],
      apps: ['discord'],
    };
    const windows = fixtures(home);
    try {
      // One icon view a monitor, as some file managers keep.
      const icons = await windows.start('velq_icons', '--type', 'DESKTOP', '--title', 'Desktop icons');
      const icons2 = await windows.start('velq_icons', '--type', 'DESKTOP', '--title', 'Desktop icons 2', '--at', '1000,40');
      const code = await windows.start('code', '--title', 'notes.md - Code');
      await windows.start('chromium', '--title', 'Start - Chromium', '--at', '500,60');
      const before = desktops();
      const focusFile = join(home.appDir, 'focus.json');

      // The card is opened as the pill's "More" opens it; WebDriver sees windows made later too.
      const app = await drive('bar');
      await app.find("//div[contains(@class,'velq-pill')]");
      await app.run("window.__VELQ__.invoke('focus', { args: { action: 'open' } }).then(arguments[0], arguments[0])");
      await page(app, 'focus.html');
      await app.type(await app.find('//textarea'), GOAL);
      await app.click(await app.find("//button[text()='Break it down']"));
      await app.click(await app.find("//button[text()='Start focus']"));
      // The start note reaches the pill page that was built for it (a note shows for 6 s).
      await page(app, 'pill.html');
      await waitFor('the start note', async () =>
        (await app.run('arguments[0](document.body.textContent)')).includes('Locked in. First: Draft the notes'), 5000);

      // Its own desktop, current, with the editor moved onto it; the browser given the pages.
      const name = `Focus: ${GOAL}`;
      const desk = await waitFor('the focus desktop', () => {
        const now = desktops();
        return now.names[now.current] === name ? now : null;
      });
      assert.equal(desk.names.length, before.names.length + 1);
      assert.equal(windowDesktop(code.id), desk.current);
      await waitFor('the plan page in the browser', () =>
        existsSync(home.browserLog) && readFileSync(home.browserLog, 'utf8').includes(`started --new-window ${PAGE}`));
      assert.equal(mapped(icons.id), false, 'the icon view is hidden');
      assert.equal(mapped(icons2.id), false, 'the second icon view is hidden');
      assert.ok(existsSync(focusFile), 'focus.json is written');
      await page(app, 'pill.html');
      await waitFor('the pill', async () => /\d\d:\d\d/.test(await app.run('arguments[0](document.body.textContent)')));
      assert.ok(shown('Vantrel Focus').some((id) => geometry(id).y <= 1), 'the pill is shown at the top');

      // A locked site in front is covered at once, its top left clear.
      const reddit = await windows.start('chromium', '--title', 'Reddit - Chromium', '--at', '200,150', '--size', '700x500');
      const { id: coverId, ...cover } = await waitFor('the cover', () => coverOver(reddit.id), 3000);
      const client = geometry(reddit.id);
      const [left, right, , bottom] = extents(reddit.id);
      assert.deepEqual(cover, {
        x: client.x - left, y: client.y + INSET, width: client.width + left + right, height: client.height - INSET + bottom,
      });
      await page(app, 'cover.html');
      const locked = await waitFor('the cover page', async () =>
        app.run("arguments[0](document.querySelector('main')?.textContent ?? '')"));
      assert.match(locked, /Reddit/);
      assert.deepEqual(await app.run("arguments[0]([...document.querySelectorAll('button')].map((b) => b.textContent))"),
        ['Back to work'], 'a locked site has no way through');

      // The covered window minimised with nothing else to take the front: the cover goes.
      run('xdotool', 'windowminimize', '--sync', code.id);
      run('xdotool', 'windowminimize', '--sync', reddit.id);
      await waitFor('the cover gone with its window', () => !mapped(coverId), 1000);

      // A page the plan does not name is covered after a moment; "It's for my goal" lifts it.
      const other = await windows.start('chromium', '--title', 'Release tracker - Chromium', '--at', '220,170', '--size', '700x500');
      await waitFor('the cover of an unplanned page', () => coverOver(other.id), 5000);
      assert.ok(Date.now() - other.at >= 1200, 'not covered during its first 1.2 s');
      await app.click(await app.find("//button[text()=\"It's for my goal\"]"));
      await waitFor('the cover to lift', () => shown('Vantrel Focus').every((id) => !covers(geometry(id), geometry(other.id))), 5000);

      // An app the plan hides goes out of sight.
      const chat = await windows.start('discord', '--title', 'Discord');
      await waitFor('the hidden app', () => !mapped(chat.id), 5000);

      // Held to end: the desktop, the icons and the windows back, focus.json gone, the summary.
      await app.run("window.__VELQ__.invoke('focus', { args: { action: 'open' } }).then(arguments[0], arguments[0])");
      await page(app, 'focus.html');
      await app.hold(await app.find("//button[.//span[text()='Hold to end early']]"), 2200);
      await waitFor('the desktop put back', () => {
        const now = desktops();
        return now.names.length === before.names.length && now.current === before.current;
      });
      assert.equal(desktops().names.includes(name), false);
      assert.equal(windowDesktop(code.id), before.current);
      await waitFor('the icon views and the hidden app shown', () => mapped(icons.id) && mapped(icons2.id) && mapped(chat.id), 3000);
      await waitFor('focus.json removed', () => !existsSync(focusFile), 3000);
      await page(app, 'pill.html');
      await waitFor('the summary', async () =>
        /Focus over.*0 of 2 steps done\. Your desktop is back\./.test(await app.run('arguments[0](document.body.textContent)')));
    } finally {
      windows.stop();
    }
  }));

// The colour the root shows at (x, y) of that display, as "r,g,b" (from xwd's dump: a header of
// 32-bit big-endian fields, the colour map, then the rows of 24- or 32-bit pixels in its byte order).
// xwd walks the windows of a multi-visual screen and fails when one goes meanwhile (the web
// process's window, gone a moment after the app has exited: BadWindow) or is hidden meanwhile
// (a session's overlay or pill, with no window manager to delay it: BadMatch): it is asked again.
function rootColour(display, x, y) {
  let dump;
  for (let tries = 1; !dump; ++tries) {
    try {
      dump = execFileSync('xwd', ['-root', '-silent', '-display', display], { maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (e) {
      if (tries >= 5 || !/BadWindow|BadMatch/.test(String(e.stderr))) throw e;
    }
  }
  const field = (i) => dump.readUInt32BE(4 * i);
  const [headerSize, byteOrder, bytes, bytesPerLine, ncolors] = [field(0), field(7), field(11) / 8, field(12), field(19)];
  const at = headerSize + 12 * ncolors + y * bytesPerLine + bytes * x;
  const pixel = byteOrder === 0 ? dump.readUIntLE(at, bytes) : dump.readUIntBE(at, bytes);
  const [red, green, blue] = [field(14), field(15), field(16)].map((mask) => (pixel & mask) / (mask & -mask));
  return `${red},${green},${blue}`;
}

// A display of its own with no window manager; stop() ends its server.
async function bareDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-br'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let number = '';
  server.stdio[3].on('data', (d) => { number += d; });
  const display = await waitFor('the bare display', () => (number.includes('\n') ? `:${number.trim()}` : null), 10000);
  return { display, stop: () => server.kill('SIGTERM') };
}

test('a killed run resumes its session at the next start, and quitting puts the desktop back', { timeout: 170000 }, () =>
  withCloud({ seed: SEED }, async ({ home, drive, launch }) => {
    assert.ok(FIXTURE, 'VELQ_FIXTURE_WINDOW names the fixture window program');
    writeSettings(home);
    writeAccount(home, SEED);
    const windows = fixtures(home);
    try {
      const icons = await windows.start('velq_icons', '--type', 'DESKTOP', '--title', 'Desktop icons');
      await windows.start('chromium', '--title', 'Start - Chromium', '--at', '500,60');
      // Another program's wallpaper, which the session's desktop covers with the plain one.
      run(FIXTURE, '--wallpaper', '3060c0');
      const display = process.env.DISPLAY;
      await waitFor('the wallpaper', () => near(rootColour(display, 1600, 700), 48, 96, 192), 5000);
      const before = desktops();
      const focusFile = join(home.appDir, 'focus.json');
      // A page without a scheme, as the agent's plans may name one, is opened as https.
      const plan = { goal: GOAL, minutes: 25, steps: [{ done: false, text: 'Draft the notes' }], open: [], pages: [BARE_PAGE], locked: [], apps: [] };

      const first = await drive('bar');
      await first.find("//div[contains(@class,'velq-pill')]");
      const started = await first.run(`window.__VELQ__.invoke('focus', { args: { action: 'start', plan: ${JSON.stringify(plan)} } })
        .then(arguments[0], (e) => arguments[0]({ error: String(e) }))`);
      assert.equal(started.error, undefined, JSON.stringify(started));
      await waitFor('the focus desktop', () => desktops().names.includes(`Focus: ${GOAL}`), 10000);
      await waitFor('the bare page opened as https', () => existsSync(home.browserLog) &&
        readFileSync(home.browserLog, 'utf8').includes(`started --new-window https://${BARE_PAGE}`));
      await waitFor('the plain wallpaper', () => near(rootColour(display, 1600, 700), 38, 36, 33), 5000);
      const bar = run('xdotool', 'search', '--all', '--name', '^Velquor Ziduviz bar$').split('\n')[0];
      process.kill(Number(run('xprop', '-id', bar, '_NET_WM_PID').split('=')[1]), 'SIGKILL');
      await waitFor('the killed run gone', () => { try { run('xwininfo', '-id', bar); return false; } catch { return true; } }, 10000);
      assert.ok(existsSync(focusFile), 'a killed run leaves focus.json');

      const app = launch();
      await waitFor('the pill of the resumed session', () => shown('Vantrel Focus').some((id) => geometry(id).y <= 1));
      const resumed = JSON.parse(readFileSync(focusFile, 'utf8'));
      assert.equal(resumed.plan.goal, GOAL);

      // Quit from the tray menu: the session's changes are undone on the way out.
      await quitFromTray(app.child.pid);
      assert.equal((await app.exited).code, 0);
      const after = desktops();
      assert.deepEqual(after.names, before.names);
      assert.equal(after.current, before.current);
      assert.equal(mapped(icons.id), true, 'the icon view is back');
      assert.equal(existsSync(focusFile), false, 'focus.json is removed');
      await waitFor('the wallpaper back', () => near(rootColour(display, 1600, 700), 48, 96, 192), 5000);
      assert.match(rootProperty('_XROOTPMAP_ID'), /0x[0-9a-f]+/, 'a compositor still finds the wallpaper');
    } finally {
      windows.stop();
    }
  }));

test('without a window manager the session calms another program\'s colour or wallpaper and puts it back', { timeout: 120000 }, () =>
  withCloud({ seed: SEED }, async ({ home, drive }) => {
    assert.ok(FIXTURE, 'VELQ_FIXTURE_WINDOW names the fixture window program');
    writeSettings(home);
    writeAccount(home, SEED);
    const bare = await bareDisplay();
    try {
      const colour = () => rootColour(bare.display, 640, 790);
      const onBare = (program, ...args) =>
        execFileSync(program, args, { env: { ...process.env, DISPLAY: bare.display }, stdio: 'pipe' });
      const app = await drive('bar', { DISPLAY: bare.display });
      await app.find("//div[contains(@class,'velq-pill')]");
      const plan = { goal: GOAL, minutes: 25, steps: [{ done: false, text: 'Draft the notes' }], open: [], pages: [], locked: [], apps: [] };
      const focus = async (args) => {
        const answer = await app.run(`window.__VELQ__.invoke('focus', { args: ${JSON.stringify(args)} })
          .then(arguments[0], (e) => arguments[0]({ error: String(e) }))`);
        assert.equal(answer.error, undefined, JSON.stringify(answer));
      };
      const calm = () => waitFor('the calm colour', () => colour() === '38,36,33', 10000);

      // A root colour of another program's, with no wallpaper.
      onBare('xsetroot', '-solid', '#336699');
      assert.equal(colour(), '51,102,153');
      await focus({ action: 'start', plan });
      await calm();
      await focus({ action: 'end' });
      await waitFor('the colour put back', () => colour() === '51,102,153', 10000);

      // Another program's wallpaper; a third one put up during the session does not replace it.
      onBare(FIXTURE, '--wallpaper', '3060c0');
      await focus({ action: 'start', plan });
      await calm();
      onBare(FIXTURE, '--wallpaper', 'c03060');
      await calm();  // the newcomer is up until the watcher calms the desktop again
      await focus({ action: 'end' });
      await waitFor('the wallpaper put back', () => near(colour(), 48, 96, 192), 10000);
    } finally {
      bare.stop();
    }
  }));
