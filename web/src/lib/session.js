// One dictation's audio turned into text while it is spoken: utterances cut at pauses are sent as
// segments at once, drafts of the open utterance are asked for now and then, and on finish the
// service is asked for the final text built from those texts (no audio).
import { CUTTER_OPTIONS, UtteranceCutter, hasSpeech, hasSpeechOrLoud, rms } from './cutter.js';
import { encodeUtterance, wavMs } from './wav.js';
import { stitchParts } from './stitch.js';
import { sendWithLink } from './cloud.js';
import { CLOUD_WAIT_MS } from './timed.js';

export const LANGUAGE = 'en';
export const SEGMENT_WAIT_MS = 3000;
// The final request and its answer; a service silent that long is taken as unreachable.
export const FINAL_WAIT_MS = 30000;
const DRAFT_GAP_MS = 300;
const DRAFT_GAP_SHOWN_MS = 600;
const DRAFT_MIN_MS = 500;
const NO_TRANSCRIPT = 'Could not transcribe that recording.';
export const UNREACHABLE = 'Could not reach the transcription service.';

// The service answered every utterance with a failure status.
export function refusedTranscription(status) {
  if (status === 401 || status === 403) return `The transcription service refused this sign-in (it answered ${status}).`;
  if (status >= 500) return `The transcription service failed on the recording (it answered ${status}). Try again.`;
  return `The transcription service refused the recording (it answered ${status}).`;
}

// A failure status of the final request; the message is the service's own text.
export class TranscriptionError extends Error {
  constructor(message) {
    super(message);
    this.name = 'TranscriptionError';
  }
}

// deps: fetch, now() in ms, setTimeout, clearTimeout, randomUUID(); FormData and Blob default to
// the platform's.
export class DictationSession {
  #deps;
  #link;
  #onChange;
  #abort = new AbortController();

  constructor({ sampleRate, measure, link, onChange = () => {}, deps }) {
    this.#deps = { FormData: globalThis.FormData, Blob: globalThis.Blob, ...deps };
    this.#link = link;
    this.#onChange = onChange;
    this.sampleRate = sampleRate;
    this.id = this.#deps.randomUUID();
    this.live = { slots: [], openDraft: '' };
    this.segmenter = new UtteranceCutter(sampleRate, measure ?? rms);
    this.startedAt = this.#deps.now();
    this.stats = { draftAudioMs: 0, drafts: 0, firstTextMs: 0, segmentAudioMs: 0, segments: 0, spokenMs: 0 };
    this.level = 0;
    this.done = false;
    this.stopped = false;
    this.finals = [];
    this.drafting = false;
    this.answered = -1;
    this.windowIndex = -1;
    this.windowFrom = 0;
    this.windows = [''];
    this.draftedIndex = -1;
    this.draftedWindow = 0;
    this.draftedSpeechMs = 0;
    this.lastDraftAt = 0;
    this.asked = false;
    // Segments that got a text back (an empty one included).
    this.answeredParts = 0;
    // The status of the last segment the service answered with a failure; null while none.
    this.refusedStatus = null;
  }

  push(frame) {
    if (this.done) return;
    this.level = rms(frame);
    for (const utterance of this.segmenter.push(frame)) this.#close(utterance);
    this.#tryDraft();
  }

  cancel() {
    this.done = true;
    this.stopped = true;
    this.level = 0;
    this.#abort.abort();
  }

  get heardSpeech() {
    const { slots, openDraft } = this.live;
    return this.asked || !!openDraft || slots.some((s) => s.draft || s.final)
      || this.segmenter.speechMsFrom(0) >= CUTTER_OPTIONS.minSpeechMs;
  }

  // The final text; null when nothing was heard or the session was cancelled.
  async finish() {
    this.stopped = true;
    this.level = 0;
    if (!this.done) {
      const last = this.segmenter.flush();
      if (last) this.#close(last);
    }
    await this.#settled();
    const best = [];
    for (const slot of this.live.slots) {
      const text = slot.final || slot.draft;
      if (text) best.push(text);
    }
    if (this.done) return null;
    // Utterances were sent and not one came back: the service was not reached, or it refused them.
    if (!best.length && this.finals.length && !this.answeredParts) {
      if (this.refusedStatus !== null) throw new TranscriptionError(refusedTranscription(this.refusedStatus));
      throw new Error(UNREACHABLE);
    }
    if (!best.length) return null;
    this.stats.spokenMs = Math.round(this.#deps.now() - this.startedAt);
    try {
      return await this.#bounded(this.#final(best), FINAL_WAIT_MS);
    } catch (failure) {
      if (this.done) return null;
      throw failure;
    }
  }

  #final(best) {
    return this.#send({ stage: 'final', heard: best, stats: this.stats, part: -1 }, async (response) => {
      if (!response.ok) {
        let message = '';
        try {
          const body = await response.json();
          if (typeof body?.error === 'string') message = body.error;
        } catch {
          // Not JSON: the general sentence.
        }
        throw new TranscriptionError(message || NO_TRANSCRIPT);
      }
      return textOf(await response.json());
    }, FINAL_WAIT_MS);
  }

  // The work's outcome, or a rejection once `ms` have passed (the requests then aborted).
  #bounded(work, ms) {
    const { setTimeout, clearTimeout } = this.#deps;
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => {
        this.#abort.abort();
        reject(new Error('The transcription service did not answer in time.'));
      }, ms);
    });
    work.catch(() => {});
    return Promise.race([work, late]).finally(() => clearTimeout(timer));
  }

  // Every segment request settled, or the wait ran out.
  #settled() {
    const { setTimeout, clearTimeout } = this.#deps;
    let timer;
    const timeout = new Promise((resolve) => { timer = setTimeout(resolve, SEGMENT_WAIT_MS); });
    return Promise.race([Promise.allSettled(this.finals), timeout]).finally(() => clearTimeout(timer));
  }

  #close(utterance) {
    const index = this.live.slots.length;
    this.live.slots.push({ draft: this.live.openDraft, final: null });
    this.live.openDraft = '';
    if (hasSpeechOrLoud(utterance)) {
      this.asked = true;
      this.finals.push(this.#segment(index, utterance));
    } else {
      this.live.slots[index].final = '';
    }
  }

  async #segment(index, utterance) {
    const slot = this.live.slots[index];
    const doubt = !hasSpeech(utterance) || (this.answered === index && !slot.draft);
    const audio = encodeUtterance(utterance);
    for (let attempt = 0; attempt < 2 && !this.done; attempt++) {
      this.stats.segments++;
      this.stats.segmentAudioMs += wavMs(audio.length);
      try {
        const text = await this.#send({ stage: 'segment', audio, doubt, part: index }, async (response) => {
          if (response.ok) return textOf(await response.json());
          this.refusedStatus = response.status;
          return null;
        });
        if (text === null) continue;
        slot.final = text.trim();
        this.answeredParts++;
        this.#onChange();
        return;
      } catch {
        // Sent once more; an abort ends the loop through `done`.
      }
    }
  }

  #tryDraft() {
    if (this.stopped || this.drafting) return;
    const now = this.#deps.now();
    if (now - this.lastDraftAt < (this.live.openDraft ? DRAFT_GAP_SHOWN_MS : DRAFT_GAP_MS)) return;
    const cuts = this.segmenter.cuts;
    if (cuts !== this.windowIndex) {
      this.windowIndex = cuts;
      this.windowFrom = 0;
      this.windows = [''];
    }
    const open = this.segmenter.openAudio(this.windowFrom);
    const windows = this.windows;
    const w = windows.length - 1;
    if (open.speechMs >= CUTTER_OPTIONS.windowMs && open.pauseMs >= CUTTER_OPTIONS.windowPauseMs) {
      this.windowFrom += open.samples.length - Math.round((open.pauseMs * this.sampleRate) / 2000);
      windows.push('');
    }
    if ((open.samples.length * 1000) / this.sampleRate < DRAFT_MIN_MS || !hasSpeech(open)) return;
    if (cuts === this.draftedIndex && w === this.draftedWindow && open.speechMs === this.draftedSpeechMs) return;

    this.drafting = true;
    this.lastDraftAt = now;
    this.draftedIndex = cuts;
    this.draftedWindow = w;
    this.draftedSpeechMs = open.speechMs;
    const audio = encodeUtterance(open);
    this.stats.drafts++;
    this.stats.draftAudioMs += wavMs(audio.length);
    const heard = windows.slice(0, w).filter((t) => t);
    this.#send({ stage: 'draft', audio, heard }, async (response) => (response.ok ? response.json() : undefined))
      .then((answer) => {
        if (answer === undefined || this.done) return;
        // The utterance the draft was sent for, even when a cut came while it was in flight.
        this.answered = cuts;
        const text = textOf(answer).trim();
        const hasRaw = typeof answer?.raw === 'string';
        windows[w] = hasRaw ? answer.raw.trim() : text;
        const draft = hasRaw ? text : stitchParts(windows);
        if (cuts === this.segmenter.cuts) {
          this.live.openDraft = draft;
        } else {
          const slot = this.live.slots[cuts];
          if (slot && slot.final === null) slot.draft = draft;
        }
        this.#onChange();
      })
      .catch(() => {})
      .finally(() => { this.drafting = false; });
  }

  // One request to the transcription endpoint, answering `read(response)`; both within `ms`.
  #send({ stage, audio, heard, stats, doubt, part }, read, ms = CLOUD_WAIT_MS) {
    const { FormData, Blob } = this.#deps;
    const form = new FormData();
    form.append('stage', stage);
    form.append('language', LANGUAGE);
    if (audio) form.append('audio', new Blob([audio], { type: 'audio/wav' }), 'recording.wav');
    if (heard?.length) form.append('heard', JSON.stringify(heard));
    if (stats) form.append('stats', JSON.stringify(stats));
    if (doubt) form.append('doubt', '1');
    if (part !== undefined) {
      form.append('dictation', this.id);
      form.append('part', String(part));
    }
    return sendWithLink(this.#link, this.#deps, `${this.#link.origin}/api/dictation`, {
      method: 'POST', body: form, signal: this.#abort.signal,
    }, read, { ms });
  }
}

function textOf(answer) {
  return typeof answer?.text === 'string' ? answer.text : '';
}
