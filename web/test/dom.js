// Renders a page into a DOM of its own for the component tests: happy-dom for the document, the
// fake clock for every timer, Date.now and performance.now, a fake host for the bridge, a fake fetch, and a
// ResizeObserver the test triggers.
import { Window } from 'happy-dom';
import { options, render } from 'preact';
import { setBridgeHost } from '../src/lib/bridge.js';
import { fakeClock, fakeInvoke, flush } from './fakes.js';

// Effects run after the render's microtasks instead of an animation frame.
options.requestAnimationFrame = (fn) => queueMicrotask(fn);

const TIMERS = ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval'];
let loads = 0;

export class FakeResizeObserver {
  static all = [];
  constructor(fn) {
    this.fn = fn;
    this.targets = [];
    FakeResizeObserver.all.push(this);
  }
  observe(target) {
    this.targets.push(target);
    this.fn([FakeResizeObserver.entry(target)], this);
  }
  disconnect() {
    this.targets = [];
  }
  static entry(target) {
    const { width, height } = target.getBoundingClientRect();
    return { target, contentRect: { x: 0, y: 0, width, height } };
  }
  // What a real observer does after a layout that changed the size.
  static changed() {
    for (const o of FakeResizeObserver.all) if (o.targets.length) o.fn(o.targets.map(FakeResizeObserver.entry), o);
  }
}

// Mounts src/pages/<name>/main.jsx with `handlers` answering its commands. Answers the page's
// handle: the DOM, the clock, the recorded calls, emit(event, payload), send(channel messages),
// fetch's requests, end(). `globals` are put on the page's window before the page loads.
export async function mountPage(name, { handlers = {}, fetch = null, start = Date.UTC(2025, 0, 6, 9, 0), globals = {} } = {}) {
  // A page's frames (the hub's demo) load nothing.
  const window = new Window({ url: 'http://localhost/', settings: { disableIframePageLoading: true } });
  const clock = fakeClock(start);
  const saved = { window: globalThis.window, document: globalThis.document, fetch: globalThis.fetch,
    ResizeObserver: globalThis.ResizeObserver, MutationObserver: globalThis.MutationObserver, now: Date.now,
    monotonic: Object.getOwnPropertyDescriptor(performance, 'now') };
  for (const t of TIMERS) saved[t] = globalThis[t];
  for (const t of TIMERS) {
    globalThis[t] = clock[t];
    window[t] = clock[t];
  }
  Date.now = clock.now;
  Object.defineProperty(performance, 'now', { value: clock.monotonic, configurable: true, writable: true });
  Object.assign(window, globals);
  globalThis.window = window;
  globalThis.document = window.document;
  saved.navigator = Object.getOwnPropertyDescriptor(globalThis, 'navigator');
  Object.defineProperty(globalThis, 'navigator', { value: window.navigator, configurable: true, writable: true });
  globalThis.ResizeObserver = FakeResizeObserver;
  globalThis.MutationObserver = window.MutationObserver;
  FakeResizeObserver.all = [];
  const requests = [];
  globalThis.fetch = async (url, init) => {
    requests.push({ url, init });
    if (!fetch) throw new TypeError('Failed to fetch');
    return fetch(url, init);
  };

  const listeners = new Map();
  const channels = [];
  const invoke = fakeInvoke(handlers);
  setBridgeHost({
    invoke,
    listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return () => listeners.get(event).delete(fn);
    },
    channel: (deliver) => channels.push(deliver),
  });

  window.document.body.innerHTML = '<div id="app"></div>';
  const app = window.document.getElementById('app');
  await import(`../src/pages/${name}/main.jsx?load=${++loads}`);
  await flush();

  return {
    window,
    document: window.document,
    app,
    clock,
    invoke,
    requests,
    // The focus calls' arguments, in order: [action, args].
    actions: () => invoke.calls.filter(([c]) => c === 'focus').map(([, { args }]) => args),
    async emit(event, payload) {
      for (const fn of listeners.get(event) ?? []) fn({ event, payload });
      await flush();
    },
    // Messages on the channel the page made last, as the back end sends them.
    async send(...messages) {
      for (const message of messages) channels.at(-1)(message);
      await flush();
    },
    // The payloads of the events the page sent to the window `target`.
    emitted: (target, event) => invoke.calls
      .filter(([c, a]) => c === 'velq:event|emit_to' && a.target === target && a.event === event)
      .map(([, a]) => a.payload),
    async advance(ms) {
      await clock.advance(ms);
      await flush();
    },
    // The visible text, without the page's own style sheet.
    text() {
      const copy = app.cloneNode(true);
      for (const style of copy.querySelectorAll('style')) style.remove();
      return copy.textContent.replace(/\s+/g, ' ').trim();
    },
    button: (label) => [...app.querySelectorAll('button')]
      .find((b) => b.textContent.trim() === label || b.getAttribute('aria-label') === label) ?? null,
    async click(label) {
      const b = this.button(label);
      if (!b) throw new Error(`no button ${label} in: ${this.text()}`);
      b.click();
      await flush();
    },
    // An event of `kind` (a constructor's name on the page's window) with `init`.
    async fire(element, type, init = {}, kind = type.startsWith('key') ? 'KeyboardEvent' : 'Event') {
      element.dispatchEvent(new window[kind](type, { bubbles: true, cancelable: true, ...init }));
      await flush();
    },
    async end() {
      render(null, app);
      await flush();
      setBridgeHost(null);
      for (const t of TIMERS) globalThis[t] = saved[t];
      Date.now = saved.now;
      if (saved.monotonic) Object.defineProperty(performance, 'now', saved.monotonic);
      else delete performance.now;
      globalThis.window = saved.window;
      globalThis.document = saved.document;
      globalThis.fetch = saved.fetch;
      globalThis.ResizeObserver = saved.ResizeObserver;
      globalThis.MutationObserver = saved.MutationObserver;
      if (saved.navigator) Object.defineProperty(globalThis, 'navigator', saved.navigator);
      else delete globalThis.navigator;
      await window.happyDOM.abort();
      window.close();
    },
  };
}
