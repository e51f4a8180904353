// Test doubles shared by the page tests: a manual clock with timers, and a recording back end.

// Timers that run only when the test advances the clock. Callbacks run in due order; pending
// promise work is flushed after each one so async code can react before the next timer fires.
export function fakeClock(start = 1_000_000) {
  let now = start;
  // The wall clock (now()) can be set apart from the time that passes (monotonic(), timers).
  let wallShift = 0;
  let nextId = 1;
  const timers = new Map();
  const add = (fn, ms, every) => {
    const id = nextId++;
    timers.set(id, { fn, at: now + ms, every });
    return id;
  };
  const clock = {
    now: () => now + wallShift,
    monotonic: () => now - start,
    setWallBy: (ms) => { wallShift += ms; },
    setTimeout: (fn, ms) => add(fn, ms, 0),
    setInterval: (fn, ms) => add(fn, ms, ms),
    clearTimeout: (id) => timers.delete(id),
    clearInterval: (id) => timers.delete(id),
    sleep: (ms) => new Promise((resolve) => add(resolve, ms, 0)),
    pending: () => timers.size,
    async advance(ms) {
      const end = now + ms;
      await flush();
      for (;;) {
        let due = null;
        for (const [id, t] of timers) if (t.at <= end && (!due || t.at < due[1].at)) due = [id, t];
        if (!due) break;
        const [id, t] = due;
        now = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(id);
        t.fn();
        await flush();
      }
      now = end;
    },
  };
  return clock;
}

export async function flush() {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
}

// invoke() that answers from a table of handlers and records every call.
export function fakeInvoke(handlers) {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push([command, args]);
    const handler = handlers[command];
    if (!handler) throw `Command ${command} not found`;
    return handler(args);
  };
  invoke.calls = calls;
  invoke.names = () => calls.map(([name]) => name);
  return invoke;
}

// A Response-like answer for a fake fetch.
export function reply(status, body) {
  return {
    status,
    ok: status >= 200 && status <= 299,
    json: async () => (typeof body === 'string' ? JSON.parse(body) : body),
  };
}

// A WebSocket double: the test opens it, feeds messages and reads what the page sent.
export class FakeSocket {
  static all = [];
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    this.bufferedAmount = 0;
    FakeSocket.all.push(this);
  }
  send(data) {
    if (this.readyState !== 1) throw new Error('not open');
    this.sent.push(data);
  }
  close() {
    if (this.readyState >= 2) return;
    this.readyState = 2;
    this.closeCalls = (this.closeCalls ?? 0) + 1;
  }
  // Test side.
  open() { this.readyState = 1; this.onopen?.(); }
  receive(data) { this.onmessage?.({ data }); }
  drop() { this.readyState = 3; this.onclose?.({}); }
  json() { return this.sent.filter((m) => m !== 'ping').map((m) => JSON.parse(m)); }
}
