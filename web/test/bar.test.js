import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SIGNED_OUT } from '../src/lib/cloud.js';
import { TranscriptionError } from '../src/lib/session.js';
import { makeBar, TEXTS } from '../src/pages/bar/controller.js';
import { mountPage } from './dom.js';
import { FakeSocket, fakeClock, fakeInvoke, flush, reply } from './fakes.js';

// A session double: records pushes and cancels; finish and heardSpeech come from the test.
function fakeSession({ heard = true, text = 'hello there', fails } = {}) {
  return {
    pushed: [], level: 0, done: false, heardSpeech: heard,
    push(frame) { this.pushed.push(frame[0]); this.level = frame[0]; },
    cancel() { this.done = true; },
    async finish() {
      if (fails) throw fails;
      return this.done ? null : text;
    },
  };
}

function rig({ session = {}, token = async () => 'a-1', ear } = {}) {
  const clock = fakeClock();
  const sessions = [];
  const agents = [];
  const emits = [];
  const listeners = {};
  let channel = null;
  const invoke = fakeInvoke({
    listen: () => null, settings: () => ({ edge: 'bottom', microphone: null, shortcut: ['Win', 'Ctrl'] }),
    press: () => null, finish: () => null, undo: () => null, undo_paste: () => null, pill: () => null,
    automate: () => null,
  });
  class FakeChannel {
    constructor(onmessage) { this.onmessage = onmessage; channel = this; }
  }
  const bar = makeBar({
    invoke,
    listen: async (event, fn) => { listeners[event] = fn; return () => { delete listeners[event]; }; },
    emitTo: async (target, event, payload) => { emits.push([target, event, payload]); },
    Channel: FakeChannel,
    accessToken: token,
    cloudLink: async () => ({ origin: 'http://cloud', headers: async () => ({}) }),
    loadEar: ear ?? (async () => (f) => f[0]),
    makeSession: (options) => {
      const s = Object.assign(fakeSession(session), { options });
      sessions.push(s);
      return s;
    },
    makeAgent: (callbacks) => {
      const agent = { callbacks, frames: [], gates: [], stopped: false, start(rate) { this.rate = rate; },
        stop() { this.stopped = true; }, frame(f) { this.frames.push(f[0]); }, gate(e) { this.gates.push(e); } };
      agents.push(agent);
      return agent;
    },
    timers: clock,
    now: clock.now,
  });
  const stop = bar.start();
  const send = async (...messages) => {
    for (const m of messages) channel.onmessage(typeof m === 'number' ? new Float32Array(960).fill(m).buffer : m);
    await flush();
  };
  const buddy = () => emits.filter(([t, e]) => t === 'buddy' && e === 'buddy').map(([, , p]) => p);
  const texts = () => buddy().filter((p) => 'text' in p).map((p) => p.text);
  const modes = () => buddy().filter((p) => 'mode' in p).map((p) => p.mode);
  const calls = (name) => invoke.calls.filter(([n]) => n === name).map(([, a]) => a);
  return { bar, clock, invoke, sessions, agents, emits, listeners, send, buddy, texts, modes, calls, stop };
}

const START = { kind: 'start', mode: 'free', rate: 48000 };

test('start-up registers the channel and takes the settings', async () => {
  const r = rig();
  await flush();
  assert.deepEqual(r.invoke.names().slice(0, 2), ['listen', 'settings']);
  assert.equal(r.bar.state.settings.edge, 'bottom');
  r.listeners.settings({ payload: { edge: 'right', microphone: 'm', shortcut: ['Alt'] } });
  assert.equal(r.bar.state.settings.edge, 'right');
  r.listeners.settings({ payload: null });
  assert.equal(r.bar.state.settings.edge, 'right');
});

test('a stop with no dictation finishes with null and returns to idle', async () => {
  const r = rig();
  await r.send({ kind: 'begin', mode: 'hold' }, { kind: 'stop' });
  assert.deepEqual(r.calls('finish'), [{ text: null }]);
  assert.equal(r.bar.state.mode, 'idle');
});

test('a dictation: frames queued before the session are pushed in order, then the transcript is finished', async () => {
  let loaded;
  const r = rig({ ear: () => new Promise((resolve) => { loaded = resolve; }) });
  await r.send(START, 0.1, 0.2, 0.3);
  assert.equal(r.sessions.length, 0);
  loaded((f) => f[0]);
  await flush();
  await r.send(0.4, { kind: 'stop' });
  assert.deepEqual(r.sessions[0].pushed.map((v) => Math.fround(v)), [0.1, 0.2, 0.3, 0.4].map(Math.fround));
  assert.equal(r.sessions[0].options.sampleRate, 48000);
  assert.deepEqual(r.calls('finish'), [{ text: 'hello there' }]);
  assert.equal(r.bar.state.mode, 'idle');
});

test('binary frames are read as whole floats, and samples that are not numbers as silence', async () => {
  const r = rig();
  await r.send(START);
  const got = [];
  r.sessions[0].push = (frame) => got.push([...frame]);
  const odd = new Uint8Array(new Float32Array([0.25, 9]).buffer, 0, 7);
  await r.send(new Float32Array([NaN, 0.5, -Infinity, Infinity]).buffer, odd);
  assert.deepEqual(got, [[0, 0.5, 0, 0], [0.25]]);
  const levels = r.buddy().filter((p) => 'level' in p).map((p) => p.level);
  assert.deepEqual(levels, [0.25]);
});

test('a detector that cannot load leaves plain RMS to the session', async () => {
  const r = rig({ ear: async () => { throw new Error('no wasm'); } });
  await r.send(START);
  assert.equal(r.sessions[0].options.measure(Float32Array.from([3, 4, 0, 0])), 2.5);
});

test('cancel: no note without speech; with speech a note whose Undo pastes the text, or which ends at 3.5 s', async () => {
  const quiet = rig({ session: { heard: false } });
  await quiet.send(START, 0.1, { kind: 'cancel' });
  assert.equal(quiet.bar.state.note, null);
  assert.equal(quiet.sessions[0].done, true);
  assert.equal(quiet.bar.state.mode, 'idle');

  const undone = rig();
  await undone.send(START, 0.1, { kind: 'cancel' });
  assert.equal(undone.bar.state.note.busy, false);
  await undone.bar.undo();
  assert.deepEqual(undone.invoke.names().filter((n) => n.startsWith('undo')), ['undo', 'undo_paste']);
  assert.deepEqual(undone.calls('undo_paste'), [{ text: 'hello there' }]);
  assert.equal(undone.bar.state.note, null);
  await undone.clock.advance(4000);
  assert.equal(undone.sessions[0].done, false);
  assert.equal(undone.calls('finish').length, 0);

  const lapsed = rig();
  await lapsed.send(START, 0.1, { kind: 'cancel' });
  await lapsed.clock.advance(3499);
  assert.notEqual(lapsed.bar.state.note, null);
  await lapsed.clock.advance(1);
  assert.equal(lapsed.bar.state.note, null);
  assert.equal(lapsed.sessions[0].done, true);

  const replaced = rig();
  await replaced.send(START, { kind: 'cancel' }, START);
  assert.equal(replaced.bar.state.note, null);
  assert.equal(replaced.bar.state.current.ready, replaced.sessions[1]);
});

test('signed out at the start: the dictation is cancelled and the hub shown', async () => {
  const r = rig({ token: async () => { throw SIGNED_OUT; } });
  await r.send(START);
  assert.deepEqual(r.calls('press'), [{ action: 'cancel' }, { action: 'hub' }]);
  assert.deepEqual(r.texts(), [TEXTS.signedOut]);
  const other = rig({ token: async () => { throw new Error('Velquor answered 500.'); } });
  await other.send(START);
  assert.deepEqual(other.calls('press'), []);
});

test('a failed transcript is told by the buddy and finished with null', async () => {
  const cases = [
    [new TranscriptionError('Too quiet.'), 'Too quiet.'],
    [new TypeError('Failed to fetch'), TEXTS.unreachable],
  ];
  for (const [fails, text] of cases) {
    const r = rig({ session: { fails } });
    await r.send(START, 0.1, { kind: 'stop' });
    assert.deepEqual(r.texts(), [text]);
    assert.deepEqual(r.calls('finish'), [{ text: null }]);
  }
});

test('an error record returns to idle, ends hands-free and shows its message', async () => {
  const r = rig();
  await r.send({ kind: 'automate', on: true, rate: 16000 }, { kind: 'error', message: 'The microphone did not open.' });
  assert.equal(r.agents[0].rate, 16000);
  assert.equal(r.agents[0].stopped, true);
  assert.deepEqual(r.calls('automate'), [{ on: false }]);
  assert.deepEqual(r.texts(), [TEXTS.stopped, 'The microphone did not open.']);
  assert.equal(r.bar.state.mode, 'idle');
});

test('hands-free: frames and gate events go to the agent only', async () => {
  const r = rig();
  await r.send({ kind: 'automate', on: true }, START, 0.5, { kind: 'gate', event: 'open' });
  assert.equal(r.agents[0].rate, 48000);
  assert.deepEqual(r.agents[0].frames, [0.5]);
  assert.deepEqual(r.agents[0].gates, ['open']);
  assert.deepEqual(r.sessions[0]?.pushed ?? [], []);
  await r.send({ kind: 'automate', on: false });
  assert.equal(r.bar.state.handsfreeOn, false);
  assert.deepEqual(r.calls('automate'), []);
});

test('the buddy mode follows mode and hands-free, and is sent again when the buddy is ready', async () => {
  const r = rig();
  const steps = [
    [{ kind: 'begin', mode: 'hold' }, 'listen'],
    [{ kind: 'stop' }, 'idle'], // busy, then idle once finished
    [{ kind: 'automate', on: true }, 'listen'],
    [() => r.agents[0].callbacks.working(true), 'think'],
    [{ kind: 'begin', mode: 'free' }, 'listen'],
    [{ kind: 'cancel' }, 'think'],
    [{ kind: 'automate', on: false }, 'idle'],
  ];
  for (const [step, mode] of steps) {
    if (typeof step === 'function') step();
    else await r.send(step);
    assert.equal(r.modes().at(-1), mode, JSON.stringify(step));
  }
  assert.deepEqual(r.modes(), ['listen', 'think', 'idle', 'listen', 'think', 'listen', 'think', 'idle']);
  r.listeners['buddy-ready']({});
  await flush();
  assert.deepEqual(r.modes().at(-1), 'idle');
  assert.equal(r.modes().length, 9);
});

test('levels reach the buddy at most every 60 ms; the wave rolls while free and flattens when busy', async () => {
  const r = rig();
  await r.send(START, 0.1, 0.1);
  assert.equal(r.buddy().filter((p) => 'level' in p).length, 1);
  await r.clock.advance(61);
  await r.send(0.05);
  assert.equal(r.buddy().filter((p) => 'level' in p).length, 2);
  await r.clock.advance(70);
  assert.equal(r.bar.state.wave.length, 28);
  assert.equal(r.bar.state.wave.at(-1), (Math.fround(0.05) - 0.006) * 14);
  await r.send({ kind: 'stop' });
  assert.ok(r.bar.state.wave.every((v) => v === 0));
});

test('the hit box is the content box grown by 8 on each side, in physical pixels', async () => {
  const r = rig();
  r.bar.reportBox({ x: 10, y: 20, width: 40, height: 8 }, 2);
  await flush();
  assert.deepEqual(r.calls('pill'), [{ rect: [4, 24, 112, 48] }]);
});

// The bar page over a signed-out back end. The hit box's place follows the edge, as the style
// sheet puts it: at the left, at the right, or at the bottom of the window.
async function barPage() {
  const page = await mountPage('bar', {
    handlers: {
      listen: () => null, settings: () => ({ edge: 'left', microphone: null, shortcut: ['Ctrl', 'Win'] }),
      pill: () => null, press: () => null, automate: () => null, origin: () => 'https://cloud.example',
      token_state: () => ({ signedOut: true }), ziduviz: () => ({ device: 'dev-1', name: 'pc' }),
      'velq:event|emit_to': () => null,
    },
  });
  const hit = page.document.querySelector('.velq-hit');
  const place = { left: [7, 300], right: [285, 300], bottom: [140, 592] };
  page.top = 0;
  hit.getBoundingClientRect = () => {
    const [x, y] = place[hit.parentElement.dataset.edge];
    return { x, y: y + page.top, width: 8, height: 40 };
  };
  page.rects = () => page.invoke.calls.filter(([c]) => c === 'pill').map(([, a]) => a.rect);
  return page;
}

test('bar page: the hit box is reported again when the edge or the window moves it, not only when it resizes', async () => {
  const page = await barPage();
  try {
    page.window.devicePixelRatio = 2;
    await page.emit('settings', { edge: 'right', microphone: null, shortcut: ['Ctrl', 'Win'] });
    assert.deepEqual(page.rects().at(-1), [554, 584, 48, 112]);
    await page.emit('settings', { edge: 'bottom', microphone: null, shortcut: ['Ctrl', 'Win'] });
    assert.deepEqual(page.rects().at(-1), [264, 1168, 48, 112]);
    // The back end re-placed and resized the window: the same box sits elsewhere in the page.
    page.top = -200;
    await page.fire(page.window, 'resize');
    assert.deepEqual(page.rects().at(-1), [264, 768, 48, 112]);
    // Redraws that move nothing report nothing.
    const count = page.rects().length;
    await page.send({ kind: 'hover', on: true }, { kind: 'hover', on: false });
    assert.equal(page.rects().length, count);
  } finally {
    await page.end();
  }
});

test('bar page: hands-free turned on while signed out says so', async () => {
  const page = await barPage();
  try {
    await page.send({ kind: 'automate', on: true, rate: 16000 });
    await page.advance(100);
    const texts = page.emitted('buddy', 'buddy').filter((p) => 'text' in p).map((p) => p.text);
    assert.deepEqual(texts, [TEXTS.signedOut]);
  } finally {
    await page.end();
  }
});

test('bar page: a silent link is replaced after 45 s also when the wall clock is set back', async () => {
  FakeSocket.all = [];
  const page = await mountPage('bar', {
    handlers: {
      listen: () => null, settings: () => ({ edge: 'left', microphone: null, shortcut: ['Ctrl', 'Win'] }),
      pill: () => null, press: () => null, automate: () => null, origin: () => 'https://cloud.example',
      token_state: () => ({ access: 'a-1' }), ziduviz: () => ({ device: 'dev-1', name: 'pc' }),
      'velq:event|emit_to': () => null,
    },
    fetch: async () => reply(200, { url: 'wss://cloud.example/computer' }),
    globals: { WebSocket: FakeSocket },
  });
  try {
    await page.advance(0);
    assert.equal(FakeSocket.all.length, 1);
    FakeSocket.all[0].open();
    page.clock.setWallBy(-2 * 3600_000);
    await page.advance(60_000);
    assert.equal(FakeSocket.all[0].closeCalls, 1, 'closed at the first tick after 45 s');
    await page.advance(60_000);
    assert.equal(FakeSocket.all.length, 2, 'a new link within 120 s');
  } finally {
    await page.end();
  }
});
