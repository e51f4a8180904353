// What the whole-dictation test and benchmark share on the test desktop: the GTK text window
// fixture, a terminal on no list, the clipboard as xclip reads it, and a dictation held on
// Ctrl+Super while a WAV plays into the test microphone.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { sleep, waitFor } from './harness.mjs';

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
  const id = await windowNamed(title);
  return {
    id,
    texts: () => lines.filter((l) => l.startsWith('"')).map((l) => JSON.parse(l)),
    close: () => { child.stdin.end(); child.kill(); },
  };
}

// The window's id, waiting up to 10 s for it to be mapped.
async function windowNamed(title) {
  for (let i = 0; i < 100; i++) {
    try {
      return xdotool('search', '--name', `^${title}$`).split('\n')[0];
    } catch {
      await sleep(100);
    }
  }
  assert.fail(`no window ${title}`);
}

// An xterm under a class that no list names, writing each byte it receives to `file`.
export async function unlistedTerminal(title, file) {
  const child = spawn('xterm', ['-class', 'Velqterm', '-title', title, '-e',
    'sh', '-c', 'stty -icanon -echo; exec cat > "$0"', file], { stdio: 'ignore' });
  const id = await windowNamed(title);
  await sleep(300);  // the shell sets the terminal up
  return {
    id,
    received: () => (existsSync(file) ? readFileSync(file, 'latin1') : ''),
    close: () => child.kill(),
  };
}

// Puts the pointer in the middle of the window and clicks there; resolves once the window
// manager has made it the active window.
export async function pointInto(id) {
  const geometry = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
  xdotool('mousemove', String(Number(geometry.X) + Math.floor(Number(geometry.WIDTH) / 2)),
    String(Number(geometry.Y) + Math.floor(Number(geometry.HEIGHT) / 2)));
  xdotool('click', '1');
  await waitFor(`window ${id} active`, () => {
    try {
      return xdotool('getactivewindow') === id;
    } catch {
      return false;
    }
  });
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
