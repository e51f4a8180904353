// Hands-free turn-taking: decides from the speech gate's events and the transcripts of an
// utterance's parts when what the user said is a complete request.

export const HOLD_MS = 1200;
const JOIN_MS = 4000;

const CONTINUATION = /^(?:in|on|using|with|inside|into|onto|to|from|for|at|of|by|that|which|except|but|only|before|after|instead|without|under|over)\b/i;
const OPEN_ENDING = /(?:^|[^a-z0-9'])(?:and|then|or|but|so|to|the|a|an|my|your|this|that|in|on|of|with|for|at|from|into|onto|open|go|type|write|press|switch|um|uh|like|because|also|plus)$/i;
const SHORT_PLACE = /^(?:in|on|using|with|inside)(?:\s+\S+){1,3}$/i;
const DESTRUCTIVE = /\b(?:delete|remove|erase|empty|trash|clear|wipe|send|reply|forward|post|publish|submit|archive|unsubscribe|uninstall|cancel|pay|buy|order|purchase|book|transfer|sign out|log out|close all)\b/i;

export function soundsUnfinished(text) {
  const raw = String(text ?? '');
  if (raw.endsWith('...') || raw.endsWith('\u2026')) return true;
  const t = raw.trim().replace(/[.!?"\u201d\u201c]+$/, '').trim();
  return !t || t.endsWith(',') || OPEN_ENDING.test(t) || SHORT_PLACE.test(t);
}

export function isDestructive(text) {
  return DESTRUCTIVE.test(String(text ?? ''));
}

function join(frames, from, to) {
  const out = new Float32Array(Math.max(0, to - from));
  let at = 0;
  for (const frame of frames) {
    const start = Math.max(from - at, 0);
    const end = Math.min(to - at, frame.length);
    if (end > start) out.set(frame.subarray(start, end), at + start - from);
    at += frame.length;
    if (at >= to) break;
  }
  return out;
}

// transcribe(samples) → promise of text; send(text) is given each request.
// timers: setTimeout, clearTimeout; now() in ms.
export class TurnTaker {
  constructor({ transcribe, send, timers, now, holdMs = HOLD_MS }) {
    this.transcribe = transcribe;
    this.send = send;
    this.timers = timers;
    this.now = now;
    this.holdMs = holdMs;
    this.open = null;
    this.line = Promise.resolve();
    this.waiting = 0;
    this.held = '';
    this.last = null;
    this.timer = null;
    this.dead = false;
  }

  sound(frame) {
    if (this.dead || !this.open) return;
    this.open.frames.push(frame);
    this.open.length += frame.length;
  }

  gate(event) {
    if (this.dead) return;
    if (event === 'open') {
      this.open = { frames: [], length: 0, from: 0, spoke: 0, early: null };
      return;
    }
    const u = this.open;
    if (!u) return;
    if (event === 'resume') {
      u.spoke = u.length;
    } else if (event === 'pause') {
      const early = this.#part(u, u.from, u.length);
      u.early = early;
      this.#queue(async () => {
        if (u.from >= early.end) return;
        const text = await this.#text(u, early);
        if (!text) return;
        // A destructive text waits for the seal even when the seal came while it was transcribed;
        // the seal's own part then holds the whole utterance.
        if (isDestructive(this.#composed(text)) || (soundsUnfinished(text) && this.open === u)) return;
        u.from = early.end;
        this.#settle(text);
      });
    } else if (event === 'drop') {
      this.open = null;
      this.#arm();
    } else {
      this.open = null;
      const part = u.early && u.spoke < u.early.end ? u.early : this.#part(u, u.from, u.length);
      this.#queue(async () => {
        if (u.from >= part.end || u.spoke < u.from) return;
        const text = await this.#text(u, part);
        u.from = part.end;
        this.#settle(text);
      });
    }
  }

  stop() {
    this.dead = true;
    this.open = null;
    this.held = '';
    this.#disarm();
  }

  // A transcription of samples [start, end), started now.
  #part(u, start, end) {
    const text = end > start ? Promise.resolve().then(() => this.transcribe(join(u.frames, start, end))) : Promise.resolve('');
    text.catch(() => {});
    return { start, end, text };
  }

  async #text(u, part) {
    try {
      const text = u.from === part.start ? await part.text : await this.transcribe(join(u.frames, u.from, part.end));
      return typeof text === 'string' ? text.trim() : '';
    } catch {
      return '';
    }
  }

  #queue(task) {
    this.waiting += 1;
    this.line = this.line.then(task).catch(() => {}).then(() => {
      this.waiting -= 1;
      this.#arm();
    });
  }

  // The request that settling `text` now would make: joined to the held text, and behind the
  // last request when it continues that one.
  #composed(text) {
    const result = [this.held, text].filter(Boolean).join(' ').trim();
    if (result && CONTINUATION.test(result) && this.last && this.now() - this.last.at < JOIN_MS) {
      return `${this.last.text.replace(/[.!?]+$/, '')} ${result}`;
    }
    return result;
  }

  #settle(text) {
    if (this.dead) return;
    this.#disarm();
    const result = this.#composed(text);
    this.held = '';
    if (!result) return;
    if (soundsUnfinished(result)) {
      this.held = result;
      this.#arm();
      return;
    }
    this.#request(result);
  }

  #request(text) {
    this.last = { at: this.now(), text };
    this.send(text);
  }

  #arm() {
    if (!this.held || this.dead) return;
    this.#disarm();
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      if (this.open || this.waiting > 0 || this.dead || !this.held) return;
      const text = this.held;
      this.held = '';
      this.#request(text);
    }, this.holdMs);
  }

  #disarm() {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}
