// The focus planner: the check of a cloud plan, the plan made on this PC, and the chat status.
import { CLOUD_WAIT_MS, withinTime } from './timed.js';

export const PLAN_LIMITS = { least: 10, most: 480, usual: 60 };
const ITEM_LIMIT = 120;
const LIST_LIMIT = 80;
const STEP_LIMIT = 8;
const GOAL_LIMIT = 600;
const LOCAL_PAGES = 6;

export const ALWAYS_OPEN = [
  'New Tab', 'New tab', 'Start page', 'Google Search', 'Google Accounts', 'Google Account', 'Sign in',
  'Sign In', 'Log In', 'Login', 'Choose an account', 'Two-step', 'Verify', 'Velquor', 'localhost',
  'Downloads', 'Settings', 'Print', 'Untitled',
];

export const DISTRACTION_SITES = [
  'YouTube', 'Reddit', 'Netflix', 'Twitch', 'Kick', 'Instagram', 'Facebook', 'TikTok', '/ X', 'Twitter',
  'Pinterest', 'Tumblr', '9GAG', 'Hulu', 'Prime Video', 'Disney+', 'Crunchyroll', 'ESPN', 'Bleacher Report',
  'Roblox', 'Steam', 'Epic Games Store', 'itch.io', 'Poki', 'CrazyGames', 'Chess.com', 'Lichess', 'Wordle',
  'Discord', 'Telegram', 'WhatsApp', 'Messenger', 'Snapchat', 'Threads', 'Bluesky', 'Hacker News',
  'BuzzFeed', 'Amazon.com', 'eBay', 'Etsy', 'Temu', 'SHEIN',
];

export const DISTRACTING_APPS = [
  'steam', 'steamwebhelper', 'epicgameslauncher', 'battle.net', 'riotclientux', 'riotclientservices',
  'leagueclient', 'leagueclientux', 'valorant', 'robloxplayerbeta', 'minecraftlauncher', 'minecraft',
  'xboxpcapp', 'gamingservices', 'eadesktop', 'origin', 'upc', 'ubisoftconnect', 'galaxyclient',
  'playnite.desktopapp', 'fortniteclient-win64-shipping', 'rocketleague', 'cs2', 'dota2', 'overwatch',
  'gta5', 'solitaire', 'discord', 'telegram', 'whatsapp', 'netflix', 'telegram-desktop',
  'minecraft-launcher',
];

const CLOUD_PAGE = Symbol('cloud');

// [names, titles that stay open, page]; the names are whole words in any case.
const SITE_ROWS = [
  [['linkedin', 'linked\\s?in'], ['LinkedIn'], 'https://www.linkedin.com/'],
  [['google ads', 'adwords'], ['Google Ads'], 'https://ads.google.com/'],
  [['gmail', 'email', 'emails', 'inbox'], ['Gmail', 'Inbox'], 'https://mail.google.com/'],
  [['google doc', 'google docs', 'doc'], ['Google Docs'], 'https://docs.google.com/document/'],
  [['google sheet', 'google sheets', 'spreadsheet'], ['Google Sheets'], 'https://docs.google.com/spreadsheets/'],
  [['google drive', 'drive'], ['Google Drive'], 'https://drive.google.com/'],
  [['search console'], ['Search Console'], 'https://search.google.com/search-console'],
  [['analytics'], ['Analytics'], 'https://analytics.google.com/'],
  [['business profile', 'google business', 'maps listing'], ['Business Profile', 'Google Business'],
    'https://business.google.com/'],
  [['calendar', 'meeting', 'meetings'], ['Calendar'], 'https://calendar.google.com/'],
  [['github', 'pull request', 'pr'], ['GitHub'], 'https://github.com/'],
  [['figma'], ['Figma'], 'https://www.figma.com/'],
  [['canva'], ['Canva'], 'https://www.canva.com/'],
  [['notion'], ['Notion'], 'https://www.notion.so/'],
  [['stripe', 'invoice', 'invoices'], ['Stripe'], 'https://dashboard.stripe.com/'],
  [['cloudflare', 'dns'], ['Cloudflare'], 'https://dash.cloudflare.com/'],
  [['shopify'], ['Shopify'], 'https://admin.shopify.com/'],
  [['webflow'], ['Webflow'], 'https://webflow.com/dashboard'],
  [['hubspot'], ['HubSpot'], 'https://app.hubspot.com/'],
  [['slack'], ['Slack'], 'https://app.slack.com/'],
  [['product hunt'], ['Product Hunt'], 'https://www.producthunt.com/'],
  [['velquor', 'my agent', 'my agents', 'teammate', 'teammates'], ['Velquor'], CLOUD_PAGE],
  [['twitter', 'tweet', 'tweets', 'x\\.com', 'post on x', 'on x'], ['/ X', 'Twitter'], 'https://x.com/'],
  [['youtube'], ['YouTube', 'YouTube Studio'], 'https://studio.youtube.com/'],
  [['facebook', 'meta ads', 'meta business'], ['Facebook', 'Meta Business', 'Ads Manager'],
    'https://business.facebook.com/'],
  [['instagram'], ['Instagram'], 'https://www.instagram.com/'],
  [['reddit', 'subreddit'], ['Reddit'], 'https://www.reddit.com/'],
  [['tiktok'], ['TikTok'], 'https://www.tiktok.com/'],
  [['pinterest'], ['Pinterest'], 'https://www.pinterest.com/'],
  [['amazon', 'seller central'], ['Amazon', 'Seller Central'], 'https://sellercentral.amazon.com/'],
];

export const SITE_TABLE = SITE_ROWS.map(([names, titles, page]) => ({
  pattern: new RegExp(`\\b(?:${names.join('|')})\\b`, 'i'),
  titles,
  page,
}));

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The first `limit` characters (code points) of text; reads no further than that.
function firstChars(text, limit) {
  let end = 0;
  let count = 0;
  for (const ch of text) {
    if (count === limit) break;
    end += ch.length;
    count += 1;
  }
  return end === text.length ? text : text.slice(0, end);
}

// A value as one line of text: runs of white space made one space, trimmed, cut to `limit`.
// Only as much of a long text is read as the cut keeps.
export function cleanItem(value, limit = ITEM_LIMIT) {
  if (value === null || value === undefined) return '';
  if (limit === Infinity) return String(value).replace(/\s+/g, ' ').trim();
  let out = '';
  for (const [word] of String(value).matchAll(/\S+/g)) {
    const joined = out ? `${out} ${word}` : word;
    out = firstChars(joined, limit);
    if (out.length < joined.length) break;
  }
  return out;
}

// Without empty texts and texts equal, ignoring case, to an earlier one; at most `most` of them,
// reading no further items once that many are kept.
export function dedupeItems(items, most = Infinity) {
  const seen = new Set();
  const out = [];
  for (const item of items) {
    if (out.length >= most) break;
    const key = item.toLowerCase();
    if (!item || seen.has(key)) continue;
    seen.add(key);
    out.push(item);
  }
  return out;
}

export function clampMinutes(value) {
  const n = Math.round(Number(value));
  if (!Number.isFinite(n) || n <= 0) return PLAN_LIMITS.usual;
  return Math.min(PLAN_LIMITS.most, Math.max(PLAN_LIMITS.least, n));
}

function isHttps(text) {
  try {
    return new URL(text).protocol === 'https:';
  } catch {
    return false;
  }
}

function* cleaned(list, limit) {
  for (const item of list) yield cleanItem(item, limit);
}

function cleanList(value, limit = ITEM_LIMIT) {
  return Array.isArray(value) ? dedupeItems(cleaned(value, limit), LIST_LIMIT) : [];
}

function cleanSteps(value) {
  const steps = [];
  for (const step of Array.isArray(value) ? value : []) {
    if (steps.length === STEP_LIMIT) break;
    const text = cleanItem(typeof step === 'string' ? step : step?.text);
    if (text) steps.push({ done: typeof step === 'string' ? false : Boolean(step?.done), text });
  }
  return steps;
}

// A cloud plan checked and cleaned, or null when it has no goal.
export function validatePlan(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  if (!cleanItem(value.goal)) return null;
  return {
    apps: cleanList(value.apps).map((app) => app.toLowerCase()),
    goal: firstChars(String(value.goal).trim(), GOAL_LIMIT),
    locked: cleanList(value.locked),
    minutes: clampMinutes(value.minutes),
    open: cleanList(value.open),
    // Addresses stay whole: a cut one would open another page.
    pages: cleanList(value.pages, Infinity).filter(isHttps),
    steps: cleanSteps(value.steps),
  };
}

// A piece never begins with the punctuation a filler phrase or a separator left before it.
const LEADING_MARKS = /^[\s,;:.!?\u2026\-\u2013\u2014]+/;

export function tidyStep(text) {
  let t = text.replace(/\s+/g, ' ').trim().replace(LEADING_MARKS, '');
  t = t.replace(/^(?:and|also|to|but)(?=[\s,;:])[\s,;:]*/i, '');
  t = t.replace(/[\s,]+$/, '').replace(/(?:^|[\s,]+)(?:and|but|or|then)$/i, '').replace(/[\s,]+$/, '');
  if (firstChars(t, ITEM_LIMIT) !== t) {
    const space = firstChars(t, ITEM_LIMIT + 1).lastIndexOf(' ');
    t = space > 0 ? t.slice(0, space) : firstChars(t, ITEM_LIMIT);
  }
  return t ? t[0].toUpperCase() + t.slice(1) : t;
}

const UNIT = '(?:h|hr|hrs|hour|hours|m|min|mins|minute|minutes)';
const MINUTE_UNIT = '(?:m|min|mins|minute|minutes)';
const DURATION = new RegExp(
  `,?\\s*\\b(?:(?:for|in|within)\\s+)?(?:\\d+(?:\\.\\d+)?|half an|an|one)\\s*${UNIT}\\b` +
    `(?:\\s+and\\s+\\d+(?:\\.\\d+)?\\s*${MINUTE_UNIT}\\b)?`,
  'gi',
);
const FILLER = /\b(?:today|tonight|right now|i want to|i need to|i have to|i'?d like to)/gi;
const FILLER_CLAUSE =
  /\b(?:i keep getting distracted|i haven'?t done it|but it'?s something|i'?ve been needing|for the past )[^.,;]*/gi;
const VERBS = [
  'set', 'create', 'make', 'write', 'update', 'post', 'send', 'add', 'finish', 'ship', 'fix', 'build', 'review',
  'publish', 'draft', 'email', 'call', 'plan', 'clean', 'organise', 'organize', 'upload', 'record', 'edit',
  'design', 'launch', 'reply', 'read', 'test', 'deploy', 'change', 'get', 'go', 'sign', 'open', 'put', 'move',
  'delete', 'archive', 'answer', 'prepare',
];
const SEPARATOR = new RegExp(
  `\\s*(?:;|\\r?\\n|\\.(?=\\s|$)|,\\s*(?:and\\s+)?then\\b|,\\s*and\\b|\\band then\\b|\\bthen\\b|` +
    `\\band\\b(?=\\s+(?:${VERBS.join('|')})\\b))\\s*`,
  'i',
);

export function splitSteps(goal) {
  const rest = goal.replace(DURATION, ' ').replace(FILLER, ' ').replace(FILLER_CLAUSE, ' ');
  const pieces = rest
    .split(new RegExp(SEPARATOR.source, 'gi'))
    .map(tidyStep)
    .filter((piece) => piece.split(' ').length >= 2);
  const kept = dedupeItems(pieces);
  if (kept.length === 0) return [tidyStep(goal) || 'Finish the goal'];
  return kept.slice(0, STEP_LIMIT);
}

function wholeWord(text, word) {
  return new RegExp(`(?<![\\p{L}\\p{N}_])${escape(word)}(?![\\p{L}\\p{N}_])`, 'iu').test(text);
}

// A plan made on this PC from the goal alone. `cloudPage` is the cloud web application's page.
export function localPlan(goal, minutes, cloudPage = 'https://velquor.com/') {
  const g = cleanItem(goal, GOAL_LIMIT);
  const scrubbed = g.replace(/\S+@\S+/g, ' ');
  const rows = SITE_TABLE.filter((row) => row.pattern.test(scrubbed));
  const titles = rows.flatMap((row) => row.titles);
  const lowerTitles = new Set(titles.map((t) => t.toLowerCase()));
  return {
    apps: DISTRACTING_APPS.filter((stem) => !wholeWord(g, stem)),
    goal: g,
    locked: DISTRACTION_SITES.filter((site) => !lowerTitles.has(site.toLowerCase()) &&
      !new RegExp(`(?<![A-Za-z0-9])${escape(site)}(?![A-Za-z0-9])`, 'i').test(g)),
    minutes: clampMinutes(minutes),
    open: dedupeItems([...titles, ...ALWAYS_OPEN]),
    pages: dedupeItems(rows.map((row) => (row.page === CLOUD_PAGE ? cloudPage : row.page))).slice(0, LOCAL_PAGES),
    steps: splitSteps(g).map((text) => ({ done: false, text })),
  };
}

// Asks the cloud to plan the goal; on any failure, or without a usable plan, makes one here, also
// when the cloud has not answered within its time limit. The answer is read whatever its status.
// deps: cloudOrigin, accessToken, fetch; setTimeout and clearTimeout are the platform's unless given.
export async function requestPlan(goal, minutes, { cloudOrigin, accessToken, fetch, ...deps }) {
  const timers = {
    setTimeout: deps.setTimeout ?? ((fn, ms) => setTimeout(fn, ms)),
    clearTimeout: deps.clearTimeout ?? ((id) => clearTimeout(id)),
  };
  const asked = Promise.resolve().then(cloudOrigin);
  try {
    const [cloud, token] = await Promise.all([asked, accessToken()]);
    const answer = await withinTime(timers, CLOUD_WAIT_MS, async (signal) => {
      const response = await fetch(`${cloud}/api/ziduviz`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'content-type': 'application/json' },
        body: JSON.stringify({ goal, intent: 'focus', minutes }),
        signal,
      });
      return response.json();
    });
    const plan = validatePlan(answer?.plan);
    if (plan) return { offline: false, plan };
  } catch {
    // made here instead
  }
  // The cloud application's page is known whenever the origin is, signed in or not.
  const origin = await asked.catch(() => null);
  return { offline: true, plan: localPlan(goal, minutes, origin ? `${origin}/` : undefined) };
}

export function chatStatus(plan, extra) {
  const steps = plan?.steps ?? [];
  const lines = [`I'm in Vantrel Focus on: ${plan?.goal ?? ''}`];
  if (steps.length) {
    lines.push(`Steps: ${steps.map((s, i) => `${i + 1}. ${s.text}${s.done ? ' (done)' : ''}`).join(' ')}`);
  }
  const next = steps.find((s) => !s.done);
  if (next) lines.push(`Now on: ${next.text}`);
  lines.push('');
  if (extra) lines.push(extra);
  return lines.join('\n');
}
