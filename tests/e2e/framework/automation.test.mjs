// WebDriver automation only when VELQ_AUTOMATION=1 asks for it: with it, WebKitWebDriver gets a
// session on the window VELQ_AUTOMATION_WINDOW names; without it, no session.
//   VELQ_TEST_APP=<velq-framework-test-app> node --test automation.test.mjs
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { freePort } from '../free_port.mjs';
import { test } from 'node:test';

const app = process.env.VELQ_TEST_APP;

// Every process below `pid`, deepest first.
function descendants(pid) {
  let kids = [];
  try {
    kids = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
  return kids.flatMap((k) => [...descendants(k), k]);
}

async function withDriver(env, body) {
  const home = mkdtempSync('/tmp/velq-fw-wd-');
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: `${home}/config`, XDG_DATA_HOME: `${home}/data`, ...env },
    stdio: 'ignore',
  });
  const base = `http://127.0.0.1:${port}`;
  const request = async (method, path, payload, ms = 20000) => {
    const response = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: payload === undefined ? undefined : JSON.stringify(payload),
      signal: AbortSignal.timeout(ms),
    });
    return { ok: response.ok, value: (await response.json()).value };
  };
  try {
    for (let i = 0; ; i++) {
      try {
        await request('GET', '/status');
        break;
      } catch (error) {
        if (i > 200) throw error;
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    await body(request);
  } finally {
    for (const pid of descendants(driver.pid)) {
      try { process.kill(pid, 'SIGKILL'); } catch {}
    }
    driver.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

// A session comes in well under a second when automation is on; without it none ever comes.
const open = (request, ms) => request('POST', '/session', {
  capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: app, args: ['idle'] } } },
}, ms);

test('automation when asked for', { timeout: 40000 }, () =>
  withDriver({ VELQ_AUTOMATION: '1', VELQ_AUTOMATION_WINDOW: 'main' }, async (request) => {
    const session = await open(request);
    assert.ok(session.ok, JSON.stringify(session.value));
    const url = await request('GET', `/session/${session.value.sessionId}/url`);
    assert.equal(url.value, 'velq://app/t/plain.html');
  }));

test('no automation otherwise', { timeout: 40000 }, () =>
  withDriver({ VELQ_AUTOMATION: '' }, async (request) => {
    let session;
    try {
      session = await open(request, 6000);
    } catch {
      session = { ok: false };
    }
    assert.equal(session.ok, false);
  }));
