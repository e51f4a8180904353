// The pages' view of the running focus session: the focus actions, time texts, notes and the
// hold-to-end press. No DOM here; the hooks are in focus_hooks.js.
import { invoke } from './bridge.js';

// Runs a focus action with its arguments; resolves with the action's JSON answer.
export function focusAction(action, args = {}, call = invoke) {
  return call('focus', { args: { action, ...args } });
}

// Any page may send a `focus` event, so a status is read by type before it is drawn: times that are
// not finite numbers count as missing, a plan has a text goal and {done, text} steps, `hidden`
// holds texts. Answers null for a value that is not an object.
export function readFocusStatus(value) {
  if (!isObject(value)) return null;
  const status = { ...value, active: value.active === true, hidden: texts(value.hidden) };
  for (const key of ['started', 'deadline']) if (!Number.isFinite(value[key])) delete status[key];
  if (isObject(value.plan)) status.plan = readPlan(value.plan);
  else delete status.plan;
  return status;
}

// A cover record {cover, state} read by type; cover is null or {kind, name, page} as texts.
export function readCoverRecord(value) {
  if (!isObject(value)) return null;
  const { cover } = value;
  return {
    cover: isObject(cover) ? { kind: text(cover.kind), name: text(cover.name), page: text(cover.page) } : null,
    state: readFocusStatus(value.state),
  };
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');
const texts = (value) => (Array.isArray(value) ? value.filter((item) => typeof item === 'string') : []);

function readPlan(plan) {
  const steps = Array.isArray(plan.steps) ? plan.steps.filter(isObject) : [];
  return {
    ...plan,
    goal: text(plan.goal),
    steps: steps.map((step) => ({ done: step.done === true, text: text(step.text) })),
  };
}

export function formatDuration(ms) {
  const total = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  const h = Math.floor(total / 3600);
  const m = String(Math.floor((total % 3600) / 60)).padStart(2, '0');
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${m}:${s}` : `${m}:${s}`;
}

export function timeOfDay(ms, locale = undefined) {
  return new Date(ms).toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
}

export function nextStep(plan) {
  return plan?.steps?.find((step) => !step.done)?.text ?? '';
}

// The pill's text for a note of the session.
export function noteText(note, status, locale = undefined) {
  const next = nextStep(status?.plan);
  const until = timeOfDay(status?.deadline ?? Date.now(), locale);
  switch (note?.kind) {
    case 'started':
      return next ? `Locked in. First: ${next}` : 'Locked in.';
    case 'hidden':
      return `${text(note.name)} is hidden until ${until}. Nothing was closed.`;
    case 'desk':
      return `This desktop is yours until ${until}. Your other one is waiting.`;
    case 'left':
      return '5 minutes left.';
    case 'nudge':
      return next ? `Still on it? Next: ${next}` : 'Still on it?';
    default:
      return typeof note?.text === 'string' ? note.text : '';
  }
}

// The pill's note box: each note replaces the text at once and empties it 6 s later, unless
// another text took its place. deps: setTimeout, onText(text).
export function makeNoteBox({ setTimeout, onText }) {
  let text = '';
  return {
    show(next) {
      text = next;
      onText(text);
      setTimeout(() => {
        if (text === next) {
          text = '';
          onText(text);
        }
      }, 6000);
    },
    text: () => text,
  };
}

// Share of the session gone by, 0 to 1.
export function pillProgress(status, now) {
  const { started, deadline } = status ?? {};
  if (typeof started !== 'number' || typeof deadline !== 'number' || deadline <= started) return 0;
  return Math.min(1, Math.max(0, (now - started) / (deadline - started)));
}

export const HOLD_MS = 1600;

// A press that must be held for 1.6 s. deps: now, setInterval, clearInterval, onProgress(0..1),
// action. Leaving or releasing early forgets the press; a release after the full hold acts
// even when a busy page has not run the tick that would have.
export function makeHold({ now, setInterval, clearInterval, onProgress, action }) {
  let since = null;
  let timer = null;
  const stop = () => {
    since = null;
    if (timer !== null) clearInterval(timer);
    timer = null;
    onProgress(0);
  };
  const held = () => since !== null && now() - since >= HOLD_MS;
  return {
    press() {
      stop();
      since = now();
      timer = setInterval(() => {
        const progress = Math.min(1, (now() - since) / HOLD_MS);
        onProgress(progress);
        if (progress >= 1) {
          stop();
          action();
        }
      }, 50);
    },
    release() {
      const done = held();
      stop();
      if (done) action();
    },
    leave: stop,
  };
}

// The hit box the pill reports: the content's box grown by 8 on every side, in device pixels.
export function pillRect(box, ratio) {
  return [box.x - 8, box.y - 8, box.width + 16, box.height + 16].map((n) => n * ratio);
}

// The review's sentence on what the session locks: the first four sites by name, or, with none
// named, the sentence from its second part on.
export function lockedSentence(locked) {
  const rest = "every other page that isn't part of this, and games, launchers and chat apps. " +
    'Locked apps are hidden, never closed.';
  if (!locked.length) return rest[0].toUpperCase() + rest.slice(1);
  const names = locked.slice(0, 4).map((name) => name.replace(/^\/ /, ''));
  const more = locked.length > 4 ? ` and ${locked.length - 4} more sites` : '';
  return `${names.join(', ')}${more}, ${rest}`;
}

// The cover's three texts for a cover record {cover, state}.
export function coverTexts({ cover, state }, now) {
  const next = nextStep(state.plan);
  const goal = state.plan.goal ?? '';
  return {
    top: `Vantrel Focus · ${formatDuration((state.deadline ?? now) - now)} left`,
    heading: cover.kind === 'lock' ? `${cover.name} is locked for now` : "This page isn't part of your focus",
    sentence: `You set out to ${goal.charAt(0).toLowerCase()}${goal.slice(1)}${next ? `. Next up: ${next}.` : '.'}`,
  };
}
