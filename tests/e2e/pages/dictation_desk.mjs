// What the whole-dictation test and benchmark share on the test desktop: the GTK text window
// fixture, the clipboard as xclip reads it, and a dictation held on Ctrl+Super while a WAV plays
// into the test microphone.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { sleep } from './harness.mjs';

export const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// The fixture window; `lines` are the texts it has shown, newest last.
export async function textWindow(title) {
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

export function clipboard() {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 3000 });
  } catch {
    return null;
  }
}

// Holds Ctrl+Super (as another program's XTest keys) while `wav` plays into the null sink;
// answers the time of the release.
export async function holdShortcutWhileSpeaking(wav) {
  xdotool('keydown', 'ctrl+super');
  await sleep(400);
  execFileSync('paplay', ['-d', 'speaker', wav]);
  await sleep(700);
  xdotool('keyup', 'super+ctrl');
  return Date.now();
}
