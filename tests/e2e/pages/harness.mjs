// What the page tests share: a private home for one application run, the stand-in cloud, and
// the real application. The stand-in takes a free port unless a test needs the one port whose
// pages the hub's cloud grants cover (http://localhost:5310).
//   node <test>.mjs <path of velq-ziduviz> [product website host]
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startCloud } from '../../stand-ins/cloud/cloud.mjs';
import { startDriver } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const STAND_INS = resolve(here, '../../stand-ins');
export const APP_ID = 'com.velquor.dictation';
export const GRANTED_PORT = 5310;
export const COMPUTER_NAME = 'velq-test-pc';

export const binary = process.argv[2] ?? process.env.VELQ_APP;
export const website = process.argv[3] ?? 'velquor.com';
if (!binary || !existsSync(binary)) {
  console.error(`usage: node ${process.argv[1]} <velq-ziduviz> [website host]`);
  process.exit(2);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` every 100 ms until it gives a truthy value, which it answers; fails after `ms`.
export async function waitFor(what, check, ms = 20000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    const value = await check();
    if (value) return value;
  }
  throw new Error(`no ${what} after ${ms} ms`);
}

// Switches the WebDriver session to the window showing `file`; answers its handle.
export async function page(driver, file) {
  return waitFor(`the window of ${file}`, async () => {
    for (const handle of await driver.handles()) {
      await driver.switchTo(handle);
      if ((await driver.url()).endsWith(`/${file}`)) return handle;
    }
    return null;
  });
}

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// The windows of `pid` named like the tray icon, with their geometry.
function namedWindows(pid) {
  let ids = [];
  try {
    ids = xdotool('search', '--all', '--pid', String(pid), '--name', '^Velquor Ziduviz$').split('\n');
  } catch {
    return [];
  }
  return ids.flatMap((id) => {
    try {
      const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
      return [{ id, x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) }];
    } catch {
      return [];
    }
  });
}

// The tray icon: the status icon's small window once the tray host has embedded it.
export async function trayIcon(pid) {
  let seen = [];
  for (const end = Date.now() + 20000; Date.now() < end; await sleep(100)) {
    seen = namedWindows(pid);
    const icon = seen.find((w) => w.width <= 64 && w.height <= 64 && w.width > 1);
    if (icon) return { x: icon.x + Math.floor(icon.width / 2), y: icon.y + Math.floor(icon.height / 2) };
  }
  throw new Error(`no tray icon among ${JSON.stringify(seen)}`);
}

// Chooses "Quit", the last item of the tray icon's menu, of the application running as `pid`.
export async function quitFromTray(pid) {
  const icon = await trayIcon(pid);
  xdotool('mousemove', String(icon.x), String(icon.y), 'click', '3');
  await sleep(700);
  xdotool('key', 'Up', 'Return');
}

// A throw-away home: config (the application's data folder), data, and a project folder.
export function makeHome() {
  const root = mkdtempSync('/tmp/velq-pages-');
  const home = {
    root,
    config: join(root, 'config'),
    data: join(root, 'data'),
    project: join(root, 'project'),
    browserLog: join(root, 'browser.log'),
  };
  home.appDir = join(home.config, APP_ID);
  home.accountFile = join(home.appDir, 'account.json');
  home.settingsFile = join(home.appDir, 'settings.json');
  for (const dir of [home.config, home.data, home.project, home.appDir]) mkdirSync(dir, { recursive: true });
  // The desktop's default browser is the stand-in: the app opens addresses through GIO first.
  mkdirSync(join(home.data, 'applications'), { recursive: true });
  writeFileSync(join(home.data, 'applications', 'velq-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${STAND_INS}/xdg-open %u\nNoDisplay=true\n`);
  writeFileSync(join(home.config, 'mimeapps.list'), '[Default Applications]\n'
    + 'x-scheme-handler/http=velq-test-browser.desktop\nx-scheme-handler/https=velq-test-browser.desktop\n');
  // The web process may still be writing its cache while it exits: retry a folder that refills,
  // and let a folder that still will not go stay behind rather than fail the test.
  home.remove = () => {
    try {
      rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch {}
  };
  return home;
}

// settings.json with a device id (not a first start) and the project folder picked.
export function writeSettings(home) {
  writeFileSync(home.settingsFile, JSON.stringify({
    shortcut: ['Ctrl', 'Win'], shortcuts: [], microphone: null, edge: 'left',
    device: '0123456789abcdef0123456789abcdef', folder: home.project, folders: [home.project],
  }));
}

export function writeAccount(home, account) {
  writeFileSync(home.accountFile, JSON.stringify({
    origin: account.origin ?? home.origin, clientId: account.clientId, refreshToken: account.refreshToken,
  }));
}

export function readAccount(home) {
  return existsSync(home.accountFile) ? JSON.parse(readFileSync(home.accountFile, 'utf8')) : null;
}

export function appEnv(home, extra = {}) {
  return {
    ...process.env,
    HOME: home.root,
    XDG_CONFIG_HOME: home.config,
    XDG_DATA_HOME: home.data,
    XDG_CACHE_HOME: join(home.root, 'cache'),
    VELQ_ZIDUVIZ_APP: home.origin,
    COMPUTERNAME: COMPUTER_NAME,
    PATH: `${STAND_INS}:${process.env.PATH}`,
    VELQ_BROWSER_LOG: home.browserLog,
    ...extra,
  };
}

// Starts the application; stop() ends exactly this process and waits for it.
export function startApp(home, extra = {}) {
  const child = spawn(binary, [], { env: appEnv(home, extra), stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  return {
    child,
    exited,
    output: () => output,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return exited;
      child.kill('SIGTERM');
      // An unref'd timer, so a quick exit does not keep node waiting for it.
      const late = new Promise((r) => setTimeout(() => r(null), 5000).unref());
      const done = await Promise.race([exited, late]);
      if (done) return done;
      child.kill('SIGKILL');
      return exited;
    },
  };
}

// The stand-in; at the granted port another test run on this machine may hold it for a while.
async function claimCloud(options) {
  for (let tries = 0; ; tries++) {
    try {
      return await startCloud({ port: 0, ...options });
    } catch (failure) {
      if (failure.code !== 'EADDRINUSE' || tries >= 120) throw failure;
      await sleep(500);
    }
  }
}

// One test run: a home, the stand-in cloud and cleanup, whatever happens in `body`. Runs one at
// a time: a test that timed out goes on until its own waits end, and its application (one
// instance per user) must be gone before the next test starts one.
let previousRun = Promise.resolve();
export function withCloud(options, body) {
  const run = previousRun.then(() => runWithCloud(options, body));
  previousRun = run.catch(() => {});
  return run;
}

async function runWithCloud(options, body) {
  const cloud = await claimCloud(options);
  const home = makeHome();
  home.origin = cloud.origin;
  const apps = [];
  const drivers = [];
  const launch = (extra) => {
    const app = startApp(home, extra);
    apps.push(app);
    return app;
  };
  // The application started by WebKitWebDriver, driving the page of window `label`; `program`
  // may be a wrapper that starts the application itself.
  const drive = async (label, extra = {}, program = binary) => {
    const driver = await startDriver(appEnv(home, { ...extra, VELQ_AUTOMATION: '1', VELQ_AUTOMATION_WINDOW: label }));
    drivers.push(driver);
    await driver.open(program);
    return driver;
  };
  try {
    return await body({ home, cloud, launch, drive });
  } catch (failure) {
    for (const app of apps) console.error(`--- application output ---\n${app.output()}`);
    for (const driver of drivers) console.error(`--- WebKitWebDriver ---\n${driver.output()}`);
    console.error(`--- stand-in events ---\n${cloud.log.map((e) => JSON.stringify(e)).join('\n')}`);
    if (existsSync(home.browserLog)) console.error(`--- browser ---\n${readFileSync(home.browserLog, 'utf8')}`);
    throw failure;
  } finally {
    for (const app of apps) await app.stop();
    for (const driver of drivers) await driver.close();
    await cloud.close();
    home.remove();
  }
}

// A stored account the stand-in knows: the application starts signed in.
export const SEED = { clientId: 'client-seed', refreshToken: 'rt-seed' };
