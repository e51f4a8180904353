// Dictation from end to end on the test desktop: another program holds Ctrl+Super over a small
// GTK text window while espeak-ng speaks into the test microphone; the bar page cuts the audio,
// the stand-in transcribes it, and `finish` pastes the phrase into the window, after which the
// clipboard holds its old text again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { SEED, sleep, withCloud, writeAccount, writeSettings } from './harness.mjs';
import { DEFAULT_PHRASE } from '../../stand-ins/cloud/dictation.mjs';

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// The fixture window; `lines` are the texts it has shown, newest last.
async function textWindow(title) {
  const child = spawn(process.env.VELQ_TEXT_WINDOW, [title], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let rest = '';
  child.stdout.on('data', (d) => {
    rest += d;
    for (let at; (at = rest.indexOf('\n')) >= 0; rest = rest.slice(at + 1)) lines.push(rest.slice(0, at));
  });
  for (let i = 0; i < 100 && !lines.includes('ready'); i++) await sleep(100);
  let id = '';
  for (let i = 0; i < 100 && !id; i++) {
    try {
      id = xdotool('search', '--name', `^${title}$`).split('\n')[0];
    } catch {
      await sleep(100);
    }
  }
  assert.ok(id, 'no fixture window');
  return {
    id,
    texts: () => lines.filter((l) => l.startsWith('"')).map((l) => JSON.parse(l)),
    close: () => { child.stdin.end(); child.kill(); },
  };
}

function clipboard() {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 3000 });
  } catch {
    return null;
  }
}

test('held Ctrl+Super dictates the spoken phrase into the window under the pointer', { timeout: 120000 }, () =>
  withCloud({ seed: SEED }, async ({ home, cloud, launch }) => {
    writeSettings(home);
    writeAccount(home, SEED);
    const speech = mkdtempSync('/tmp/velq-speech-');
    const wav = join(speech, 'phrase.wav');
    execFileSync('espeak-ng', ['-w', wav, 'Hello from the test desktop, this is dictation.']);
    const fixture = await textWindow('Velq paste target');
    const keeper = spawn('xclip', ['-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
    keeper.stdin.end('the user text');
    try {
      const app = launch();
      // The bar page registers its channel once loaded, having asked for its token.
      for (let i = 0; i < 150 && !cloud.log.some((e) => e.kind === 'token'); i++) await sleep(100);
      await sleep(2500);

      const geometry = Object.fromEntries(xdotool('getwindowgeometry', '--shell', fixture.id).split('\n').map((l) => l.split('=')));
      xdotool('mousemove', String(Number(geometry.X) + 200), String(Number(geometry.Y) + 150));
      xdotool('click', '1');
      await sleep(300);

      xdotool('keydown', 'ctrl+super');
      await sleep(400);
      execFileSync('paplay', ['-d', 'speaker', wav]);
      await sleep(700);
      xdotool('keyup', 'super+ctrl');

      let texts = [];
      for (let i = 0; i < 150; i++) {
        texts = fixture.texts();
        if (texts.some((t) => t.includes(DEFAULT_PHRASE))) break;
        await sleep(100);
      }
      assert.ok(texts.some((t) => t.includes(DEFAULT_PHRASE)),
        `fixture shows ${JSON.stringify(texts)}; app said:\n${app.output()}`);
      const uploads = cloud.log.filter((e) => e.kind === 'dictation');
      assert.ok(uploads.length >= 2, JSON.stringify(uploads));
      assert.ok(uploads.every((e) => e.ok !== false), JSON.stringify(uploads));
      await sleep(1000);
      assert.equal(clipboard(), 'the user text');
    } finally {
      fixture.close();
      keeper.kill();
      rmSync(speech, { recursive: true, force: true });
    }
  }));
