// Dictation from end to end on the test desktop: another program holds Ctrl+Super over a small
// GTK text window while espeak-ng speaks into the test microphone; the bar page cuts the audio,
// the stand-in transcribes it, and `finish` pastes the phrase into the window, after which the
// clipboard holds its old text again. Over a terminal the phrase is typed instead.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { SEED, sleep, withCloud, writeAccount, writeSettings } from './harness.mjs';
import { DEFAULT_PHRASE } from '../../stand-ins/cloud/dictation.mjs';
import { clipboard, holdShortcutWhileSpeaking, pointInto, textWindow, unlistedTerminal } from './dictation_desk.mjs';

// A signed-in home and the phrase as a WAV in a folder of its own.
function spokenPhrase(home) {
  writeSettings(home);
  writeAccount(home, SEED);
  const speech = mkdtempSync('/tmp/velq-speech-');
  const wav = join(speech, 'phrase.wav');
  execFileSync('espeak-ng', ['-w', wav, 'Hello from the test desktop, this is dictation.']);
  return { speech, wav };
}

// Starts the application, points into the window and holds the shortcut while `wav` plays.
async function dictateInto(window, wav, { cloud, launch }) {
  const app = launch();
  // The bar page registers its channel once loaded, having asked for its token.
  for (let i = 0; i < 150 && !cloud.log.some((e) => e.kind === 'token'); i++) await sleep(100);
  await sleep(2500);
  pointInto(window);
  await sleep(300);
  await holdShortcutWhileSpeaking(wav);
  return app;
}

test('held Ctrl+Super dictates the spoken phrase into the window under the pointer', { timeout: 120000 }, () =>
  withCloud({ seed: SEED }, async ({ home, cloud, launch }) => {
    const { speech, wav } = spokenPhrase(home);
    const fixture = await textWindow('Velq paste target');
    const keeper = spawn('xclip', ['-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
    keeper.stdin.end('the user text');
    try {
      const app = await dictateInto(fixture.id, wav, { cloud, launch });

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

test('a dictation held over a terminal on no list is typed into it', { timeout: 120000 }, () =>
  withCloud({ seed: SEED }, async ({ home, cloud, launch }) => {
    const { speech, wav } = spokenPhrase(home);
    const terminal = await unlistedTerminal('Velq dictation terminal', join(speech, 'received'));
    try {
      const app = await dictateInto(terminal.id, wav, { cloud, launch });

      for (let i = 0; i < 150 && !terminal.received().includes(DEFAULT_PHRASE); i++) await sleep(100);
      assert.equal(terminal.received(), DEFAULT_PHRASE, `app said:\n${app.output()}`);
    } finally {
      terminal.close();
      rmSync(speech, { recursive: true, force: true });
    }
  }));
