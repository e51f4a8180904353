// The bar page's state and its reactions to the back end's channel, the buttons and the timers.
// Everything outside it comes in through `deps`, so node's test runner can drive it.
import { SIGNED_OUT, SIGNED_OUT_TEXT } from '../../lib/errors.js';
import { CUTTER_OPTIONS, rms } from '../../lib/cutter.js';
import { PAGE_DEFAULTS } from '../../lib/native.js';
import { TranscriptionError, UNREACHABLE } from '../../lib/session.js';

export const BAR_TIMING = Object.freeze({ levelEveryMs: 60, noteMs: 3500, waveEveryMs: 70 });
export const HIT_MARGIN = 8;
export const WAVE_BARS = 28;
export const DEFAULT_RATE = 48000;
export const TEXTS = Object.freeze({
  signedOut: SIGNED_OUT_TEXT,
  unreachable: UNREACHABLE,
  stopped: 'Stopped listening.',
});

export const waveLevel = (level) => Math.min(1, Math.max(0, (level - 0.006) * 14));

const flat = () => new Array(WAVE_BARS).fill(0);
const ignore = () => {};

// An audio message as its whole floats. A sample that is not a number becomes 0: one NaN would
// otherwise stay in the detector's filters for the rest of the dictation.
function floats(message) {
  const buffer = ArrayBuffer.isView(message) ? message.buffer.slice(message.byteOffset, message.byteOffset + message.byteLength) : message;
  const samples = new Float32Array(buffer, 0, Math.floor(buffer.byteLength / 4));
  for (let i = 0; i < samples.length; i++) if (!Number.isFinite(samples[i])) samples[i] = 0;
  return samples;
}

// The recording mode a record names: "free", else "hold".
const recordMode = (mode) => (mode === 'free' ? 'free' : 'hold');

function validRate(rate) {
  return Number.isFinite(rate) && rate > 0 ? rate : DEFAULT_RATE;
}

// deps: invoke, listen, emitTo, Channel, accessToken, cloudLink, loadEar(rate, speechLevel),
// makeSession({sampleRate, measure, link}), makeAgent(callbacks), timers {setTimeout, clearTimeout,
// setInterval, clearInterval}, now().
export function makeBar(deps) {
  const { invoke, listen, emitTo, Channel, accessToken, cloudLink, loadEar, makeSession, makeAgent, timers, now } = deps;
  const state = {
    mode: 'idle',
    hover: false,
    note: null,
    settings: PAGE_DEFAULTS,
    current: null,
    handsfreeOn: false,
    handsfreeWorking: false,
    agent: null,
    lastLevelAt: 0,
    wave: flat(),
  };
  const watchers = new Set();
  let buddyMode = 'idle';
  let waveTimer = null;

  const notify = () => { for (const fn of watchers) fn(state); };
  const emitBuddy = (payload) => { emitTo('buddy', 'buddy', payload).catch(ignore); };
  const say = (text) => emitBuddy({ text: String(text ?? '') });
  const press = (action) => invoke('press', { action }).catch(ignore);

  function computeBuddy() {
    const { mode, handsfreeOn, handsfreeWorking } = state;
    if (mode === 'busy' || (mode === 'idle' && handsfreeWorking)) return 'think';
    if (mode !== 'idle' || handsfreeOn) return 'listen';
    return 'idle';
  }

  function changed() {
    const next = computeBuddy();
    if (next !== buddyMode) {
      buddyMode = next;
      emitBuddy({ mode: next });
    }
    notify();
  }

  function currentLevel() {
    const entry = state.current;
    if (!entry) return 0;
    return entry.ready ? entry.ready.level : entry.level;
  }

  function setMode(mode) {
    state.mode = mode;
    const live = mode === 'free';
    if (live && waveTimer === null) {
      state.wave = flat();
      waveTimer = timers.setInterval(() => {
        state.wave = [...state.wave.slice(1), waveLevel(currentLevel())];
        notify();
      }, BAR_TIMING.waveEveryMs);
    } else if (!live && waveTimer !== null) {
      timers.clearInterval(waveTimer);
      waveTimer = null;
      state.wave = flat();
    }
    changed();
  }

  function setNote(note) {
    state.note = note;
    notify();
  }

  function makeEntry(rate) {
    const entry = { frames: [], level: 0, ready: null, session: null, cancelled: false, undoing: false };
    entry.session = (async () => {
      const [measure, link] = await Promise.all([
        loadEar(rate, CUTTER_OPTIONS.speechLevel).catch(() => null),
        cloudLink(),
      ]);
      const session = makeSession({ sampleRate: rate, measure: measure ?? rms, link });
      for (const frame of entry.frames) session.push(frame);
      entry.frames = [];
      entry.ready = session;
      if (entry.cancelled) session.cancel();
      return session;
    })();
    entry.session.catch(ignore);
    return entry;
  }

  function drop(entry) {
    entry.cancelled = true;
    entry.ready?.cancel();
  }

  async function finishEntry(entry) {
    let text = null;
    if (entry) {
      try {
        text = await (await entry.session).finish();
      } catch (failure) {
        if (!entry.cancelled) say(failure instanceof TranscriptionError ? failure.message : TEXTS.unreachable);
        text = null;
      }
    }
    if (state.current !== entry) return;
    state.current = null;
    setMode('idle');
    invoke('finish', { text }).catch(ignore);
  }

  function offerUndo(entry) {
    setNote({ busy: false, entry });
    timers.setTimeout(() => {
      if (entry.undoing) return;
      if (state.note?.entry === entry) setNote(null);
      drop(entry);
    }, BAR_TIMING.noteMs);
  }

  async function undo() {
    const note = state.note;
    if (!note || note.entry.undoing) return;
    const { entry } = note;
    entry.undoing = true;
    invoke('undo').catch(ignore);
    setNote({ busy: true, entry });
    let text = null;
    try {
      const session = await entry.session;
      if (!session.done) text = await session.finish();
    } catch {
      text = null;
    }
    await invoke('undo_paste', { text }).catch(ignore);
    if (state.note?.entry === entry) setNote(null);
  }

  function stopAgent() {
    state.agent?.stop();
    state.agent = null;
    state.handsfreeOn = false;
    state.handsfreeWorking = false;
    changed();
  }

  function endHandsfree() {
    stopAgent();
    invoke('automate', { on: false }).catch(ignore);
    say(TEXTS.stopped);
  }

  function startAgent(rate) {
    state.agent?.stop();
    const agent = makeAgent({
      say,
      end: () => { if (state.agent === agent) endHandsfree(); },
      working: (on) => {
        if (state.agent !== agent) return;
        state.handsfreeWorking = !!on;
        changed();
      },
      publish: (jobs) => { emitTo('tasks', 'handsfree-tasks', jobs).catch(ignore); },
    });
    state.agent = agent;
    state.handsfreeOn = true;
    agent.start(rate);
    changed();
  }

  function onFrame(frame) {
    const level = rms(frame);
    const t = now();
    if (t - state.lastLevelAt > BAR_TIMING.levelEveryMs) {
      state.lastLevelAt = t;
      emitBuddy({ level });
    }
    if (state.agent) {
      state.agent.frame(frame);
      return;
    }
    const entry = state.current;
    if (!entry) return;
    entry.level = level;
    if (entry.ready) entry.ready.push(frame);
    else entry.frames.push(frame);
  }

  function begin(record) {
    if (state.note) setNote(null);
    if (record.kind === 'begin') {
      setMode(recordMode(record.mode));
      return;
    }
    const entry = makeEntry(validRate(record.rate));
    state.current = entry;
    if (state.mode === 'idle') setMode(recordMode(record.mode));
    else notify();
    accessToken().catch(async (failure) => {
      if (failure !== SIGNED_OUT) return;
      await press('cancel');
      await press('hub');
      say(TEXTS.signedOut);
    });
  }

  function cancel() {
    const entry = state.current;
    state.current = null;
    setMode('idle');
    if (!entry) return;
    entry.session.then((s) => s.heardSpeech, () => false).then((heard) => {
      if (heard && state.current === null) offerUndo(entry);
      else drop(entry);
    });
  }

  function onRecord(record) {
    switch (record.kind) {
      case 'begin':
      case 'start':
        begin(record);
        break;
      case 'gate':
        state.agent?.gate(record.event);
        break;
      case 'automate':
        if (record.on === true) startAgent(record.rate === undefined ? DEFAULT_RATE : validRate(record.rate));
        else stopAgent();
        break;
      case 'mode':
        setMode('free');
        break;
      case 'stop':
        setMode('busy');
        finishEntry(state.current);
        break;
      case 'cancel':
        cancel();
        break;
      case 'hover':
        state.hover = record.on === true;
        notify();
        break;
      default:
        setMode('idle');
        if (state.agent) endHandsfree();
        say(record.message);
    }
  }

  function onMessage(message) {
    if (message instanceof ArrayBuffer || ArrayBuffer.isView(message)) {
      onFrame(floats(message));
      return;
    }
    let record = message;
    if (typeof record === 'string') {
      try {
        record = JSON.parse(record);
      } catch {
        return;
      }
    }
    if (record && typeof record === 'object' && typeof record.kind === 'string') onRecord(record);
  }

  function takeSettings(settings) {
    if (!settings || typeof settings !== 'object') return;
    state.settings = { ...PAGE_DEFAULTS, ...settings };
    notify();
  }

  // Creates the channel, registers it and follows the settings; answers a function that stops.
  function start() {
    const channel = new Channel(onMessage);
    invoke('listen', { channel }).catch(ignore);
    invoke('settings').then(takeSettings, ignore);
    const stops = [
      listen('settings', (event) => takeSettings(event?.payload)),
      listen('buddy-ready', () => emitBuddy({ mode: buddyMode })),
    ];
    return () => {
      channel.onmessage = null;
      for (const stop of stops) stop.then((unlisten) => unlisten(), ignore);
      if (state.agent) stopAgent();
    };
  }

  return {
    state,
    start,
    onMessage,
    subscribe(fn) {
      watchers.add(fn);
      return () => watchers.delete(fn);
    },
    dictate: () => press('start'),
    cancelDictation: () => press('cancel'),
    finishDictation: () => press('stop'),
    toggleHandsfree() {
      if (state.handsfreeOn) endHandsfree();
      else invoke('automate', { on: true }).catch(ignore);
    },
    undo,
    // The hit box of the visible content (CSS pixels) in the window's physical pixels.
    reportBox({ x, y, width, height }, ratio) {
      const rect = [x - HIT_MARGIN, y - HIT_MARGIN, width + 2 * HIT_MARGIN, height + 2 * HIT_MARGIN].map((v) => v * ratio);
      invoke('pill', { rect }).catch(ignore);
    },
  };
}
