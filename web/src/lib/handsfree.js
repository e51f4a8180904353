// The hands-free agent: takes complete spoken requests from its turn-taker, ends the mode on an
// end phrase, runs simple desktop requests locally with the `act` tool and the rest through the
// cloud voice agent, and keeps the job list that the tasks page shows.
import { SIGNED_OUT, SIGNED_OUT_TEXT } from './errors.js';
import { sendWithLink } from './cloud.js';
import { UNREACHABLE } from './session.js';
import { withinTime } from './timed.js';
import { describeSteps, missingText, parseLocalCommand } from './parser.js';
import { TurnTaker } from './turns.js';
import { encodeUtterance } from './wav.js';

export const AGENT = {
  maxJobs: 5,
  doneShownMs: 8000,
  answerShownMs: 60000,
  maxTrace: 14,
  maxMessages: 12,
  maxChars: 6000,
  draftHeadStartMs: 250,
  holdMs: 1200,
  // An answer stream that sends nothing for this long is given up.
  streamSilenceMs: 90000,
};

export const AGENT_TEXTS = {
  signedOut: SIGNED_OUT_TEXT,
  stopped: 'Stopped.',
  noAnswer: 'Velquor did not answer.',
  notFinished: 'Handsfree could not finish that.',
  notTranscribed: 'That could not be transcribed.',
  tryingAgain: 'Trying another way',
  unreachable: UNREACHABLE,
};

const END_PHRASES = new Set([
  'cancel', 'dismiss', 'end', 'exit', 'good bye', 'goodbye', 'never mind', 'nevermind', 'quit', 'stop',
  'stop it', 'stop listening', 'thanks', 'thanks that is all', "thanks that's all", 'thank you',
  'that is all', "that's all", 'thats all',
]);
const END_AFTER = /^(?:(?:all right|alright|and|okay|ok) )?(?:that'?s all|stop listening|thank you|thanks|goodbye|never ?mind|cancel|dismiss)$/;

const speechWords = (text) => String(text).toLowerCase().split(/[^a-z0-9' ]+|\s+/).filter(Boolean);

export function isEndPhrase(text) {
  const plain = String(text).toLowerCase().replace(/[^a-z0-9' ]+/g, ' ').replace(/\s+/g, ' ').trim();
  return END_PHRASES.has(plain) || END_AFTER.test(plain);
}

export function restates(previous, text) {
  const before = speechWords(previous);
  const now = speechWords(text);
  if (!before.length || now.length < before.length) return false;
  const head = Math.min(3, before.length);
  if (before.slice(0, head).every((w, i) => now[i] === w)) return true;
  return before.filter((w) => now.includes(w)).length >= 0.7 * before.length;
}

export function refersBack(text) {
  const t = String(text).trim().toLowerCase();
  if (/^(?:and\s+)?(?:then|after that|once (?:that|it)'?s? done)\b/.test(t)) return true;
  return /\b(?:it|its|them|those|that one|the results?)\b/.test(t) ||
    /\bthe (?:first|second|third|last|next|top) (?:one|result|link|tab|video|email|item)\b/.test(t);
}

export function soundsCorrected(text) {
  const t = String(text).toLowerCase();
  return /\b(?:wait|actually|no|nope|sorry|scratch|never|mean|meant|rather|instead|correction|wrong)\b/.test(t) ||
    /\bchange (?:that|it) to\b/.test(t) ||
    /\b([a-z0-9']+)\s+[a-z0-9']+[^,.;!?]{0,40}[,;]\s+\1\s+[a-z0-9']+/.test(t);
}

export function trimConversation(messages) {
  const clean = messages
    .filter((m) => (m.role === 'user' || m.role === 'assistant') && typeof m.content === 'string' && m.content.trim())
    .map((m) => ({ role: m.role, content: m.content.trim().slice(0, AGENT.maxChars) }));
  const kept = [];
  let total = 0;
  for (let i = clean.length - 1; i >= 0 && kept.length < AGENT.maxMessages; i--) {
    const length = clean[i].content.length;
    if (kept.length && total + length > AGENT.maxChars) break;
    total += length;
    kept.unshift(clean[i]);
  }
  return kept;
}

export function toolLabel(tool) {
  const name = String(tool ?? '').replace(/^(?:desktop|yourBrowser|ziduviz)(?:Browser)?/, '');
  const spaced = name.replace(/([a-z])([A-Z])/g, '$1 $2').toLowerCase();
  return spaced ? spaced[0].toUpperCase() + spaced.slice(1) : '';
}

export function inputHint(input) {
  const match = /"(?:url|text|keys|command|find|query|value|element|ref)"\s*:\s*"?([^",}]{1,60})/.exec(String(input ?? ''));
  return match ? match[1].trim() : '';
}

// The longest service text a task shows; a longer one is no note for the person.
const SENTENCE_MAX = 200;

// A text written for the person: a capital first letter and a full stop (or ? !) at the end.
const isSentence = (text) =>
  typeof text === 'string' && text.trim().length <= SENTENCE_MAX && /^[A-Z].*[.?!]$/s.test(text.trim());

// What the person is told when the hands-free service answers with a failure status.
export function refusedText(status) {
  if (status >= 500) return `Velquor could not carry out that request (it answered ${status}). Try again.`;
  return `Velquor did not take that request (it answered ${status}).`;
}

export function failureText(failure) {
  if (failure === SIGNED_OUT) return AGENT_TEXTS.signedOut;
  if (failure?.name === 'AbortError') return AGENT_TEXTS.stopped;
  if (failure?.name === 'TimeoutError') return AGENT_TEXTS.noAnswer;
  if (failure instanceof Error) return String(failure.message).slice(0, 160);
  return AGENT_TEXTS.noAnswer;
}

const TASK_STATES = new Set(['waiting', 'working', 'done', 'failed']);
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function aborted() {
  const error = new Error(AGENT_TEXTS.stopped);
  error.name = 'AbortError';
  return error;
}

// callbacks: say(text), end(), working(bool), publish(jobs).
// deps: invoke, cloudLink() → {origin, headers()}, fetch, setTimeout, clearTimeout, now();
// FormData and Blob default to the platform's.
export class HandsfreeAgent {
  constructor(callbacks, deps) {
    this.callbacks = callbacks;
    this.deps = { FormData: globalThis.FormData, Blob: globalThis.Blob, ...deps };
    this.running = [];
    this.jobs = [];
    this.count = 0;
    this.dead = false;
    this.device = '';
    this.link = null;
    this.ready = Promise.resolve();
    this.memory = undefined;
    this.messages = [];
    this.ears = new AbortController();
    this.turns = null;
    this.rate = 0;
    // The signed-out note was given for the open utterance.
    this.toldSignedOut = false;
  }

  start(rate) {
    this.dead = false;
    this.rate = rate;
    this.ears = new AbortController();
    const { setTimeout, clearTimeout, now } = this.deps;
    this.turns = new TurnTaker({
      transcribe: (samples) => this.#transcribe(samples),
      send: (text) => this.#said(text),
      timers: { setTimeout, clearTimeout },
      now,
      holdMs: AGENT.holdMs,
    });
    this.ready = this.#prepare();
    this.ready.then(() => this.#warm()).catch(() => {});
  }

  // One frame of the gate's audio, and one gate event.
  frame(samples) {
    this.turns?.sound(samples);
  }

  gate(event) {
    if (event === 'open') this.toldSignedOut = false;
    this.turns?.gate(event);
  }

  stop() {
    this.#publish([]);
    this.dead = true;
    this.turns?.stop();
    this.ears.abort();
    for (const request of this.running) request.stop.abort();
  }

  async #prepare() {
    try {
      const [link, status] = await Promise.all([this.deps.cloudLink(), this.deps.invoke('ziduviz')]);
      this.link = link;
      this.device = typeof status?.device === 'string' ? status.device : '';
    } catch {
      this.link = null;
    }
  }

  async #warm() {
    if (this.dead) return;
    if (!this.link) {
      this.callbacks.say(AGENT_TEXTS.signedOut);
      return;
    }
    try {
      const body = { device: this.device };
      if (this.memory !== undefined) body.memory = this.memory;
      body.warm = true;
      const text = await this.#post(body, this.ears.signal, (response) => response.text());
      const lines = text.split('\n').filter((line) => line.trim());
      const answer = JSON.parse(lines[lines.length - 1]);
      if (this.memory === undefined && answer?.memory !== undefined) this.memory = answer.memory;
      if (typeof answer?.hint === 'string' && answer.hint && !this.dead) this.callbacks.say(answer.hint);
    } catch (failure) {
      // The warm-up only prepares the service, but signed out nothing will work: say so.
      if (failure === SIGNED_OUT && !this.dead) this.callbacks.say(AGENT_TEXTS.signedOut);
    }
  }

  // `read(response)` runs within the request's time limit; the answer stream of a request is read
  // after it, with its own limit.
  #post(body, signal, read = (response) => response) {
    return sendWithLink(this.link, this.deps, `${this.link.origin}/api/handsfree`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
      signal,
    }, read);
  }

  // The text; a failure carries `ownWords` when the service answered with a reason of its own.
  #ask(stage, audio, headers) {
    const { FormData, Blob } = this.deps;
    const form = new FormData();
    form.append('stage', stage);
    form.append('language', 'en');
    form.append('audio', new Blob([audio], { type: 'audio/wav' }), 'recording.wav');
    const init = { method: 'POST', body: form, signal: this.ears.signal };
    return sendWithLink(this.link, this.deps, `${this.link.origin}/api/dictation`, init, async (response) => {
      const answer = await response.json().catch(() => null);
      if (!response.ok) {
        const reason = typeof answer?.error === 'string' && answer.error ? answer.error : '';
        throw Object.assign(new Error(reason || AGENT_TEXTS.notTranscribed), { ownWords: !!reason });
      }
      return typeof answer?.text === 'string' ? answer.text.trim() : '';
    }, { headers });
  }

  // The segment and draft transcriptions of the same audio, raced. Without a token nothing is
  // sent, and the person hears why once per utterance instead of talking to silence.
  async #transcribe(samples) {
    await this.ready;
    if (!this.link || this.dead) return '';
    let headers;
    try {
      headers = await this.link.headers();
    } catch (failure) {
      if (failure === SIGNED_OUT && !this.dead && !this.toldSignedOut) {
        this.toldSignedOut = true;
        this.callbacks.say(AGENT_TEXTS.signedOut);
      }
      // A token that could not be had (the cloud out of reach): said, not silence.
      if (failure !== SIGNED_OUT && !this.dead) this.callbacks.say(AGENT_TEXTS.unreachable);
      return '';
    }
    const audio = encodeUtterance({ samples, sampleRate: this.rate });
    const segment = this.#ask('segment', audio, headers);
    const draft = this.#ask('draft', audio, headers);
    segment.catch(() => {});
    draft.catch(() => {});
    const headStart = (text) => new Promise((resolve) => {
      this.deps.setTimeout(() => resolve(text), AGENT.draftHeadStartMs);
    });
    try {
      return await Promise.race([segment, draft.then((text) => (text ? headStart(text) : segment), () => segment)]);
    } catch (failure) {
      return draft.catch(() => {
        // Neither came back, and not for a reason of the service's own: say so, not silence.
        if (!failure?.ownWords && failure?.name !== 'AbortError' && !this.dead) {
          this.callbacks.say(failure === SIGNED_OUT ? AGENT_TEXTS.signedOut : AGENT_TEXTS.unreachable);
        }
        return '';
      });
    }
  }

  #said(text) {
    if (this.dead) return;
    if (isEndPhrase(text)) this.callbacks.end();
    else this.#launch(text);
  }

  #launch(text) {
    const previous = this.running[this.running.length - 1];
    let replaced = false;
    if (previous && restates(previous.text, text)) {
      previous.stop.abort();
      replaced = true;
      this.jobs = this.jobs.filter((job) => job !== previous.job);
      this.messages = this.messages.filter((m) => !(m.role === 'user' && m.content === previous.text));
    }
    const before = previous && !replaced && refersBack(text) ? previous.done : null;
    const job = { id: ++this.count, said: text, state: 'working', tasks: [] };
    this.jobs.push(job);
    this.jobs = this.jobs.slice(-AGENT.maxJobs);
    this.#publish();
    const stop = new AbortController();
    const request = { job, stop, text, done: null };
    request.done = (async () => {
      if (before) await before.catch(() => {});
      await this.#run(text, job, stop.signal);
    })();
    this.running.push(request);
    this.callbacks.working(true);
    request.done
      .then(() => this.#settle(job, 'done'), (failure) => {
        this.#settle(job, 'failed');
        if (!this.dead && !stop.signal.aborted) this.callbacks.say(failureText(failure));
      })
      .finally(() => {
        this.running = this.running.filter((r) => r !== request);
        if (!this.running.length) this.callbacks.working(false);
      });
  }

  #settle(job, state) {
    job.state = state === 'done' && job.tasks.some((t) => t.state === 'failed') ? 'failed' : state;
    for (const task of job.tasks) if (task.state === 'waiting' || task.state === 'working') task.state = state;
    this.#publish();
    this.deps.setTimeout(() => {
      this.jobs = this.jobs.filter((j) => j !== job);
      this.#publish();
    }, job.answer ? AGENT.answerShownMs : AGENT.doneShownMs);
  }

  #publish(jobs = this.jobs) {
    if (!this.dead) this.callbacks.publish(structuredClone(jobs));
  }

  #remember(role, content) {
    this.messages = trimConversation([...this.messages, { role, content }]);
  }

  async #windows() {
    try {
      const result = await this.deps.invoke('pc_call', { args: {}, command: 'windows' });
      const list = Array.isArray(result) ? result : result?.windows;
      return Array.isArray(list) ? list : null;
    } catch {
      return null;
    }
  }

  async #run(text, job, signal) {
    await this.ready;
    // A request replaced while it waited keeps nothing: its text must not enter the conversation.
    if (signal.aborted) throw aborted();
    const before = this.messages.filter((m) => m.role === 'user').pop()?.content;
    this.#remember('user', text);
    const windows = await this.#windows();
    const pc = isObject(this.memory) && isObject(this.memory.pc) ? this.memory.pc : null;
    let local = null;
    if (windows && Array.isArray(pc?.apps) && !soundsCorrected(text)) {
      local = parseLocalCommand(text, { apps: pc.apps, home: pc.home, windows }, before);
    }
    let act = null;
    // A replaced or stopped request must not act on the desktop any more.
    if (signal.aborted) throw aborted();
    if (local?.steps?.length) {
      act = await this.deps.invoke('pc_call', { args: { steps: local.steps }, command: 'act' }).catch(() => null);
      if (!isObject(act)) act = null;
    }
    if (signal.aborted) throw aborted();
    if (local?.missing !== undefined || act?.ok === true) {
      const outcome = local.missing !== undefined ? missingText(local) : describeSteps(local.steps, act);
      job.tasks = [{ do: outcome, id: 't1', state: local.missing !== undefined ? 'failed' : 'done', trace: [] }];
      this.#remember('assistant', outcome);
      this.callbacks.say(outcome);
      return;
    }
    if (!this.link) throw SIGNED_OUT;
    const body = { device: this.device };
    if (this.memory !== undefined) body.memory = this.memory;
    body.messages = this.messages;
    if (local?.steps?.length && act) {
      body.tried = { error: typeof act.error === 'string' ? act.error : '', steps: local.steps };
    }
    if (windows) body.windows = windows;
    // A failure answer is read within the request's time limit; a good one streams after it.
    const { response, status, reason } = await this.#post(body, signal, async (answer) => {
      if (answer.ok && answer.body) return { response: answer };
      return { status: answer.status, reason: await answer.json().catch(() => null) };
    });
    if (!response) {
      // Refused: listed as a failed task, in the service's words when they are a sentence for
      // the person, else in ours (a server's "not found" tells nobody what to do).
      this.messages = this.messages.filter((m) => !(m.role === 'user' && m.content === text));
      const refusal = isSentence(reason?.error) ? reason.error : refusedText(status);
      job.tasks = [{ do: refusal, id: 't1', state: 'failed', trace: [] }];
      throw new Error(refusal);
    }
    const reply = await this.#stream(response.body, job, signal);
    this.#remember('assistant', reply);
  }

  // Applies each complete NDJSON line of the answer to the job; answers the reply text.
  async #stream(body, job, signal) {
    const reader = body.getReader();
    // The request's own signal no longer reaches the body once its head is in: a stop or a
    // restatement cancels the reading here.
    const cancel = () => reader.cancel().catch(() => {});
    signal.addEventListener('abort', cancel, { once: true });
    try {
      return await this.#read(reader, job, signal);
    } finally {
      signal.removeEventListener('abort', cancel);
    }
  }

  async #read(reader, job, signal) {
    const decoder = new TextDecoder();
    let buffer = '';
    let reply = '';
    for (;;) {
      let chunk;
      try {
        chunk = await withinTime(this.deps, AGENT.streamSilenceMs, () => reader.read());
      } catch (failure) {
        if (failure?.name !== 'TimeoutError') throw failure;
        reader.cancel().catch(() => {});
        throw new Error(AGENT_TEXTS.noAnswer);
      }
      if (signal.aborted) throw aborted();
      const { done, value } = chunk;
      if (done) break;
      const text = decoder.decode(value, { stream: true });
      // A chunk without a line end only extends the open line: no re-split of the whole buffer.
      if (!text.includes('\n')) {
        buffer += text;
        continue;
      }
      const lines = (buffer + text).split('\n');
      buffer = lines.pop();
      for (const line of lines) {
        let event;
        try {
          event = JSON.parse(line);
        } catch {
          continue;
        }
        if (!isObject(event)) continue;
        if (event.type === 'error') {
          reader.cancel().catch(() => {});
          throw new Error(typeof event.error === 'string' && event.error ? event.error : AGENT_TEXTS.notFinished);
        }
        if (event.type === 'reply') {
          reply = typeof event.reply === 'string' ? event.reply : '';
          if (reply && !signal.aborted) this.callbacks.say(reply);
          if (event.show === true && reply) job.answer = reply;
          this.memory = event.memory;
          const chat = isObject(this.memory) ? this.memory.chat : undefined;
          if (typeof chat === 'string' && chat) job.chat = chat;
          else delete job.chat;
        } else {
          this.#apply(event, job);
        }
        this.#publish();
      }
    }
    return reply;
  }

  #apply(event, job) {
    const task = typeof event.id === 'string' ? job.tasks.find((t) => t.id === event.id) : undefined;
    const addTrace = (line) => {
      task.trace.push(line);
      if (task.trace.length > AGENT.maxTrace) task.trace.splice(0, task.trace.length - AGENT.maxTrace);
    };
    switch (event.type) {
      case 'heard':
        if (typeof event.text === 'string' && event.text) job.said = event.text;
        break;
      case 'plan':
        if (!Array.isArray(event.tasks)) break;
        job.tasks = event.tasks.filter(isObject).map((t) => ({
          do: typeof t.do === 'string' ? t.do : '', id: typeof t.id === 'string' ? t.id : '', state: 'waiting', trace: [],
        }));
        break;
      case 'task':
        if (!task || !TASK_STATES.has(event.state)) break;
        task.state = event.state;
        if (typeof event.said === 'string' && event.said.trim()) task.do = event.said.trim();
        break;
      case 'act': {
        if (!Array.isArray(event.steps) || !isObject(event.result)) break;
        const ok = event.result.ok === true;
        job.tasks = [{
          do: ok ? describeSteps(event.steps, event.result) : AGENT_TEXTS.tryingAgain,
          id: 't1', state: ok ? 'done' : 'working', trace: [],
        }];
        break;
      }
      case 'step':
        if (!task) break;
        addTrace({ ok: event.ok !== false, text: [toolLabel(event.tool), inputHint(event.input)].filter(Boolean).join(' · ') });
        break;
      case 'thought':
        if (task && typeof event.text === 'string') addTrace({ ok: true, text: event.text });
        break;
      default:
        break;
    }
  }
}
