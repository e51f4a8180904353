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
  return settled(() => h.invoke(command, args));
}

// What a host's call gives, its failures as plain strings.
function settled(call) {
  try {
    return Promise.resolve(call()).catch((error) => {
      throw typeof error === 'string' ? error : String(error?.message ?? error);
    });
  } catch (error) {
    return Promise.reject(String(error?.message ?? error));
  }
}

// Like invoke, with the arguments as JSON text and the answer resolved as its JSON text: a large
// payload passes through without a parse and a new text of it. A host without the text form
// (a test's fake) is called with the parsed arguments.
export function invokeText(command, argsText) {
  const h = host();
  if (!h) return Promise.reject(NO_BRIDGE);
  if (typeof h.invokeText !== 'function') {
    return settled(() => h.invoke(command, JSON.parse(argsText))).then((value) => JSON.stringify(value ?? null));
  }
  return settled(() => h.invokeText(command, argsText));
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

const cmd = (module, operation) => `velq:${module}|${operation}`;
const call = (module, operation, args = {}) => invoke(cmd(module, operation), args);

// Queries of a window (the page's own when `label` is null), physical pixels.
function windowQueries(label) {
  const q = (operation, args = {}) => call('window', operation, label === null ? args : { label, ...args });
  const named = {};
  for (const [name, operation] of [
    ['innerPosition', 'inner_position'], ['outerPosition', 'outer_position'],
    ['innerSize', 'inner_size'], ['outerSize', 'outer_size'], ['scaleFactor', 'scale_factor'],
    ['currentMonitor', 'current_monitor'], ['title', 'title'], ['isFullscreen', 'is_fullscreen'],
    ['isMinimized', 'is_minimized'], ['isMaximized', 'is_maximized'], ['isFocused', 'is_focused'],
    ['isDecorated', 'is_decorated'], ['isResizable', 'is_resizable'],
    ['isMaximizable', 'is_maximizable'], ['isMinimizable', 'is_minimizable'],
    ['isClosable', 'is_closable'], ['isVisible', 'is_visible'], ['isEnabled', 'is_enabled'],
    ['isAlwaysOnTop', 'is_always_on_top'],
  ]) named[name] = () => q(operation);
  named.webviewPosition = () => call('webview', 'webview_position', label === null ? {} : { label });
  named.webviewSize = () => call('webview', 'webview_size', label === null ? {} : { label });
  return named;
}

// The window the page runs in: its queries and the four actions.
export const currentWindow = Object.freeze({
  ...windowQueries(null),
  close: () => invoke('velq:window|close'),
  minimize: () => invoke('velq:window|minimize'),
  startDragging: () => invoke('velq:window|start_dragging'),
  toggleMaximize: () => invoke('velq:window|toggle_maximize'),
  // What a drag region's double click does: maximise or restore a resizable window.
  dragRegionDoubleClick: () => call('window', 'internal_toggle_maximize'),
  toggleDevtools: () => call('webview', 'internal_toggle_devtools'),
});

// Another window of the application, by label (queries only).
export const windowByLabel = (label) => Object.freeze(windowQueries(String(label)));

// The windows, web views, monitors, pointer and theme.
export const screen = Object.freeze({
  windows: () => call('window', 'get_all_windows'),
  webviews: () => call('webview', 'get_all_webviews'),
  monitors: () => call('window', 'available_monitors'),
  primaryMonitor: () => call('window', 'primary_monitor'),
  monitorFromPoint: (x, y) => call('window', 'monitor_from_point', { x, y }),
  cursorPosition: () => call('window', 'cursor_position'),
  theme: () => call('window', 'theme'),
  activityName: () => call('window', 'activity_name'),
  sceneIdentifier: () => call('window', 'scene_identifier'),
});

// Elements with the attribute data-velq-drag-region move the window when pressed and maximise
// or restore it on a double click. Answers a function that stops.
export function enableDragRegions(root = globalThis.document) {
  if (!root) return () => {};
  const region = (e) => e.button === 0 && e.target?.closest?.('[data-velq-drag-region]');
  const down = (e) => {
    if (!region(e)) return;
    if (e.detail === 2) currentWindow.dragRegionDoubleClick().catch(() => {});
    else currentWindow.startDragging().catch(() => {});
  };
  root.addEventListener('mousedown', down);
  return () => root.removeEventListener('mousedown', down);
}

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
export const getFrameworkVersion = () => call('app', 'framework_version');
// How this copy was installed: "deb", "build" or "unknown".
export const getBundleType = () => call('app', 'bundle_type');
export const supportsMultipleWindows = () => call('app', 'supports_multiple_windows');

// A listener the back end knows of (freed there when stopped, or when the page goes).
async function trackedListen(module, add, remove, event, handler) {
  const eventId = await call(module, add, { event: String(event) });
  const stop = await listen(event, handler);
  let stopped = false;
  // A second stop does nothing: the back end would reject the closed id.
  return async () => {
    if (stopped) return;
    stopped = true;
    stop();
    await call(module, remove, { event: String(event), eventId });
  };
}
export const listenTracked = (event, handler) =>
  trackedListen('event', 'listen', 'unlisten', event, handler);
export const onAppEvent = (event, handler) =>
  trackedListen('app', 'register_listener', 'remove_listener', event, handler);

// Path names (nothing is read from disk) and the user's known folders.
export const path = Object.freeze({
  basename: (p, ext) => call('path', 'basename', ext === undefined ? { path: p } : { path: p, ext }),
  dirname: (p) => call('path', 'dirname', { path: p }),
  extname: (p) => call('path', 'extname', { path: p }),
  isAbsolute: (p) => call('path', 'is_absolute', { path: p }),
  join: (...paths) => call('path', 'join', { paths }),
  normalize: (p) => call('path', 'normalize', { path: p }),
  resolve: (...paths) => call('path', 'resolve', { paths }),
  // directory: config, data, cache, home, desktop, documents, downloads, pictures, music, videos,
  // runtime, temp, appConfig, appData, appCache or appLog; a folder that is not set rejects.
  resolveDirectory: (directory, sub) =>
    call('path', 'resolve_directory', sub === undefined ? { directory } : { directory, path: sub }),
});

// A handle of something the back end made for this page; close() frees it (the page's handles
// are freed anyway when it goes away).
export class Resource {
  #rid;
  constructor(rid) {
    this.#rid = rid;
  }
  get rid() {
    return this.#rid;
  }
  close() {
    return call('resources', 'close', { rid: this.#rid });
  }
  toJSON() {
    return this.#rid;
  }
}

const bytesOf = (data) => Array.from(data instanceof ArrayBuffer ? new Uint8Array(data) : data);

// An image: 8-bit RGBA pixels.
export class Image extends Resource {
  static async new(rgba, width, height) {
    return new Image(await call('image', 'new', { rgba: bytesOf(rgba), width, height }));
  }
  // Encoded file bytes: PNG, JPEG, ICO and what else the system reads.
  static async fromBytes(bytes) {
    return new Image(await call('image', 'from_bytes', { bytes: bytesOf(bytes) }));
  }
  static async fromPath(p) {
    return new Image(await call('image', 'from_path', { path: p }));
  }
  async rgba() {
    return Uint8Array.from(await call('image', 'rgba', { rid: this.rid }));
  }
  size() {
    return call('image', 'size', { rid: this.rid });
  }
}

const MENU_EVENT = 'velq://menu-event';
const menuActions = new Map();
let menuListening = null;
function onMenuAction(id, action) {
  if (!action) return;
  menuActions.set(id, action);
  menuListening ??= listen(MENU_EVENT, (e) => menuActions.get(e.payload)?.(e.payload));
}

async function newMenuNode(Kind, kind, options = {}) {
  const { action, items, icon, ...rest } = options;
  const args = { kind, ...rest };
  if (items) args.items = items;
  if (icon) args.icon = icon;
  const { rid, id } = await call('menu', 'new', args);
  onMenuAction(id, action);
  return new Kind(rid, id);
}

// A menu item; `action(id)` runs when it is chosen.
export class MenuItem extends Resource {
  constructor(rid, id) {
    super(rid);
    this.id = id;
  }
  static new(options) {
    return newMenuNode(MenuItem, 'item', options);
  }
  #q(operation, args = {}) {
    return call('menu', operation, { rid: this.rid, ...args });
  }
  text() { return this.#q('text'); }
  setText(text) { return this.#q('set_text', { text }); }
  isEnabled() { return this.#q('is_enabled'); }
  setEnabled(enabled) { return this.#q('set_enabled', { enabled }); }
  // GTK accelerator form ("<Control>q"); null for none.
  accelerator() { return this.#q('accelerator'); }
  setAccelerator(accelerator) { return this.#q('set_accelerator', { accelerator }); }
  isChecked() { return this.#q('is_checked'); }
  setChecked(checked) { return this.#q('set_checked', { checked }); }
  setIcon(icon) { return this.#q('set_icon', { icon: icon ?? null }); }
}
export class CheckMenuItem extends MenuItem {
  static new(options) {
    return newMenuNode(CheckMenuItem, 'check', options);
  }
}
export class IconMenuItem extends MenuItem {
  static new(options) {
    return newMenuNode(IconMenuItem, 'icon', options);
  }
}
export class MenuSeparator extends MenuItem {
  static new(options) {
    return newMenuNode(MenuSeparator, 'separator', options);
  }
}

const itemOf = ({ rid, id, kind }) =>
  new ({ 'a menu': Menu, 'a submenu': Submenu, 'a separator': MenuSeparator }[kind] ?? MenuItem)(rid, id);

// A menu: pop it up, or set it as a window's menu bar.
export class Menu extends MenuItem {
  static new(options) {
    return newMenuNode(Menu, 'menu', options);
  }
  #q(operation, args = {}) {
    return call('menu', operation, { rid: this.rid, ...args });
  }
  append(items) { return this.#q('append', { items: [items].flat() }); }
  prepend(items) { return this.#q('prepend', { items: [items].flat() }); }
  insert(items, position) { return this.#q('insert', { items: [items].flat(), position }); }
  remove(item) { return this.#q('remove', { item }); }
  async removeAt(position) {
    const removed = await this.#q('remove_at', { position });
    return removed && itemOf(removed);
  }
  async items() {
    return (await this.#q('items')).map(itemOf);
  }
  async get(id) {
    const found = await this.#q('get', { id });
    return found && itemOf(found);
  }
  // At the pointer, or at {x, y} of the window's client area (physical pixels).
  popup(at = null, window = null) {
    return this.#q('popup', { ...(at ?? {}), ...(window ? { window } : {}) });
  }
  setAsAppMenu() { return this.#q('set_as_app_menu'); }
  setAsWindowMenu(window = null) { return this.#q('set_as_window_menu', window ? { window } : {}); }
  static removeWindowMenu(window = null) {
    return call('menu', 'remove_as_window_menu', window ? { window } : {});
  }
}
export class Submenu extends Menu {
  static new(options) {
    return newMenuNode(Submenu, 'submenu', options);
  }
  setAsHelpMenu() { return call('menu', 'set_as_help_menu', { rid: this.rid }); }
}

const TRAY_EVENT = 'velq://tray-event';
// A tray icon of this page; `action(event)` gets its clicks ({id, kind, button, state, position}).
export class TrayIcon extends Resource {
  constructor(rid, id) {
    super(rid);
    this.id = id;
  }
  static async new(options = {}) {
    const { action, icon, menu, ...rest } = options;
    const args = { ...rest };
    if (icon) args.icon = icon;
    if (menu) args.menu = menu;
    const { rid, id } = await call('tray', 'new', args);
    const tray = new TrayIcon(rid, id);
    if (action) tray.stopListening = await listen(TRAY_EVENT, (e) => e.payload?.id === id && action(e.payload));
    return tray;
  }
  static async getById(id) {
    const rid = await call('tray', 'get_by_id', { id });
    return rid === null ? null : new TrayIcon(rid, id);
  }
  static removeById(id) {
    return call('tray', 'remove_by_id', { id });
  }
  #q(operation, args = {}) {
    return call('tray', operation, { rid: this.rid, ...args });
  }
  setIcon(icon) { return this.#q('set_icon', { icon: icon ?? null }); }
  setIconAsTemplate(asTemplate) { return this.#q('set_icon_as_template', { asTemplate }); }
  setIconWithAsTemplate(icon, asTemplate) {
    return this.#q('set_icon_with_as_template', { icon: icon ?? null, asTemplate });
  }
  setMenu(menu) { return this.#q('set_menu', { menu: menu ?? null }); }
  setShowMenuOnLeftClick(onLeft) { return this.#q('set_show_menu_on_left_click', { onLeft }); }
  setTitle(title) { return this.#q('set_title', { title }); }
  setTooltip(tooltip) { return this.#q('set_tooltip', { tooltip }); }
  setVisible(visible) { return this.#q('set_visible', { visible }); }
  setTempDirPath(p) { return this.#q('set_temp_dir_path', { path: p }); }
  close() {
    this.stopListening?.();
    return super.close();
  }
}
