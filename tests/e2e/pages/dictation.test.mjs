// Dictation from end to end on the test desktop: another program holds Ctrl+Super over a small
// GTK text window while espeak-ng speaks into the test microphone; the bar page cuts the audio,
// the stand-in transcribes it, and `finish` pastes the phrase into the window, after which the
// clipboard holds its old text again. Over a terminal the phrase is typed instead, as one line
// that no Enter runs, and the clipboard is left as it was.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { SEED, sleep, withCloud, writeAccount, writeSettings } from './harness.mjs';
import { DEFAULT_PHRASE } from '../../stand-ins/cloud/dictation.mjs';
import { clipboard, holdShortcutWhileSpeaking, pointInto, textWindow, unlistedTerminal, xdotool } from './dictation_desk.mjs';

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
  await pointInto(window);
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

test('a transcript of several lines goes onto a shell\'s prompt as one line; an image stays on the clipboard', { timeout: 120000 }, () =>
  withCloud({ seed: SEED }, async ({ home, cloud, launch }) => {
    const { speech, wav } = spokenPhrase(home);
    const folder = join(speech, 'shell');
    execFileSync('mkdir', [folder]);
    cloud.settings.phrase = 'touch first\nsecond';
    const title = 'Velq dictation shell';
    const shell = spawn('xterm', ['-title', title, '-e', 'sh', '-c', 'cd "$0" && exec sh', folder], { stdio: 'ignore' });
    const image = spawn('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', new URL('../../../icons/32x32.png', import.meta.url).pathname],
      { stdio: 'ignore' });
    const offered = () => {
      try {
        return execFileSync('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], { encoding: 'utf8', timeout: 3000 });
      } catch {
        return '';
      }
    };
    try {
      let id = '';
      for (let i = 0; i < 100 && !id; i++) {
        try {
          id = xdotool('search', '--name', `^${title}$`).split('\n')[0];
        } catch {
          await sleep(100);
        }
      }
      assert.ok(id, 'no shell window');
      await sleep(500);  // the shell's prompt
      for (let i = 0; i < 50 && !offered().includes('image/png'); i++) await sleep(100);
      assert.match(offered(), /image\/png/);
      const app = await dictateInto(id, wav, { cloud, launch });

      const final = () => cloud.log.some((e) => e.kind === 'dictation' && e.stage === 'final');
      for (let i = 0; i < 150 && !final(); i++) await sleep(100);
      await sleep(3000);  // typed by now, and run by now were a line feed typed as Enter
      assert.deepEqual(readdirSync(folder), [], `app said:\n${app.output()}`);
      assert.match(offered(), /image\/png/);
      // The words wait on the prompt as one command line: Enter runs it whole.
      xdotool('key', 'Return');
      for (let i = 0; i < 50 && !existsSync(join(folder, 'second')); i++) await sleep(100);
      assert.deepEqual(readdirSync(folder).sort(), ['first', 'second'], `app said:\n${app.output()}`);
    } finally {
      shell.kill();
      image.kill();
      rmSync(speech, { recursive: true, force: true });
    }
  }));
