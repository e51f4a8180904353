// The bar page: dictation and hands-free on the screen edge, and the computer link for the
// page's whole life.
import { render } from 'preact';
import { useEffect, useReducer, useRef } from 'preact/hooks';
import '../../lib/look.js';
import { Channel, emitTo, invoke, invokeText, listen } from '../../lib/bridge.js';
import { account } from '../../lib/account.js';
import { loadEar } from '../../lib/ear.js';
import { HandsfreeAgent } from '../../lib/handsfree.js';
import { useHitBox } from '../../lib/hit_box.js';
import { checkIcon, closeIcon, cursorClickIcon, microphoneIcon, spinnerIcon } from '../../lib/icons.js';
import { makeComputerLink } from '../../lib/link.js';
import { formatShortcut } from '../../lib/native.js';
import { DictationSession } from '../../lib/session.js';
import { makeBar } from './controller.js';

const timers = {
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (id) => window.clearInterval(id),
};

makeComputerLink({
  invoke,
  invokeText,
  account,
  WebSocket: window.WebSocket,
  timers,
  // Monotonic: a wall clock set back would keep a silent link from ever counting as idle.
  now: () => performance.now(),
  platform: navigator.platform,
  sleep: (ms) => new Promise((resolve) => window.setTimeout(resolve, ms)),
}).start();

const sessionDeps = {
  fetch: (...request) => fetch(...request),
  now: () => performance.now(),
  setTimeout: timers.setTimeout,
  clearTimeout: timers.clearTimeout,
  randomUUID: () => crypto.randomUUID(),
};

const bar = makeBar({
  invoke,
  listen,
  emitTo,
  Channel,
  accessToken: account.accessToken,
  cloudLink: account.cloudLink,
  loadEar,
  makeSession: ({ sampleRate, measure, link }) => new DictationSession({ sampleRate, measure, link, deps: sessionDeps }),
  makeAgent: (callbacks) => new HandsfreeAgent(callbacks, {
    invoke,
    cloudLink: account.cloudLink,
    fetch: (...request) => fetch(...request),
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
    now: () => performance.now(),
  }),
  timers,
  now: () => performance.now(),
});

function Action({ id, label, tip, small, on, onClick, children, index = 0 }) {
  return (
    <button type="button" id={id} class="velq-action" aria-label={label} data-on={on ? '' : undefined}
      style={{ '--pop-delay': `${index * 30}ms` }} onClick={onClick}>
      {children}
      <span class="velq-tip" role="tooltip">{tip}<small>{small}</small></span>
    </button>
  );
}

function Wave({ levels }) {
  return (
    <div class="velq-wave" aria-hidden="true">
      {levels.map((level, i) => <i key={i} style={{ '--level': level.toFixed(2) }} />)}
    </div>
  );
}

function Content({ state }) {
  const { mode, hover, handsfreeOn, handsfreeWorking, settings } = state;
  if (mode === 'idle' && hover) {
    return (
      <div class="velq-menu">
        <Action id="handsfree-toggle" label="Handsfree" tip="Handsfree" small={handsfreeOn ? 'On' : 'Off'} on={handsfreeOn}
          onClick={bar.toggleHandsfree}>
          {cursorClickIcon(18)}
        </Action>
        <Action label="Dictate" tip="Dictate" small={formatShortcut(settings.shortcut)} index={1} onClick={bar.dictate}>
          {microphoneIcon(18)}
        </Action>
      </div>
    );
  }
  if (mode === 'idle' || mode === 'hold') {
    const lit = handsfreeOn || mode === 'hold';
    return <div class="velq-pill" data-handsfree={lit ? (handsfreeWorking ? 'working' : 'on') : undefined} />;
  }
  const busy = mode === 'busy';
  return (
    <div class="velq-pill" data-state={mode}>
      <Wave levels={state.wave} />
      <button type="button" class="velq-dictation" aria-label="Cancel dictation" title="Cancel" onClick={bar.cancelDictation}>
        {closeIcon(14)}
      </button>
      <button type="button" class="velq-dictation" aria-label="Finish dictation" title="Done" disabled={busy}
        onClick={bar.finishDictation}>
        {busy ? <span class="velq-spin">{spinnerIcon(14)}</span> : checkIcon(14)}
      </button>
    </div>
  );
}

function Note({ note }) {
  if (!note) return null;
  return (
    <div class="velq-note" role="status">
      {note.busy ? 'Putting the transcript back…' : (
        <>
          <span>Transcript canceled</span>
          <button type="button" onClick={bar.undo}>Undo</button>
        </>
      )}
    </div>
  );
}

function Bar() {
  const [, redraw] = useReducer((n) => n + 1, 0);
  const hit = useRef(null);
  useEffect(() => bar.subscribe(redraw), []);
  useHitBox(hit, bar.reportBox);
  const { state } = bar;
  return (
    <div class="velq-bar dark" data-edge={state.settings.edge}>
      <div class="velq-hit" ref={hit}>
        {/* While the note shows, the content keeps the room of the widest (the menu), so the
            note stays put when the pointer's arrival turns the pill into the menu. */}
        <div class="velq-slot" data-held={state.note ? '' : undefined}>
          <Content state={state} />
        </div>
        <Note note={state.note} />
      </div>
    </div>
  );
}

render(<Bar />, document.getElementById('app'));
const stop = bar.start();
window.addEventListener('pagehide', stop);
