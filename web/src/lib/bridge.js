// The page side of the back end: commands, events, channels and the framework's own commands.
//
// Inside the application every top frame has a host object (window.__VELQ__) put there before
// the page's first script. Anywhere else (a plain browser, node) there is none: every call then
// rejects with NO_BRIDGE and listeners never fire. Tests give a fake host with setBridgeHost().
//
// A host has: invoke(command, args) -> Promise, listen(event, fn) -> unlisten,
// channel(onframe) -> numeric id.

export const NO_BRIDGE = 'Velquor Ziduviz is not running this page.';
export const CHANNEL_PREFIX = '__CHANNEL__:';

let fakeHost = null;

// Replaces the host (null: back to the application's own, if any). For tests.
export function setBridgeHost(host) {
  fakeHost = host;
}

function host() {
  return fakeHost ?? globalThis.__VELQ__ ?? null;
}

// True when the page runs inside the application (or under a fake host).
export function hasBridge() {
  return host() !== null;
}

// Calls a back-end command. `args` is an object of named arguments, or an ArrayBuffer / typed
// array sent as raw bytes. Resolves with the command's JSON answer; rejects with its error text
// (a plain string, never an Error object).
export function invoke(command, args = {}) {
  const h = host();
  if (!h) return Promise.reject(NO_BRIDGE);
  try {
    return Promise.resolve(h.invoke(command, args)).catch((error) => {
      throw typeof error === 'string' ? error : String(error?.message ?? error);
    });
  } catch (error) {
    return Promise.reject(String(error?.message ?? error));
  }
}

// Listens to an event from the back end or another page. `handler` gets {event, payload}.
// Resolves with a function that stops listening.
export function listen(event, handler) {
  const h = host();
  if (!h) return Promise.resolve(() => {});
  return Promise.resolve(h.listen(String(event), handler));
}

// Like listen, for the first event only.
export function once(event, handler) {
  let stop = () => {};
  let done = false;
  const ready = listen(event, (e) => {
    if (done) return;
    done = true;
    stop();
    handler(e);
  });
  return ready.then((unlisten) => {
    stop = unlisten;
    if (done) unlisten();
    return unlisten;
  });
}

// An event to every page (and the back end's listeners).
export function emit(event, payload = null) {
  return invoke('velq:event|emit', { event: String(event), payload });
}

// An event to the page of one window, by its label.
export function emitTo(target, event, payload = null) {
  return invoke('velq:event|emit_to', { target: String(target), event: String(event), payload });
}

let localChannelIds = 0;

// An ordered stream from the back end. Pass it as a command argument (it turns into
// "__CHANNEL__:<id>"); records arrive parsed, binary frames as ArrayBuffer, in the order sent.
export class Channel {
  #queue = [];
  #handler = null;

  constructor(onmessage = null) {
    this.#handler = onmessage;
    const h = host();
    this.id = h ? h.channel((message) => this.#deliver(message)) : ++localChannelIds;
  }

  get onmessage() {
    return this.#handler;
  }

  // Messages that arrived before a handler was set are handed over when it is.
  set onmessage(handler) {
    this.#handler = handler;
    if (!handler) return;
    const waiting = this.#queue;
    this.#queue = [];
    for (const message of waiting) handler(message);
  }

  #deliver(message) {
    if (this.#handler) this.#handler(message);
    else this.#queue.push(message);
  }

  toJSON() {
    return CHANNEL_PREFIX + this.id;
  }

  toString() {
    return this.toJSON();
  }
}

// The window the page runs in.
export const currentWindow = Object.freeze({
  close: () => invoke('velq:window|close'),
  minimize: () => invoke('velq:window|minimize'),
  startDragging: () => invoke('velq:window|start_dragging'),
  toggleMaximize: () => invoke('velq:window|toggle_maximize'),
});

// Start at login.
export const autostart = Object.freeze({
  isEnabled: () => invoke('velq:autostart|is_enabled'),
  enable: () => invoke('velq:autostart|enable'),
  disable: () => invoke('velq:autostart|disable'),
});

// The application's name and version.
export const getName = () => invoke('velq:app|name');
export const getVersion = () => invoke('velq:app|version');
export const getIdentifier = () => invoke('velq:app|identifier');
