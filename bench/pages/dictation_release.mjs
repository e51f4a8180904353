// Key release to the transcript in the window: a dictation held on Ctrl+Super while espeak-ng
// speaks into the test microphone, the stand-in answering at once; the figure is the time from
// the release to the text showing in a GTK text window. Needs the test desktop.
//   node dictation_release.mjs <velq-ziduviz> <velq_text_window> [runs]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { SEED, sleep, withCloud, writeAccount, writeSettings } from '../../tests/e2e/pages/harness.mjs';
import { holdShortcutWhileSpeaking, textWindow, xdotool } from '../../tests/e2e/pages/dictation_desk.mjs';
import { DEFAULT_PHRASE } from '../../tests/stand-ins/cloud/dictation.mjs';

process.env.VELQ_TEXT_WINDOW = process.argv[3];
const runs = Number(process.argv[4] ?? 5);

await withCloud({ seed: SEED }, async ({ home, cloud, launch }) => {
  writeSettings(home);
  writeAccount(home, SEED);
  const speech = mkdtempSync('/tmp/velq-speech-');
  const wav = join(speech, 'phrase.wav');
  execFileSync('espeak-ng', ['-w', wav, 'Hello from the benchmark.']);
  const fixture = await textWindow('Velq bench target');
  try {
    launch();
    for (let i = 0; i < 150 && !cloud.log.some((e) => e.kind === 'token'); i++) await sleep(100);
    await sleep(2500);
    const geometry = Object.fromEntries(xdotool('getwindowgeometry', '--shell', fixture.id).split('\n').map((l) => l.split('=')));
    xdotool('mousemove', String(Number(geometry.X) + 200), String(Number(geometry.Y) + 150));
    xdotool('click', '1');
    const ms = [];
    for (let run = 0; run < runs; run++) {
      const before = fixture.texts().length;
      const released = await holdShortcutWhileSpeaking(wav);
      let landed = null;
      while (Date.now() - released < 10000) {
        const texts = fixture.texts();
        if (texts.length > before && texts.at(-1).split(DEFAULT_PHRASE).length > run + 1) {
          landed = Date.now();
          break;
        }
        await sleep(5);
      }
      if (landed) ms.push(landed - released);
      else console.error(`run ${run}: no transcript within 10 s`);
      await sleep(1500);
    }
    ms.sort((a, b) => a - b);
    if (ms.length) {
      console.log(`key release to transcript over ${ms.length} runs: median ${ms[Math.floor(ms.length / 2)]} ms, ` +
        `min ${ms[0]} ms, max ${ms.at(-1)} ms (goal: median under 500 ms)`);
    }
  } finally {
    fixture.close();
    rmSync(speech, { recursive: true, force: true });
  }
});
