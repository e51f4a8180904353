// The hands-free agent as the bar page drives it. This build does not listen hands-free yet:
// the agent takes its calls and does nothing.

// callbacks: say(text), end(), working(bool), publish(jobs).
export class HandsfreeAgent {
  constructor(callbacks) {
    this.callbacks = callbacks;
    this.rate = 0;
  }

  // Hands-free listening began at the microphone's rate.
  start(rate) {
    this.rate = rate;
  }

  // Stops its work and forgets its jobs.
  stop() {}

  // One frame of the speech gate's audio.
  frame() {}

  // A speech-gate event: "open", "pause", "resume", "seal" or "drop".
  gate() {}
}
