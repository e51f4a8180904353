// The see-through overlays as the screen shows them, on whichever desktop the run has. Without a
// compositing manager the bar and the buddy show only what their pages draw (the desktop's own
// pixels elsewhere), take the pointer where they draw, and follow a compositor started and
// ended while they run. The outline lies exactly over the visible frame of a window that
// reaches past the screen's edge, above it and click-through.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { SEED, sleep, waitFor, withCloud, writeAccount, writeSettings } from './harness.mjs';

const PROBE = process.env.VELQ_SCREEN_PROBE;
const FIXTURE = process.env.VELQ_FIXTURE_WINDOW;
const WM = process.env.VELQ_TEST_WM ?? 'openbox';
const TWO_MONITORS = process.env.VELQ_TEST_MONITORS === '2';
// The managers under which the target is moved past the screen's edge (a tiling one places
// every window itself).
const MOVES_PAST_EDGES = ['openbox', 'openbox-plain', 'xfwm4-composite', 'two-monitors'].includes(WM);
const WALLPAPER = [0x3c, 0x6e, 0x8f];

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
const probe = (...args) => execFileSync(PROBE, args, { encoding: 'utf8' }).trim();
const composited = () => probe('cm') === '1';

function windowNamed(pattern) {
  try {
    return xdotool('search', '--all', '--name', pattern).split('\n')[0] || null;
  } catch {
    return null;
  }
}

function geometry(id) {
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

function frame(id) {
  const [x, y, width, height] = probe('frame', id).split(' ').map(Number);
  return { x, y, width, height };
}

const viewable = (id) => /Map State: IsViewable/.test(execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' }));

// What the screen shows over `box` (screen pixels, clipped to the screen's 1920 x 1080 of the
// first monitor): how many pixels outside the `drawn` boxes (grown by `reach`) are not the
// wallpaper, and whether each drawn box holds a pixel that is not.
function screenOver(box, drawn, reach) {
  const x = Math.max(box.x, 0), y = Math.max(box.y, 0);
  const width = Math.min(box.x + box.width, 1920) - x, height = Math.min(box.y + box.height, 1080) - y;
  const rgb = execFileSync(PROBE, ['pixels', x, y, width, height].map(String), { maxBuffer: 1 << 26 });
  const isWallpaper = (px, py) => {
    const at = ((py - y) * width + (px - x)) * 3;
    return rgb[at] === WALLPAPER[0] && rgb[at + 1] === WALLPAPER[1] && rgb[at + 2] === WALLPAPER[2];
  };
  const inside = (px, py, b, grow) =>
    px >= b.x - grow && px < b.x + b.width + grow && py >= b.y - grow && py < b.y + b.height + grow;
  let stray = 0;
  let first = '';
  for (let py = y; py < y + height; py++) {
    for (let px = x; px < x + width; px++) {
      if (drawn.some((b) => inside(px, py, b, reach)) || isWallpaper(px, py)) continue;
      if (!stray++) first = ` (first at ${px},${py})`;
    }
  }
  const shown = drawn.map((b) => {
    for (let py = Math.max(b.y, y); py < Math.min(b.y + b.height, y + height); py++)
      for (let px = Math.max(b.x, x); px < Math.min(b.x + b.width, x + width); px++)
        if (!isWallpaper(px, py)) return true;
    return false;
  });
  return { ok: stray === 0 && shown.every(Boolean), seen: `${stray} stray pixels${first}, drawn parts shown: ${shown}` };
}

async function showsOnly(what, box, drawn, reach) {
  let last = '';
  try {
    await waitFor(what, () => {
      const look = screenOver(box(), drawn(), reach);
      last = look.seen;
      return look.ok;
    }, 15000);
  } catch {
    assert.fail(`${what}: ${last}`);
  }
}

// The page's box of `selector`, in screen pixels.
async function boxOf(page, win, selector) {
  const r = await page.run(`const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    arguments[0]([r.x, r.y, r.width, r.height])`);
  return { x: win.x + Math.floor(r[0]), y: win.y + Math.floor(r[1]), width: Math.ceil(r[2]), height: Math.ceil(r[3]) };
}

// How far beyond what a page draws the screen may differ from the wallpaper: its smoothed edges,
// not a dark band of faint shadow shown opaque.
const EDGE = 3;

test('without a compositing manager the bar and the buddy show only what they draw',
  { timeout: 110000, skip: PROBE && composited() ? 'a compositing manager runs' : false }, () =>
    withCloud({ seed: SEED }, async ({ home, drive }) => {
      assert.ok(PROBE && FIXTURE, 'VELQ_SCREEN_PROBE and VELQ_FIXTURE_WINDOW name the helpers');
      writeSettings(home);
      writeAccount(home, SEED);
      execFileSync(FIXTURE, ['--wallpaper', WALLPAPER.map((c) => c.toString(16).padStart(2, '0')).join('')]);
      xdotool('mousemove', '1200', '300');
      const bar = await drive('bar');
      await bar.find("//div[contains(@class,'velq-pill')]");
      const barId = await waitFor('the bar window', () => windowNamed('^Velquor Ziduviz bar$'));
      const buddyId = await waitFor('the buddy window', () => windowNamed('^Velq buddy$'));
      const barBox = () => geometry(barId);
      const pill = await boxOf(bar, barBox(), '.velq-pill');
      // The slim pill; nothing else of the bar.
      await showsOnly('the bar', barBox, () => [pill], EDGE);
      assert.equal(probe('shaped', barId), '1', 'the bar is shaped');

      // The buddy's spinner in its corner box; nothing else of it (its idle page draws nothing).
      await bar.run(`window.__VELQ__.invoke('velq:event|emit_to',
        { target: 'buddy', event: 'buddy', payload: { mode: 'think' } }).then(() => arguments[0](true))`);
      const buddyBox = () => geometry(buddyId);
      await showsOnly('the buddy', buddyBox, () => {
        const b = buddyBox();
        return [{ x: b.x + 6, y: b.y + 6, width: 20, height: 20 }];
      }, EDGE);

      // The pointer over the pill opens the menu, and a click on a button reaches it (kept from
      // acting, so no dictation starts).
      xdotool('mousemove', String(pill.x + Math.floor(pill.width / 2)), String(pill.y + Math.floor(pill.height / 2)));
      await bar.find("//button[@aria-label='Dictate']", 10000);
      // The menu's buttons in place of the pill, without a halo.
      const menu = await boxOf(bar, barBox(), '.velq-menu');
      await showsOnly('the bar with its menu', barBox, () => [menu], EDGE);
      await bar.run(`window.__hits = [];
        document.addEventListener('pointerdown', (e) => window.__hits.push(e.target.closest('button')?.getAttribute('aria-label')), true);
        document.addEventListener('click', (e) => { e.stopPropagation(); e.preventDefault(); }, true);
        arguments[0](true)`);
      // Clicked again until it arrives: the window takes the button's shape with the snapshot
      // after it popped in.
      const dictate = await boxOf(bar, barBox(), "button[aria-label='Dictate']");
      await waitFor('the click on Dictate', async () => {
        xdotool('mousemove', String(dictate.x + Math.floor(dictate.width / 2)), String(dictate.y + Math.floor(dictate.height / 2)), 'click', '1');
        return (await bar.run('arguments[0](window.__hits)')).includes('Dictate');
      }, 10000);

      // A compositor started: the windows lose their shapes; ended: they take them again.
      xdotool('mousemove', '1200', '300');
      const compositor = spawn('xcompmgr', [], { stdio: 'ignore' });
      try {
        await waitFor('the compositor', () => composited(), 10000);
        await waitFor('the bar and the buddy unshaped', () => probe('shaped', barId) === '0' && probe('shaped', buddyId) === '0', 10000);
      } finally {
        compositor.kill('SIGTERM');
        await new Promise((r) => (compositor.exitCode !== null ? r() : compositor.once('exit', r)));
      }
      await waitFor('the compositor gone', () => !composited(), 10000);
      await waitFor('the bar and the buddy shaped again', () => probe('shaped', barId) === '1' && probe('shaped', buddyId) === '1', 10000);
      await showsOnly('the bar once the compositor ended', barBox, () => [pill], EDGE);
    }));

// A fixture window; resolves once it is mapped, with its id and its process.
async function fixture(started, ...args) {
  const child = spawn(FIXTURE, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  started.push(child);
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const id = await waitFor('a fixture window', () => out.match(/window (0x[0-9a-f]+)/)?.[1], 10000);
  return id;
}

// Under mutter (with or without the shell) a window moved past the edge is kept inside the
// screen, which leaves nothing for this case to see.
const MUTTER = ['mutter-dynamic', 'gnome-shell'].includes(WM);

test('the outline lies over the visible frame of a window reaching past the screen edge',
  { timeout: 110000, skip: MUTTER ? 'the manager keeps windows inside the screen' : false }, () =>
    withCloud({ seed: SEED }, async ({ home, cloud, launch }) => {
      assert.ok(PROBE && FIXTURE, 'VELQ_SCREEN_PROBE and VELQ_FIXTURE_WINDOW name the helpers');
      writeSettings(home);
      writeAccount(home, SEED);
      launch();
      await cloud.waitFor('hello', () => true, { ms: 30000 });
      const started = [];
      try {
        // Past the bottom edge; on two monitors also past the right edge of the right one.
        const places = [{ name: 'bottom', at: [300, 880], past: (f) => f.y + f.height > 1080 }];
        if (TWO_MONITORS) places.push({ name: 'right', at: [3590, 300], past: (f) => f.x + f.width > 3840 });
        for (const place of places) {
          const log = join(home.root, `target-${place.name}.log`);
          const target = await fixture(started, '--title', `Target ${place.name}`, '--size', '500x400', '--at', '300,300', '--log', log);
          xdotool('windowmove', target, ...place.at.map(String));
          if (MOVES_PAST_EDGES) {
            await waitFor(`the target past the ${place.name} edge`, () => place.past(frame(target)), 10000);
          }
          xdotool('windowactivate', '--sync', target);
          const box = frame(target);
          const answer = await cloud.call('outline', { ...box, label: `Target ${place.name}` });
          assert.equal(answer.result.done, true, JSON.stringify(answer));

          const outline = await waitFor('the outline window', () => windowNamed('^Velq outline$'));
          let seen = null;
          try {
            await waitFor('the outline over the target', () => {
              seen = viewable(outline) ? frame(outline) : 'hidden';
              return JSON.stringify(seen) === JSON.stringify(frame(target));
            }, 10000);
          } catch {
            assert.fail(`outline ${JSON.stringify(seen)}, target ${JSON.stringify(frame(target))}`);
          }
          assert.equal(probe('above', outline, target), '1', 'the outline is above its target');
          // Click-through: a click on it reaches the target below.
          const f = frame(target);
          const client = geometry(target);
          xdotool('mousemove', String(client.x + 20), String(Math.min(client.y + 60, 1070)), 'click', '1');
          await waitFor('the click on the target', () => existsSync(log) && readFileSync(log, 'utf8').includes('button-press 1'), 10000);
          // Still over it after the click (the manager may restack the target).
          await sleep(300);
          assert.equal(probe('above', outline, target), '1', 'the outline stays above its target');
          assert.deepEqual(frame(outline), f);
        }
      } finally {
        for (const child of started) child.kill('SIGTERM');
      }
    }));
