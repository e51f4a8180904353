// Round trips over the computer link: the stand-in cloud sends a call over the WebSocket, the bar
// page hands it through the bridge to the tool runner, and the answer goes back the same way.
//  - a tool name this build does not know: the tool runner answers at once, so the round trip is
//    the link's own cost (cloud -> page -> tool runner -> back);
//  - `list` of a small folder, `read` of a 1 MB text file (an answer that size is copied at
//    every step on the way back), and `run` of `true` with the call's own `ranMs`.
//   node bench/pages/link_roundtrip.mjs <velq-ziduviz> [calls]   (needs DISPLAY)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { SEED, withCloud, writeAccount, writeSettings } from '../../tests/e2e/pages/harness.mjs';

const calls = Number(process.argv[3] ?? 300);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const f = (x) => x.toFixed(2).padStart(8);

await withCloud({ seed: SEED }, async ({ home, cloud, launch }) => {
  const folder = path.join(home.project, 'listed');
  fs.mkdirSync(folder, { recursive: true });
  for (let i = 0; i < 20; i++) fs.writeFileSync(path.join(folder, `file-${i}.txt`), 'x'.repeat(i));
  const big = path.join(home.project, 'big.txt');
  fs.writeFileSync(big, 'the quick brown fox jumps over the lazy dog "0123456789"\n'.repeat(17000));
  writeSettings(home);
  writeAccount(home, SEED);
  launch();
  await cloud.waitFor('hello', () => true, { ms: 30000 });

  // One call after another; answers the round trips in ms (and the answers).
  const timed = async (command, args, count = calls) => {
    for (let i = 0; i < 20; i++) await cloud.call(command, args);
    const trips = [];
    const answers = [];
    for (let i = 0; i < count; i++) {
      const t0 = process.hrtime.bigint();
      const answer = await cloud.call(command, args);
      trips.push(Number(process.hrtime.bigint() - t0) / 1e6);
      answers.push(answer);
    }
    return { trips, answers };
  };
  const row = (name, xs) =>
    console.log(`${name.padEnd(22)} ${f(median(xs))} ${f(percentile(xs, 0.9))} ${f(Math.max(...xs))}`);

  const own = await timed('no_such_tool', {});
  if (typeof own.answers[0]?.result?.error !== 'string') throw new Error('the unknown tool was not refused');
  const list = await timed('list', { path: folder });
  if (list.answers[0]?.result?.entries?.length !== 20) throw new Error('list did not list the folder');
  const read = await timed('read', { path: big }, Math.min(calls, 100));
  if (read.answers[0]?.result?.text?.length !== fs.statSync(big).size) throw new Error('read did not read the file');
  const run = await timed('run', { command: 'true' });
  const ran = run.answers.map((a) => a.result.ranMs);

  const load = os.loadavg().map((x) => x.toFixed(2)).join(' ');
  console.log(`computer link, ${calls} calls one after another (ms); load ${load} on ${os.cpus().length} cores`);
  console.log(`                         median      p90      max`);
  row("link's own cost", own.trips);
  row('list of 20 entries', list.trips);
  row(`read of 1 MB (${read.trips.length})`, read.trips);
  row('run true', run.trips);
  row('  its ranMs', ran);
  row('  round trip - ranMs', run.trips.map((t, i) => t - ran[i]));
  const cost = median(own.trips);
  console.log(`goal: the link's own cost under 1 ms median: ${cost < 1 ? 'met' : 'not met'} (${cost.toFixed(2)} ms)`);
});
