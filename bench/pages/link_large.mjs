// Large tool calls over the computer link, side by side with their floors in the same run:
//  - `write` of 1, 10 and 50 MB and `read` of the largest file it shows (1,000,000 bytes), end to
//    end (stand-in cloud -> bar page -> bridge -> tool -> back), against a plain copy of the same
//    bytes to disk, a JSON parse of the call's message in node and the WebSocket's own transfer
//    of it on loopback; with the application's PSS (every process of it) at rest, at its peak
//    and a second after the answer;
//  - `list` of a folder of 200,000 entries;
//  - a trivial call's answer and the tray menu's opening, at rest and with 200 calls in flight.
//   node bench/pages/link_large.mjs <velq-ziduviz>   (needs DISPLAY and a tray host)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { Worker } from 'node:worker_threads';
import { SEED, trayIcon, withCloud, writeAccount, writeSettings } from '../../tests/e2e/pages/harness.mjs';

// The stand-ins' own WebSocket package.
const { WebSocket, WebSocketServer } = createRequire(new URL('../../tests/stand-ins/cloud/cloud.mjs', import.meta.url))('ws');

const MB = 1e6;
const MiB = 1024 * 1024;
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pad = (x, n = 9) => String(x).padStart(n);
const f0 = (x) => pad(x.toFixed(0));

// Text with what JSON escapes (quotes, backslashes, new lines) and some non-ASCII.
function textOf(bytes) {
  const line = 'the quick "brown" fox \\ jumps over the lazy dog, naïve café 0123456789\n';
  const unit = Buffer.from(line);
  const out = Buffer.alloc(bytes);
  for (let at = 0; at < bytes; at += unit.length) unit.copy(out, at, 0, Math.min(unit.length, bytes - at));
  // Never cut a character in two: the tail is ASCII.
  out.fill('x', bytes - 8);
  return out.toString('utf8');
}

// PSS of a process and all its descendants, sampled on a thread of its own every 20 ms so that
// the bench's own JSON work does not hide a peak.
function startSampler(pid) {
  const code = `
    const fs = require('node:fs');
    const { parentPort, workerData } = require('node:worker_threads');
    const tree = (root) => {
      const kids = new Map();
      for (const d of fs.readdirSync('/proc')) {
        if (!/^[0-9]+$/.test(d)) continue;
        try {
          const stat = fs.readFileSync('/proc/' + d + '/stat', 'utf8');
          const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
          if (!kids.has(ppid)) kids.set(ppid, []);
          kids.get(ppid).push(Number(d));
        } catch {}
      }
      const all = [root];
      for (let i = 0; i < all.length; i++) all.push(...(kids.get(all[i]) ?? []));
      return all;
    };
    const pss = (pids) => {
      let kb = 0;
      for (const p of pids) {
        try {
          const m = /^Pss:\\s+(\\d+)/m.exec(fs.readFileSync('/proc/' + p + '/smaps_rollup', 'utf8'));
          if (m) kb += Number(m[1]);
        } catch {}
      }
      return kb * 1024;
    };
    let pids = tree(workerData.pid);
    let ticks = 0;
    let peak = 0;
    let now = 0;
    setInterval(() => {
      if (++ticks % 25 === 0) pids = tree(workerData.pid);
      now = pss(pids);
      peak = Math.max(peak, now);
    }, 20);
    parentPort.on('message', (m) => {
      if (m === 'reset') { now = pss(pids); peak = now; }
      parentPort.postMessage({ now, peak });
    });
  `;
  const worker = new Worker(code, { eval: true, workerData: { pid } });
  const ask = (m) => new Promise((r) => { worker.once('message', r); worker.postMessage(m); });
  return { reset: () => ask('reset'), read: () => ask('read'), stop: () => worker.terminate() };
}

// The WebSocket's own transfer of `text` on loopback, ms.
async function socketFloor(text) {
  const server = new WebSocketServer({ port: 0, maxPayload: 512 * MiB });
  await new Promise((r) => server.once('listening', r));
  const got = new Promise((r) => server.once('connection', (s) => s.once('message', () => r(process.hrtime.bigint()))));
  const client = new WebSocket(`ws://127.0.0.1:${server.address().port}`);
  await new Promise((r) => client.once('open', r));
  const t0 = process.hrtime.bigint();
  client.send(text);
  const t1 = await got;
  client.close();
  server.close();
  return Number(t1 - t0) / 1e6;
}

await withCloud({ seed: SEED }, async ({ home, cloud, launch }) => {
  writeSettings(home);
  writeAccount(home, SEED);
  const app = launch();
  await cloud.waitFor('hello', () => true, { ms: 30000 });
  const sampler = startSampler(app.child.pid);
  const settle = () => new Promise((r) => setTimeout(r, 1000));

  console.log(`large calls over the computer link; load ${os.loadavg().map((x) => x.toFixed(2)).join(' ')} on ${os.cpus().length} cores`);
  console.log('call                     call ms   copy ms  parse ms     ws ms 5x floors  PSS rest   peak+  +1s later  goal');

  // One call with its floors and memory; the goal: within 5x the floors' sum, a PSS rise under
  // three times the payload and back within 50 MiB a second after the answer.
  const big = async (name, command, args, payload, floorBytes, check) => {
    const message = JSON.stringify({ type: 'call', id: 'floor', command, args });
    const copyTarget = path.join(home.project, 'floor-copy.bin');
    let t0 = process.hrtime.bigint();
    fs.writeFileSync(copyTarget, floorBytes);
    const copy = ms(t0);
    fs.rmSync(copyTarget);
    t0 = process.hrtime.bigint();
    JSON.parse(message);
    const parse = ms(t0);
    const ws = await socketFloor(message);
    await settle();
    const rest = (await sampler.reset()).now;
    t0 = process.hrtime.bigint();
    const answer = await cloud.call(command, args, { ms: 300000 });
    const took = ms(t0);
    const { peak } = await sampler.read();
    check(answer.result);
    await settle();
    const later = (await sampler.read()).now;
    const floors = 5 * (copy + parse + ws);
    const met = took <= floors && peak - rest < 3 * payload && later - rest <= 50 * MiB;
    console.log(`${name.padEnd(22)} ${f0(took)} ${f0(copy)} ${f0(parse)} ${f0(ws)} ${f0(floors)} ${pad((rest / MiB).toFixed(0) + ' MiB')} ${pad(((peak - rest) / MiB).toFixed(0) + ' MiB')} ${pad(((later - rest) / MiB).toFixed(0) + ' MiB', 10)}  ${met ? 'met' : 'not met'}`);
  };

  for (const size of [1, 10, 50]) {
    const content = textOf(size * MB);
    const target = path.join(home.project, `written-${size}.txt`);
    await big(`write ${size} MB`, 'write', { content, path: target }, size * MB, Buffer.from(content), (r) => {
      if (r?.error !== undefined || fs.statSync(target).size !== size * MB) throw new Error(`write ${size} MB: ${JSON.stringify(r).slice(0, 200)}`);
    });
    fs.rmSync(target);
  }
  const shown = path.join(home.project, 'shown.txt');
  const shownText = textOf(1 * MB);
  fs.writeFileSync(shown, shownText);
  await big('read 1 MB (its limit)', 'read', { path: shown }, MB, Buffer.from(shownText), (r) => {
    if (r?.text !== shownText) throw new Error('read did not read the file');
  });

  // list of 200,000 entries.
  const folder = path.join(home.project, 'many');
  fs.mkdirSync(folder);
  for (let i = 0; i < 200000; i++) fs.closeSync(fs.openSync(path.join(folder, `entry-${String(i).padStart(6, '0')}.txt`), 'w'));
  await settle();
  const restList = (await sampler.reset()).now;
  const lists = [];
  let listed = null;
  for (let i = 0; i < 3; i++) {
    const t0 = process.hrtime.bigint();
    listed = (await cloud.call('list', { path: folder }, { ms: 300000 })).result;
    lists.push(ms(t0));
    if (listed?.entries?.length !== 200000) throw new Error('list did not list the folder');
  }
  const { peak: peakList } = await sampler.read();
  const answerBytes = JSON.stringify(listed).length;
  await settle();
  const laterList = (await sampler.read()).now;
  console.log(`list of 200,000 entries (${(answerBytes / MB).toFixed(1)} MB answer): median ${median(lists).toFixed(0)} ms of ${lists.map((x) => x.toFixed(0)).join(', ')}; PSS rest ${(restList / MiB).toFixed(0)} MiB, peak +${((peakList - restList) / MiB).toFixed(0)} MiB, +1 s later +${((laterList - restList) / MiB).toFixed(0)} MiB; goal under 2000 ms: ${median(lists) < 2000 ? 'met' : 'not met'}`);
  fs.rmSync(folder, { recursive: true });

  // A trivial call's answer (a tool name this build does not know) and the tray menu's opening.
  const trivial = async (count) => {
    const xs = [];
    for (let i = 0; i < count; i++) {
      const t0 = process.hrtime.bigint();
      await cloud.call('no_such_tool', {});
      xs.push(ms(t0));
    }
    return median(xs);
  };
  const icon = await trayIcon(app.child.pid);
  const visible = () => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.child.pid), ''], { encoding: 'utf8' }).trim().split('\n').length;
    } catch {
      return 0;
    }
  };
  const trayOpen = async (count) => {
    const xs = [];
    for (let i = 0; i < count; i++) {
      const before = visible();
      const t0 = process.hrtime.bigint();
      execFileSync('xdotool', ['mousemove', String(icon.x), String(icon.y), 'click', '3']);
      const end = Date.now() + 30000;
      while (visible() <= before && Date.now() < end) await new Promise((r) => setImmediate(r));
      xs.push(ms(t0));
      execFileSync('xdotool', ['key', 'Escape']);
      const gone = Date.now() + 10000;
      while (visible() > before && Date.now() < gone) await new Promise((r) => setTimeout(r, 20));
    }
    return median(xs);
  };
  const restTrivial = await trivial(20);
  const restTray = await trayOpen(5);

  // 200 `read`s of 1 MB in flight, each answered one replaced by the next.
  let flying = true;
  const inFlight = [];
  const keep = async () => {
    while (flying) await cloud.call('read', { path: shown }, { ms: 300000 }).catch(() => {});
  };
  for (let i = 0; i < 200; i++) inFlight.push(keep());
  await new Promise((r) => setTimeout(r, 2000));
  const busyTrivial = await trivial(20);
  const busyTray = await trayOpen(5);
  flying = false;
  await Promise.all(inFlight);
  const line = (what, rest, busy) =>
    console.log(`${what.padEnd(22)} at rest ${rest.toFixed(0).padStart(6)} ms, 200 in flight ${busy.toFixed(0).padStart(6)} ms; goal within 100 ms: ${busy - rest <= 100 ? 'met' : 'not met'}`);
  line('trivial call (median)', restTrivial, busyTrivial);
  line('tray menu (median)', restTray, busyTray);
  await sampler.stop();
});
