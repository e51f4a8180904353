// The local command parser: turns a simple spoken desktop request into `act` steps without asking
// the cloud, or answers nothing when it cannot read the whole request with certainty.

const BROWSERS = [
  ['brave', 'brave'], ['chrome', 'chrome'], ['google chrome', 'chrome'], ['edge', 'msedge'],
  ['microsoft edge', 'msedge'], ['firefox', 'firefox'], ['vivaldi', 'vivaldi'], ['thorium', 'thorium'],
  ['opera', 'opera'], ['zen', 'zen'], ['arc', 'arc'], ['chromium', 'chromium'],
];
const BROWSER_STEMS = new Set(BROWSERS.map(([, stem]) => stem));
// The image names the same browsers carry on this system.
const STEM_NAMES = {
  'firefox-esr': 'firefox', 'firefox-bin': 'firefox', 'vivaldi-bin': 'vivaldi',
  'chromium-browser': 'chromium', 'zen-bin': 'zen',
};

const ALIASES = {
  calculator: 'calculator', calc: 'calculator', notepad: 'notepad', 'file explorer': 'file explorer',
  explorer: 'file explorer', files: 'file explorer', 'vs code': 'visual studio code',
  vscode: 'visual studio code', code: 'visual studio code', terminal: 'terminal', settings: 'settings',
  'task manager': 'task manager', paint: 'paint',
};

const WELL_KNOWN = new Set([
  'excel', 'word', 'powerpoint', 'outlook', 'onenote', 'slack', 'zoom', 'teams', 'microsoft teams',
  'whatsapp', 'telegram', 'signal', 'skype', 'photoshop', 'illustrator', 'premiere', 'lightroom', 'figma',
  'blender', 'steam', 'spotify', 'discord', 'notion', 'obsidian', 'evernote', 'todoist', 'postman',
  'docker', 'vlc', 'itunes', 'safari', 'zed', 'cursor', 'windsurf', 'sublime text', 'android studio',
  'intellij', 'pycharm', 'xcode', 'unity', 'gimp', 'audacity', 'obs', 'canva', 'trello', 'jira',
  '1password', 'bitwarden', 'dropbox', 'onedrive',
]);

const SITES = {
  amazon: 'www.amazon.com', chatgpt: 'chatgpt.com', claude: 'claude.ai', discord: 'discord.com/app',
  facebook: 'www.facebook.com', github: 'github.com', gmail: 'mail.google.com/mail/u/0/',
  google: 'www.google.com', 'google docs': 'docs.google.com', 'google drive': 'drive.google.com',
  'google maps': 'www.google.com/maps', 'hacker news': 'news.ycombinator.com',
  instagram: 'www.instagram.com', linkedin: 'www.linkedin.com/feed/', netflix: 'www.netflix.com',
  outlook: 'outlook.live.com', reddit: 'www.reddit.com', spotify: 'open.spotify.com',
  twitch: 'www.twitch.tv', twitter: 'x.com', x: 'x.com', wikipedia: 'www.wikipedia.org',
  youtube: 'www.youtube.com',
};

const SEARCHES = {
  amazon: 'www.amazon.com/s?k=', github: 'github.com/search?q=', google: 'www.google.com/search?q=',
  reddit: 'www.reddit.com/search/?q=', wikipedia: 'en.wikipedia.org/w/index.php?search=',
  youtube: 'www.youtube.com/results?search_query=',
};
const GOOGLE_SEARCH = SEARCHES.google;
const SEARCH_SITES = Object.keys(SEARCHES).join('|');

const KEY_NAMES = new Set([
  'ctrl', 'alt', 'shift', 'win', 'windows', 'enter', 'return', 'escape', 'esc', 'tab', 'space',
  'backspace', 'delete', 'del', 'insert', 'home', 'end', 'up', 'down', 'left', 'right', 'pageup',
  'pagedown',
]);
const PRONOUNS = new Set(['it', 'this', 'that', 'the window', 'this window', 'the app']);
const PERSONAL =
  /\b(?:files?|folders?|downloads?|documents?|e-?mails?|messages?|terminals?|windows?|tabs?|profiles?|which|how many|where|newest|latest|my|our|this|these|that|those)\b|\?/;
const ORDINALS = ['first', 'second', 'third', 'fourth', 'fifth', 'sixth', 'seventh', 'eighth'];
const ORDINAL_DIGITS = ['1st', '2nd', '3rd', '4th', '5th', '6th', '7th', '8th'];

const FILLER = [
  'please', 'pls', 'can you', 'could you', 'would you', 'will you', 'i want you to', "i'd like you to",
  'i need you to', 'i was wondering if you could', 'would you mind', 'do you mind', 'if you could',
  'maybe', 'go ahead and', 'hey', 'okay', 'ok', 'alright', 'all right', 'um+', 'uh+', 'just',
  'real quick', 'for me', 'now', 'quickly', 'right away', 'thanks', 'thank you',
  "it'?s on (?:my|the) screen(?: right now)?", 'right now', 'look(?! (?:up|for|at|into)\\b)',
].sort((a, b) => b.length - a.length);
const FILLER_RE = new RegExp(`(?<![a-z0-9'])(?:${FILLER.join('|')})(?![a-z0-9'])`, 'g');

const TAIL_EXCLUDED = new Set([
  'a', 'an', 'the', 'me', 'some', 'him', 'her', 'them', 'back', 'to', 'down', 'in', 'into', 'my', 'your',
  'our', 'his', 'their', 'it', 'this', 'that', 'what', 'whatever', 'something', 'anything', 'nothing',
]);
const RULE21_EXCLUDED = new Set([
  'what', 'when', 'who', 'why', 'how', 'is', 'are', 'do', 'does', 'did', 'can', 'could', 'would', 'should',
  'will', 'tell', 'read', 'count', 'check', 'close', 'open', 'stop', 'cancel', 'yes', 'no', 'ok', 'okay',
  'thanks', 'thank', 'go', 'make', 'put', 'type', 'press', 'show',
]);

const MAX_COMMAND = 160;

// The outcome of a clause that makes the whole request not local, or names a missing app.
class NotLocal {}
class Missing {
  constructor(name, open) {
    this.name = name;
    this.open = open;
  }
}
const notLocal = () => { throw new NotLocal(); };

export function words(text) {
  return String(text).toLowerCase().split(/[^a-z0-9]+/).filter(Boolean);
}

function levenshtein(a, b) {
  let row = Array.from({ length: b.length + 1 }, (_, i) => i);
  for (let i = 1; i <= a.length; i++) {
    const next = [i];
    for (let j = 1; j <= b.length; j++) {
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    row = next;
  }
  return row[b.length];
}

// Spoken a against known b.
export function fuzzyEqual(a, b) {
  if (a === b) return true;
  if (a.length < 4) return false;
  return levenshtein(a, b) <= (a.length >= 7 ? 2 : 1);
}

export function cleanTitle(title) {
  return String(title ?? '')
    .replace(/\s[-\u2013\u2014]\s(?:google chrome|brave|microsoft\u200b? edge|mozilla firefox|vivaldi|thorium|opera|zen|chromium)$/i, '')
    .replace(/^\(\d+\)\s/, '')
    .trim();
}

const capitalWords = (text) => String(text).replace(/(^|\s)(\S)/g, (_, space, c) => space + c.toUpperCase());
const browserStem = (app) => {
  const stem = String(app ?? '').toLowerCase();
  return STEM_NAMES[stem] ?? stem;
};
const isBrowserApp = (app) => BROWSER_STEMS.has(browserStem(app));
const isGoogleSearch = (address) => typeof address === 'string' && address.startsWith(GOOGLE_SEARCH);
const searchAddress = (site, query) => SEARCHES[site] + encodeURIComponent(query).replace(/%20/g, '+');
const showsGoogleSearch = (window) => String(window?.title ?? '').includes(' - Google Search');

function wellKnown(phrase) {
  const name = phrase.replace(/^(?:up )?(?:the|my) /, '').replace(/ (?:app|application)$/, '');
  return WELL_KNOWN.has(name);
}

export function siteAddress(phrase) {
  const rest = phrase
    .replace(/^(?:the|my) /, '')
    .replace(/ (?:website|web site|site|home ?page|front page|page|feed|inbox|account|dot com)$/, '');
  if (Object.hasOwn(SITES, rest)) return SITES[rest];
  const address = rest.replace(/ dot /g, '.').replace(/ slash /g, '/');
  return /^[a-z0-9-]+(?:\.[a-z0-9-]+)+(?:\/\S*)?$/.test(address) ? address : null;
}

function googleQuery(address) {
  if (!isGoogleSearch(address)) return null;
  try {
    return decodeURIComponent(address.slice(GOOGLE_SEARCH.length).replace(/\+/g, ' '));
  } catch {
    return null;
  }
}

// The steps of one parse and the targets it has used.
class Parse {
  constructor(context, previous) {
    this.apps = Array.isArray(context?.apps) ? context.apps.filter((a) => typeof a === 'string') : null;
    this.home = typeof context?.home === 'string' && context.home ? context.home : null;
    this.windows = Array.isArray(context?.windows) ? context.windows.filter((w) => w && typeof w === 'object') : [];
    this.previous = previous;
    this.steps = [];
    this.last = null;
    this.lastBrowser = null;
  }

  // What a phrase names, or null; a Missing value for a browser that is neither open nor installed.
  resolve(phrase, { fresh = false } = {}) {
    let rest = phrase.trim().replace(/^(?:the|my|a|an|this|that) /, '').replace(/^new /, '');
    if (rest === 'browser' || rest === 'web browser') return this.anyBrowser();
    const appSuffix = / (?:app|application)$/.test(rest);
    rest = rest.replace(/ (?:browser|app|application|window|program)$/, '');
    if (!rest) return null;

    const folder = /^(downloads|documents|desktop|pictures|music|videos)(?: folder)?$/.exec(rest);
    if (folder && !appSuffix && this.home) {
      const word = folder[1];
      const separator = this.home.includes('\\') ? '\\' : '/';
      return { app: 'explorer', kind: 'app', name: `${word} folder`, path: this.home + separator + word[0].toUpperCase() + word.slice(1) };
    }

    const project = /^(.+?)(?: (?:project|window|folder))? in ([a-z ]+)$/.exec(rest);
    if (project) {
      const [, x, y] = project;
      const window = this.windows.find((w) => {
        const title = String(w.title ?? '').toLowerCase();
        return fuzzyEqual(y, String(w.app ?? '').toLowerCase()) && (title === x || title.startsWith(`${x} `));
      });
      return window ? { app: window.app, kind: 'app', name: window.title, window: window.id } : null;
    }

    const browser = BROWSERS.find(([name]) => fuzzyEqual(rest, name));
    if (browser) {
      const [name, stem] = browser;
      const window = this.windows.find((w) => browserStem(w.app) === stem);
      const needed = words(name);
      const installed = (this.apps ?? []).find((app) => {
        if (stem === 'msedge') return app.toLowerCase() === 'microsoft edge';
        const have = words(app);
        return needed.every((w) => have.includes(w)) && !/private|search with/i.test(app);
      });
      const target = { app: stem, kind: 'browser', name, ...(installed ? { launch: installed } : {}) };
      if (window && !fresh) return { ...target, window: window.id };
      if (installed || !this.apps || fresh) return target;
      return new Missing(name, false);
    }

    const compact = rest.replace(/ /g, '');
    const alias = ALIASES[rest] ?? ALIASES[compact];
    const named = alias ?? rest;
    if (!fresh) {
      const window = this.windows.find((w) => {
        const app = String(w.app ?? '').toLowerCase();
        return fuzzyEqual(rest, app) || fuzzyEqual(compact, app) || String(w.title ?? '').toLowerCase() === rest;
      });
      if (window) return { app: window.app, kind: 'app', name: named, window: window.id };
    }
    const apps = this.apps ?? [];
    let app = apps.find((a) => fuzzyEqual(named, a.toLowerCase()));
    if (!app && !Object.hasOwn(SITES, named)) {
      app = apps.find((a) => a.toLowerCase().startsWith(`${named} `)) ??
        (wellKnown(named) ? apps.find((a) => a.toLowerCase().endsWith(` ${named}`)) : undefined);
    }
    if (app) return { app, kind: 'app', name: app };
    if (alias) return { app: alias, kind: 'app', name: alias };
    return null;
  }

  anyBrowser() {
    const window = this.windows.find((w) => isBrowserApp(w.app));
    if (window) return { app: window.app, kind: 'browser', name: window.app, window: window.id };
    const app = (this.apps ?? []).find((a) => BROWSERS.some(([name]) => name === a.toLowerCase()));
    if (app) {
      const stem = BROWSERS.find(([name]) => name === app.toLowerCase())[1];
      return { app: stem, kind: 'browser', launch: app, name: app };
    }
    return { app: 'chrome', kind: 'browser', name: 'chrome' };
  }

  // resolve() with a missing browser answered at once.
  target(phrase, options) {
    const target = this.resolve(phrase, options);
    if (target instanceof Missing) throw target;
    return target;
  }

  use(target, { fresh = false } = {}) {
    if (!target) return;
    if (!(this.last && this.last.name === target.name && !fresh)) {
      if (target.path) this.steps.push({ launch: target.path });
      else if (target.window !== undefined && !fresh) this.steps.push({ focus: target.window });
      else this.steps.push({ launch: target.launch ?? (target.kind === 'browser' ? target.name : target.app) });
    }
    this.last = target;
    if (target.kind === 'browser') this.lastBrowser = target;
  }

  lastStep() {
    return this.steps[this.steps.length - 1];
  }

  knownBrowser() {
    return this.lastBrowser ?? (this.last?.kind === 'browser' ? this.last : null);
  }

  // The open browser window that the previous request's own parse focused, else any browser.
  defaultBrowser() {
    const focused = this.previous?.parse?.steps.find((s) => s.focus !== undefined)?.focus;
    const window = this.windows.find((w) => w.id === focused && isBrowserApp(w.app));
    if (window) return { app: window.app, kind: 'browser', name: window.app, window: window.id };
    return this.anyBrowser();
  }

  visit(address, browser, { find = false } = {}) {
    if (!browser && this.last && this.last.kind !== 'browser') notLocal();
    let chosen = browser ?? this.knownBrowser();
    const fallback = !chosen;
    if (fallback) {
      const searching = find || isGoogleSearch(address) ?
        this.windows.find((w) => showsGoogleSearch(w)) : undefined;
      chosen = searching ? { app: searching.app, kind: 'browser', name: searching.app, window: searching.id } : this.defaultBrowser();
    }
    this.use(chosen);
    const last = this.lastStep();
    if (last?.launch !== undefined && last.url === undefined && !find) {
      last.url = address;
      return;
    }
    if (fallback && last?.launch === undefined && last?.tab === undefined) {
      const focused = last?.focus !== undefined ? this.windows.find((w) => w.id === last.focus) : undefined;
      if (!showsGoogleSearch(focused)) this.steps.push({ tab: 'new' });
    }
    this.steps.push(find ? { find: address } : { go: address });
  }

  // The window a clause acts on: B for an empty phrase or a pronoun.
  windowTarget(phrase, action, browser) {
    if (!phrase || PRONOUNS.has(phrase)) return browser ?? null;
    const target = this.target(phrase);
    if (target && target.window === undefined) {
      if (action === 'close' || action === 'min') throw new Missing(target.name, true);
      if (action === 'restore') return null;
    }
    if (!target && wellKnown(phrase) && this.apps) throw new Missing(phrase.replace(/^(?:the|my) /, ''), false);
    return target;
  }

  windowAction(phrase, action, browser) {
    const target = this.windowTarget(phrase, action, browser);
    if (phrase && !PRONOUNS.has(phrase) && !target) notLocal();
    this.use(target);
    this.steps.push({ window: action });
  }

  frontSubject() {
    const front = this.windows.find((w) => w.front && isBrowserApp(w.app));
    if (!front) return null;
    const title = cleanTitle(front.title);
    const subject = title.endsWith(' - Google Search') ?
      title.slice(0, -' - Google Search'.length) : title.split(/\s[|\-\u2013\u2014:\u00b7]\s/)[0];
    const trimmed = subject.trim().toLowerCase();
    return trimmed && trimmed.split(/\s+/).length <= 6 ? trimmed : null;
  }
}

const VERBS15 = [
  'open up', 'pull up', 'go to', 'open', 'navigate to', 'visit', 'load', 'bring up', 'take me to',
  'get me to', 'bring me to', 'head to', 'show me', 'switch to', 'launch', 'start', 'run', 'focus',
  'jump to', 'go back to', 'back to',
].sort((a, b) => b.length - a.length);
const RULE15 = new RegExp(`^(${VERBS15.join('|')}) (.+)$`);
const PAGES = [
  'youtube channel', 'linkedin', 'twitter', 'github', 'youtube', 'instagram', 'facebook', 'tiktok',
  'website', 'site', 'home ?page', 'docs', 'documentation', 'pricing page', 'pricing', 'careers page',
  'careers', 'blog',
];
const RULE13 = new RegExp(
  `^(?:find|open|go to|show me|pull up|take me to|get me to|bring up|look up|visit) (?:(their|his|her|its|the) )?(?:(.+?)'s )?(${PAGES.join('|')})(?: (?:page|account|profile|webpage|web page|channel))?(?: (?:for|of|from) (.+))?$`);
const FULL = 'full[ -]?screen';
const TAIL_RE = /(?<![A-Za-z0-9])(type|write|enter)(?:\s+out)?\s+(\S[\s\S]*)$/i;

function typingTail(text) {
  let from = 0;
  for (;;) {
    const match = TAIL_RE.exec(text.slice(from));
    if (!match) return { command: text, tail: null };
    const start = from + match.index;
    const rest = match[2];
    const first = rest.toLowerCase().split(/[^a-z']+/)[0];
    if (!TAIL_EXCLUDED.has(first)) {
      const command = text.slice(0, start).trim().replace(/(?:,|\band then|\band|\bthen)\s*$/i, '').trim()
        .replace(/,$/, '').trim();
      return { command, tail: rest.replace(/\.$/, '').trim() };
    }
    from = start + match[1].length;
  }
}

function normalise(command) {
  let text = command.toLowerCase().replace(/[\u2018\u2019]/g, "'");
  text = text.replace(/^\s*(?:\d+[.)]|[-*\u2022])\s+/, '');
  text = text.replace(/\s*\n\s*(?:(?:\d+[.)]|[-*\u2022])\s+)?/g, ', ');
  text = text.replace(/([a-z0-9])\.(?=\s|$)/g, '$1');
  text = text.replace(/[!?;"\u201c\u201d]/g, ' ');
  text = text.replace(FILLER_RE, ' ');
  text = text.replace(/\s+/g, ' ').trim();
  return text.replace(/^(?:so|well|and|handsfree)\b\s*/, '').replace(/^,\s*/, '').trim();
}

function splitClauses(command) {
  const pieces = command.split(/,?\s*\b(?:and then|then|and also|and|after that|also)\b\s*|,/);
  const clauses = [];
  for (const piece of pieces.map((p) => p.trim()).filter(Boolean)) {
    const full = new RegExp(`^((?:open|go to|launch|start|pull up|bring up|take me to|visit) .+?) (?:(?:in|on) )?${FULL}$`).exec(piece);
    if (full) clauses.push(full[1], 'full screen');
    else clauses.push(piece);
  }
  return clauses;
}

// The clause's browser B and the clause text S without it.
function clauseBrowser(parse, clause) {
  const lead = /^(?:in|on|using) (?:(?:the|my) )?([a-z0-9]+)(?: (.*))?$/.exec(clause);
  if (lead) {
    const target = parse.resolve(lead[1]);
    if (target instanceof Missing) throw target;
    if (target?.kind === 'browser') return { browser: target, text: (lead[2] ?? '').trim() };
  }
  const ending = / (?:in|on|with|using) (?:(?:the|my) )?([a-z ]+?)(?: browser)?$/g;
  for (let match; (match = ending.exec(clause));) {
    const target = parse.resolve(match[1]);
    if (target?.kind === 'browser' || target instanceof Missing) {
      if (target instanceof Missing) throw target;
      return { browser: target, text: clause.slice(0, match.index).trim() };
    }
    ending.lastIndex = match.index + 1;
  }
  return { browser: null, text: clause };
}

function applyClause(parse, S, B, { only, tail }) {
  let m;
  if ((m = new RegExp(`^(?:(?:make|put|go|set) )?(?:(it|this|the window) )?${FULL}(?: mode)?(?: on)?(?: (.+?))?(?: (?:in )?${FULL})?$`).exec(S)) ||
      (m = new RegExp(`^(?:make|put|set) ()(.+?) (?:in )?${FULL}$`).exec(S))) {
    parse.windowAction(m[2] ?? m[1] ?? '', 'full', B);
    return;
  }
  const closedTab = /^(?:the )?(?:last )?closed tab$/;
  if ((m = /^(maximi[sz]e|minimi[sz]e|restore|close|quit|exit|hide)(?: (.+))?$/.exec(S)) && !closedTab.test(m[2] ?? '')) {
    const verb = m[1];
    const action = verb.startsWith('max') ? 'max' : verb.startsWith('min') || verb === 'hide' ? 'min' :
      verb === 'restore' ? 'restore' : 'close';
    const x = m[2] ?? '';
    if (action === 'close' && !x) notLocal();
    if (/^(?:(?:the|this|that|current) )?tab$/.test(x)) {
      parse.steps.push({ tab: 'close' });
      return;
    }
    parse.windowAction(x, action, B);
    return;
  }
  if ((m = /^(?:snap|move|put|dock) (.+?) (?:(?:to|on) )?(?:the )?(left|right)(?: (?:side|half))?(?: of the screen)?$/.exec(S))) {
    const target = parse.windowTarget(m[1], m[2], B);
    if (!PRONOUNS.has(m[1]) && !target) notLocal();
    parse.use(target);
    parse.steps.push({ window: m[2] });
    return;
  }
  if (/^(?:(?:open|start|create) (?:a )?new tab|new tab)$/.test(S)) {
    parse.use(B ?? parse.knownBrowser() ?? parse.target('browser'));
    parse.steps.push({ tab: 'new' });
    return;
  }
  if ((m = /^(?:open|start|create) (?:a )?new tab (?:with|to|on|for|and go to) (.+)$/.exec(S)) && siteAddress(m[1])) {
    parse.use(B ?? parse.knownBrowser() ?? parse.defaultBrowser());
    parse.steps.push({ tab: 'new' }, { go: siteAddress(m[1]) });
    return;
  }
  if ((m = new RegExp(`^(?:go to|switch to|jump to|open) (?:the )?(${[...ORDINALS, ...ORDINAL_DIGITS].join('|')}) tab$`).exec(S))) {
    if (B) parse.use(B);
    const index = ORDINALS.indexOf(m[1]) >= 0 ? ORDINALS.indexOf(m[1]) : ORDINAL_DIGITS.indexOf(m[1]);
    parse.steps.push({ keys: `ctrl+${index + 1}` });
    return;
  }
  if ((m = /^bring (.+?) (?:back up|back|up)$/.exec(S))) {
    const target = parse.target(m[1]);
    if (!target || target.window === undefined) notLocal();
    parse.use(target);
    return;
  }
  if ((m = /^(?:open|start|create) (?:a )?new (.+?) window$/.exec(S))) {
    const target = parse.target(m[1], { fresh: true });
    if (target?.kind !== 'browser') notLocal();
    parse.use(target, { fresh: true });
    return;
  }
  if (/^(?:go )?(?:to )?(?:the )?next tab$/.test(S)) {
    parse.steps.push({ tab: 'next' });
    return;
  }
  if (/^(?:go )?(?:back )?(?:to )?(?:the )?(?:previous|last) tab$/.test(S)) {
    parse.steps.push({ tab: 'prev' });
    return;
  }
  if (/^(?:reopen|restore|bring back) (?:the )?(?:last )?closed tab$/.test(S) || /^reopen (?:it|that|that tab|the tab)$/.test(S)) {
    parse.steps.push({ tab: 'reopen' });
    return;
  }
  if ((m = new RegExp(`^(?:search|look up) (?:on )?(${SEARCH_SITES}) for (.+)$`).exec(S)) ||
      (m = new RegExp(`^(?:search|look up|google)(?: for)?()(?: (.+?))?(?: on (${SEARCH_SITES}))?$`).exec(S))) {
    const query = (m[2] ?? '').trim();
    let site = m[1] || m[3];
    if (!site) {
      const homeGo = [...parse.steps].reverse().find((s) => s.go !== undefined);
      site = Object.keys(SEARCHES).find((name) => homeGo && SITES[name] === homeGo.go);
      if (site && parse.lastStep() === homeGo) parse.steps.pop();
      site ??= 'google';
    }
    if (!query || PRONOUNS.has(query) || /^(?:my|our)\b/.test(query) ||
        /\b(?:in|on) (?:my )?(?:outlook|gmail|e-?mail|mail|inbox|drive|slack|discord|teams|notion|google [a-z]+)$/.test(query)) notLocal();
    parse.visit(searchAddress(site, query), B);
    return;
  }
  if ((m = RULE13.exec(S)) && (m[2] || m[4] || /\b(?:their|his|her|its)\b/.test(S))) {
    const subject = m[2] ?? m[4] ?? parse.frontSubject() ?? parse.previous?.googleQuery;
    if (!subject) notLocal();
    let browser = B;
    if (!browser) {
      const front = parse.windows.find((w) => w.front && isBrowserApp(w.app));
      if (front) browser = { app: front.app, kind: 'browser', name: front.app, window: front.id };
    }
    parse.visit(`${subject} ${m[3]}`, browser, { find: true });
    return;
  }
  if (/^(?:go to|open|click|show me|pull up) (?:on )?(?:the )?(?:page|first result|first link|first one|top result|top link|it|that|that one|that page)$/.test(S) &&
      parse.previous?.googleQuery) {
    parse.visit(parse.previous.googleQuery, B, { find: true });
    return;
  }
  if ((m = RULE15.exec(S))) {
    const x = m[2];
    const fresh = /^(?:a )?new /.test(x);
    const address = fresh ? null : siteAddress(x);
    const target = parse.target(x, { fresh });
    if (B && target?.kind === 'app' && !address) notLocal();
    if (S.startsWith('show me') && x.includes('desktop')) notLocal();
    if (target && (target.kind === 'browser' || !address || (!B && parse.last?.kind !== 'browser'))) {
      parse.use(target, { fresh });
    } else if (address) {
      parse.visit(address, B);
    } else if (!B && /^(?:open|launch|start|run|switch to|focus) /.test(S) && wellKnown(x) && parse.apps) {
      throw new Missing(x.replace(/^(?:the|my) /, ''), false);
    } else {
      notLocal();
    }
    return;
  }
  if ((m = /^(?:press|hit) (.+)$/.exec(S))) {
    const combination = m[1].replace(/page up/g, 'pageup').replace(/page down/g, 'pagedown')
      .replace(/(?: plus |\+|\s)+/g, '+').replace(/control/g, 'ctrl');
    const allowed = combination.split('+').every((k) => KEY_NAMES.has(k) || /^f\d{1,2}$/.test(k) || /^[a-z0-9]$/.test(k));
    if (!allowed) notLocal();
    parse.steps.push({ keys: combination });
    return;
  }
  if ((m = /^(?:in|on|using) (.+)$/.exec(S))) {
    const target = parse.target(m[1]);
    if (target) {
      parse.use(target);
      return;
    }
  }
  if (!S && B) {
    parse.use(B);
    return;
  }
  const address = siteAddress(S);
  if (address) {
    const afterGo = parse.lastStep()?.go !== undefined;
    const previous = parse.previous;
    if (afterGo) {
      parse.steps.push({ tab: 'new' }, { go: address });
      return;
    }
    if (only && previous && !previous.googleQuery && previous.parse?.steps.some((s) => s.go !== undefined)) {
      parse.visit(address, B);
      return;
    }
  }
  if ((m = /^(?:find me|find|look for|shop for|search the web for|search online for) (.+)$/.exec(S)) && !PERSONAL.test(m[1])) {
    parse.visit(searchAddress('google', m[1]), B);
    return;
  }
  const previousQuery = parse.previous?.googleQuery;
  if (S.length >= 2 && S.length <= 80 && only && !tail && previousQuery && !PERSONAL.test(S) &&
      !RULE21_EXCLUDED.has(S.split(' ')[0])) {
    const shared = words(S).some((w) => w.length > 3 && words(previousQuery).includes(w));
    const query = /^(?:on|about|by|from|for|with|under|in)\b/.test(S) || !shared ? `${previousQuery} ${S}` : S;
    parse.visit(searchAddress('google', query), B);
    return;
  }
  notLocal();
}

function parseSteps(text, context, previous) {
  const { command, tail } = typingTail(String(text ?? '').trim());
  const normal = normalise(command);
  if ((!normal && !tail) || normal.length > MAX_COMMAND) return null;
  const parse = new Parse(context, previous);
  const clauses = splitClauses(normal);
  try {
    for (let clause of clauses) {
      const afterSnap = ['left', 'right'].includes(parse.lastStep()?.window);
      if (afterSnap && /^(?!snap )(.+?) (?:to|on) (?:the )?(?:left|right)(?: (?:side|half))?$/.test(clause)) clause = `snap ${clause}`;
      const { browser, text: S } = clauseBrowser(parse, clause);
      applyClause(parse, S, browser, { only: clauses.length === 1, tail });
    }
  } catch (outcome) {
    if (outcome instanceof Missing) return { missing: outcome.name, open: outcome.open, steps: [] };
    if (outcome instanceof NotLocal) return null;
    throw outcome;
  }
  if (tail) parse.steps.push({ type: tail.trim() });
  for (let i = 0; i + 1 < parse.steps.length; i++) {
    if (parse.steps[i].window === 'full' && parse.steps[i + 1].go !== undefined) {
      [parse.steps[i], parse.steps[i + 1]] = [parse.steps[i + 1], parse.steps[i]];
    }
  }
  return parse.steps.length ? { steps: parse.steps } : null;
}

// text: the request; context: {apps, home, windows}; previous: the previous request's text.
// Answers {steps}, {missing, open, steps: []} or null.
export function parseLocalCommand(text, context, previous) {
  let before = null;
  if (typeof previous === 'string' && previous.trim()) {
    const parse = parseSteps(previous, context, null);
    const go = parse?.steps?.find((s) => isGoogleSearch(s.go));
    before = { parse, googleQuery: go ? googleQuery(go.go) : null };
  }
  return parseSteps(text, context, before);
}

export function missingText({ missing, open }) {
  const name = capitalWords(missing);
  return open ? `${name} isn't open, so there was nothing to do.` : `I couldn't find ${name} on this PC: it isn't installed or open.`;
}

const WINDOW_PHRASES = {
  close: 'closed it', full: 'made it full screen', left: 'snapped it left', max: 'maximised it',
  min: 'minimised it', new: 'opened a new window', restore: 'restored it', right: 'snapped it right',
};
const TAB_PHRASES = {
  close: 'closed the tab', new: 'opened a new tab', next: 'went to the next tab',
  prev: 'went to the previous tab', reopen: 'reopened the closed tab',
};

function stepPhrase(step, front) {
  if (step === null || typeof step !== 'object') return null;
  const title = cleanTitle(front?.title);
  if (step.focus !== undefined) {
    if (typeof step.focus === 'string' && !/^\d+$/.test(step.focus)) return `brought up ${capitalWords(step.focus)}`;
    return `brought up ${front?.app || 'it'}`;
  }
  if (step.launch !== undefined) return `opened ${capitalWords(step.launch)}`;
  if (step.window !== undefined) return WINDOW_PHRASES[step.window] ?? null;
  if (step.find !== undefined) return `opened ${title || `the top result for "${step.find}"`}`;
  if (step.go !== undefined) {
    const query = googleQuery(step.go);
    if (query !== null) return `searched Google for "${query}"`;
    return `opened ${title || step.go}`;
  }
  if (step.tab !== undefined) return TAB_PHRASES[step.tab] ?? null;
  if (step.keys !== undefined) return `pressed ${step.keys}`;
  if (step.type !== undefined) return `typed "${String(step.type).slice(0, 60)}"`;
  if (Array.isArray(step.split)) return `put ${step.split.length} windows side by side`;
  return null;
}

// One sentence for the job list and the buddy; answer is the act answer (its `front` is read).
export function describeSteps(steps, answer) {
  const phrases = (steps ?? []).map((s) => stepPhrase(s, answer?.front)).filter(Boolean);
  let sentence = 'done';
  if (phrases.length === 1) sentence = phrases[0];
  else if (phrases.length > 1) sentence = `${phrases.slice(0, -1).join(', ')} and ${phrases[phrases.length - 1]}`;
  return `${sentence[0].toUpperCase()}${sentence.slice(1)}.`;
}
