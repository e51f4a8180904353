// Cuts the microphone stream into utterances at natural pauses, 20 ms frame by frame.

export const CUTTER_OPTIONS = Object.freeze({
  frameMs: 20,
  maxMs: 12000,
  minMs: 4000,
  eagerMs: 8000,
  eagerPauseMs: 200,
  edgeMs: 300,
  minSpeechMs: 300,
  loudMs: 1500,
  pauseMs: 450,
  searchMs: 3000,
  speechLevel: 0.008,
  windowMs: 2000,
  windowPauseMs: 300,
});

// Root mean square of the samples; 0 for none.
export function rms(samples) {
  if (!samples.length) return 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
  return Math.sqrt(sum / samples.length);
}

export const hasSpeech = (u) => !!u && u.speechMs >= CUTTER_OPTIONS.minSpeechMs;
export const hasSpeechOrLoud = (u) => !!u && (u.speechMs >= CUTTER_OPTIONS.minSpeechMs || u.loudMs >= CUTTER_OPTIONS.loudMs);

// One per session. `measure` gives a frame's level (the speech detector, or plain RMS); it sees
// every frame exactly once, in order.
export class UtteranceCutter {
  constructor(sampleRate, measure = rms, options = CUTTER_OPTIONS) {
    this.sampleRate = sampleRate;
    this.options = options;
    this.measure = measure;
    this.frameSize = Math.max(1, Math.round((sampleRate * options.frameMs) / 1000));
    this.maxFrames = Math.ceil(options.maxMs / options.frameMs);
    this.buffer = new Float32Array(this.frameSize * (this.maxFrames + 2));
    this.length = 0;
    this.levels = [];
    this.plain = [];
    this.loud = 0;
    this.quiet = 0; // trailing frames under the speech level: the current pause
    this.cuts = 0;
  }

  // Takes samples in; answers the utterances cut, in order.
  push(samples) {
    const cut = [];
    const input = samples instanceof Float32Array ? samples : Float32Array.from(samples);
    let offset = 0;
    while (offset < input.length) {
      const n = Math.min(this.buffer.length - this.length, input.length - offset);
      if (n === 0) break; // cannot happen: a cut is certain at maxFrames
      this.buffer.set(input.subarray(offset, offset + n), this.length);
      this.length += n;
      offset += n;
      while ((this.levels.length + 1) * this.frameSize <= this.length) {
        const start = this.levels.length * this.frameSize;
        this.#measureFrame(this.buffer.subarray(start, start + this.frameSize));
        const frames = this.#cutPoint();
        if (frames > 0) cut.push(this.#take(frames));
      }
    }
    return cut;
  }

  // Everything still buffered as one last utterance (a short trailing frame counts as a frame);
  // null when nothing is buffered.
  flush() {
    if (this.length === 0) return null;
    const measured = this.levels.length * this.frameSize;
    if (this.length > measured) this.#measureFrame(this.buffer.subarray(measured, this.length));
    return this.#take(this.levels.length, this.length);
  }

  // Milliseconds of speech in the frames from the one holding sample p on.
  speechMsFrom(p) {
    const { speechLevel, frameMs } = this.options;
    let frames = 0;
    for (let i = Math.floor(p / this.frameSize); i < this.levels.length; i++) if (this.levels[i] >= speechLevel) frames++;
    return frames * frameMs;
  }

  // The audio after the last cut, from sample p on.
  openAudio(p = 0) {
    return {
      samples: this.buffer.slice(p, this.length),
      sampleRate: this.sampleRate,
      speechMs: this.speechMsFrom(p),
      pauseMs: this.quiet * this.options.frameMs,
    };
  }

  #measureFrame(frame) {
    const level = this.measure(frame);
    const { speechLevel } = this.options;
    this.plain.push(rms(frame) >= speechLevel);
    this.levels.push(level);
    if (level >= speechLevel) {
      this.loud++;
      this.quiet = 0;
    } else {
      this.quiet++;
    }
  }

  // Frames to cut off the front now; 0 for no cut.
  #cutPoint() {
    const { frameMs, minMs, pauseMs, eagerMs, eagerPauseMs, searchMs } = this.options;
    const frames = this.levels.length;
    const pause = this.quiet * frameMs;
    if ((this.loud * frameMs >= minMs && pause >= pauseMs) || (frames * frameMs >= eagerMs && pause >= eagerPauseMs)) {
      return frames - Math.floor(this.quiet / 2);
    }
    if (frames < this.maxFrames) return 0;
    const level = (i) => (i < frames ? this.levels[i] : 1);
    let best = -1;
    let bestScore = Infinity;
    for (let i = Math.max(2, frames - Math.ceil(searchMs / frameMs)); i < frames; i++) {
      const score = level(i - 2) + level(i - 1) + level(i) + level(i + 1) + level(i + 2);
      if (score <= bestScore) {
        bestScore = score;
        best = i;
      }
    }
    return best + 1;
  }

  #take(frames, samples = frames * this.frameSize) {
    const { speechLevel, frameMs } = this.options;
    let speech = 0;
    let loud = 0;
    for (let i = 0; i < frames; i++) {
      if (this.levels[i] >= speechLevel) speech++;
      if (this.plain[i]) loud++;
    }
    const utterance = {
      samples: this.buffer.slice(0, samples),
      sampleRate: this.sampleRate,
      speechMs: speech * frameMs,
      loudMs: loud * frameMs,
    };
    this.buffer.copyWithin(0, samples, this.length);
    this.length -= samples;
    this.levels.splice(0, frames);
    this.plain.splice(0, frames);
    this.loud = 0;
    this.quiet = 0;
    for (const level of this.levels) {
      if (level >= speechLevel) {
        this.loud++;
        this.quiet = 0;
      } else {
        this.quiet++;
      }
    }
    this.cuts++;
    return utterance;
  }
}
