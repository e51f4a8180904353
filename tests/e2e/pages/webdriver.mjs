// A small W3C WebDriver client for WebKitWebDriver, which starts the application itself and
// drives the page of the window named by VELQ_AUTOMATION_WINDOW.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { freePort } from '../free_port.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The processes whose parent is `pid` (Linux /proc).
function childrenOf(pid) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) found.push(Number(name));
    } catch {}
  }
  return found;
}

// The zombie children of `pid` (ended, and not reaped by it), as "pid name".
export const zombiesOf = (pid) => childrenOf(pid).flatMap((child) => {
  try {
    const stat = readFileSync(`/proc/${child}/stat`, 'utf8');
    if (!stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) return [];
    return [`${child} ${stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))}`];
  } catch {
    return [];
  }
});

// Whether process `pid` still exists.
export const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// SIGTERM, then SIGKILL after 5 s; done when the process is gone.
async function endProcess(pid) {
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  for (const end = Date.now() + 5000; Date.now() < end && alive(pid); ) await new Promise((r) => setTimeout(r, 50));
  try {
    process.kill(pid, 'SIGKILL');
  } catch {}
}

export async function startDriver(env) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  driver.stdout.on('data', (d) => { output += d; });
  driver.stderr.on('data', (d) => { output += d; });
  const base = `http://127.0.0.1:${port}`;
  const request = async (method, path, body, ms) => {
    const response = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: ms ? AbortSignal.timeout(ms) : undefined,
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  };
  for (let i = 0; ; i++) {
    try {
      await request('GET', '/status');
      break;
    } catch (failure) {
      if (i > 100) throw new Error(`WebKitWebDriver did not start: ${output}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  let sid = null;
  const s = (path) => `/session/${sid}${path}`;
  const session = {
    output: () => output,
    async open(binary, args = []) {
      const value = await request('POST', '/session', {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
      });
      sid = value.sessionId;
      return value;
    },
    url: () => request('GET', s('/url')),
    go: (url) => request('POST', s('/url'), { url }),
    // The first element that the XPath finds, waiting up to `ms`.
    async find(xpath, ms = 15000) {
      const until = Date.now() + ms;
      for (;;) {
        try {
          const found = await request('POST', s('/element'), { using: 'xpath', value: xpath });
          return found[ELEMENT];
        } catch (failure) {
          if (Date.now() > until) throw failure;
          await new Promise((r) => setTimeout(r, 100));
        }
      }
    },
    click: (id) => request('POST', s(`/element/${id}/click`), {}),
    type: (id, text) => request('POST', s(`/element/${id}/value`), { text }),
    active: async () => (await request('GET', s('/element/active')))[ELEMENT],
    text: (id) => request('GET', s(`/element/${id}/text`)),
    handles: () => request('GET', s('/window/handles')),
    handle: () => request('GET', s('/window')),
    switchTo: (handle) => request('POST', s('/window'), { handle }),
    // Presses the primary button on the element for `ms`, then lets go.
    hold: (id, ms) => request('POST', s('/actions'), {
      actions: [{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: { [ELEMENT]: id }, x: 0, y: 0 },
          { type: 'pointerDown', button: 0 }, { type: 'pause', duration: ms }, { type: 'pointerUp', button: 0 },
        ],
      }],
    }),
    // Runs `script` in the page; it ends by calling arguments[arguments.length - 1](value).
    run: (script, args = []) => request('POST', s('/execute/async'), { script, args }),
    // The pids of the programs the driver started (the application).
    started: () => childrenOf(driver.pid),
    // Ends the session, the driver and the application it started: a session delete that hangs
    // or leaves the application running must not leave it behind for the next test.
    async close() {
      if (sid) await request('DELETE', s(''), undefined, 10000).catch(() => {});
      sid = null;
      const started = childrenOf(driver.pid);
      driver.kill('SIGTERM');
      await new Promise((r) => (driver.exitCode !== null ? r() : driver.once('exit', r)));
      await Promise.all(started.map(endProcess));
    },
  };
  return session;
}
