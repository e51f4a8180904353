// Prints the round trip of `run` `true` from the stand-in cloud over the computer link, through
// the bar page and the bridge to the tool runner and back, and the same call's own `ranMs`.
//   node bench/pages/link_roundtrip.mjs <velq-ziduviz> [calls]   (needs DISPLAY)
import { SEED, withCloud, writeAccount, writeSettings } from '../../tests/e2e/pages/harness.mjs';

const calls = Number(process.argv[3] ?? 200);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

await withCloud({ seed: SEED }, async ({ home, cloud, launch }) => {
  writeSettings(home);
  writeAccount(home, SEED);
  launch();
  await cloud.waitFor('hello', () => true, { ms: 30000 });
  for (let i = 0; i < 10; i++) await cloud.call('run', { command: 'true' });

  const trips = [];
  const ran = [];
  for (let i = 0; i < calls; i++) {
    const t0 = process.hrtime.bigint();
    const answer = await cloud.call('run', { command: 'true' });
    trips.push(Number(process.hrtime.bigint() - t0) / 1e6);
    ran.push(answer.result.ranMs);
  }
  const overhead = trips.map((t, i) => t - ran[i]);
  const f = (x) => x.toFixed(2).padStart(8);
  console.log(`computer link, run true, ${calls} calls one after another (ms)`);
  console.log(`               median      p90      max`);
  console.log(`round trip   ${f(median(trips))} ${f(percentile(trips, 0.9))} ${f(Math.max(...trips))}`);
  console.log(`tool ranMs   ${f(median(ran))} ${f(percentile(ran, 0.9))} ${f(Math.max(...ran))}`);
  console.log(`link share   ${f(median(overhead))} ${f(percentile(overhead, 0.9))} ${f(Math.max(...overhead))}`);
  console.log(`goal: round trip median under 10 ms: ${median(trips) < 10 ? 'met' : 'not met'}`);
});
