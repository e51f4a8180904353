// The buddy's state: mode, side, heading, level and the typed-out speech bubble. No DOM here;
// timers, randomness and the reduced-motion preference come from the caller.

export const BAR_WEIGHTS = [0.4, 0.7, 1, 0.7, 0.4];
export const FADE_MS = 500;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// How long a text stays: 3 s plus 50 ms a character, at most 15 s.
export function bubbleTime(text) {
  return Math.min(15000, 3000 + 50 * Array.from(text).length);
}

// The bars' --level value for a microphone RMS.
export function levelValue(level) {
  return Math.pow(clamp(level * 6 - 0.05, 0, 1), 0.76);
}

// onChange(state) runs after every change, with a fresh copy of the state.
export function createBuddy({ setTimeout, clearTimeout, random, reducedMotion, onChange }) {
  const state = {
    mode: 'idle',
    side: 0,
    turn: -35,
    bubble: { count: 0, text: '' },
    typed: '',
    visible: false,
    level: 0,
  };
  let timers = [];
  const changed = () => onChange({ ...state, bubble: { ...state.bubble } });
  const later = (fn, ms) => timers.push(setTimeout(fn, ms));
  const cancelTimers = () => {
    for (const id of timers) clearTimeout(id);
    timers = [];
  };

  function say(raw) {
    const text = raw.trim();
    cancelTimers();
    state.bubble = { count: state.bubble.count + 1, text };
    if (text === '') {
      state.visible = false;
      state.typed = '';
      return;
    }
    state.visible = true;
    const chars = Array.from(text);
    if (reducedMotion()) {
      state.typed = text;
    } else {
      state.typed = '';
      const step = Math.max(1, Math.ceil(chars.length / 60));
      let shown = 0;
      const tick = () => {
        shown = Math.min(chars.length, shown + step);
        state.typed = chars.slice(0, shown).join('');
        changed();
        if (shown < chars.length) later(tick, 30 + random() * 30);
      };
      later(tick, 30 + random() * 30);
    }
    later(() => {
      state.visible = false;
      changed();
      later(() => {
        state.typed = '';
        changed();
      }, FADE_MS);
    }, bubbleTime(text));
  }

  return {
    state: () => ({ ...state, bubble: { ...state.bubble } }),
    // A `buddy` event's payload: any of mode, turn, level and text.
    onBuddy(payload) {
      if (!payload || typeof payload !== 'object') return;
      if (typeof payload.mode === 'string' && payload.mode !== '') state.mode = payload.mode;
      if (typeof payload.turn === 'number') state.turn = payload.turn;
      if (typeof payload.level === 'number') state.level = levelValue(payload.level);
      if (typeof payload.text === 'string') say(payload.text);
      changed();
    },
    // A `buddy-side` event's payload: bit 0 anchor at the right, bit 1 at the bottom.
    onSide(side) {
      if (typeof side !== 'number') return;
      state.side = side & 3;
      changed();
    },
  };
}
