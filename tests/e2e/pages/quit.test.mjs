// Quitting from the tray while tool calls wait: a long `run` over the computer link and an
// `await_code` waiting for a sign-in redirect do not hold the quit. The process ends without
// waiting for them, with status 0 and, in a sanitizer build, without a report (ASan/UBSan write
// to a log folder here).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { SEED, binary, quitFromTray, sleep, withCloud, writeAccount, writeSettings } from './harness.mjs';
import { alive } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));

async function until(what, probe, ms) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    const value = probe();
    if (value) return value;
  }
  assert.fail(`${what} within ${ms} ms`);
}

const readIf = (path) => (existsSync(path) ? readFileSync(path, 'utf8').trim() : '');

test('quit from the tray while a long run and an await_code wait ends at once and cleanly', { timeout: 300000 }, (t) =>
  withCloud({ seed: SEED }, async ({ home, cloud, drive }) => {
    writeSettings(home);
    writeAccount(home, SEED);
    const out = join(home.root, 'quit');
    mkdirSync(out);
    // WebKitWebDriver starts the application; this wrapper tells its pid and exit status.
    const wrapper = join(home.root, 'app-wrapper.sh');
    writeFileSync(wrapper, `#!/bin/sh
"$VELQ_QUIT_APP" "$@" &
echo $! > "$VELQ_QUIT_OUT/pid"
wait $!
echo $? > "$VELQ_QUIT_OUT/status"
`);
    chmodSync(wrapper, 0o755);
    const sanitizers = {
      VELQ_QUIT_APP: resolve(binary),
      VELQ_QUIT_OUT: out,
      ASAN_OPTIONS: `halt_on_error=1:log_path=${out}/asan`,
      UBSAN_OPTIONS: `halt_on_error=1:print_stacktrace=1:log_path=${out}/ubsan`,
      LSAN_OPTIONS: `suppressions=${resolve(here, '../framework/lsan.supp')}`,
    };
    let pid = 0;
    let sleeper = 0;
    try {
      const bar = await drive('bar', sanitizers, wrapper);
      pid = Number(await until('the application pid', () => readIf(join(out, 'pid')), 10000));
      await cloud.waitFor('hello', () => true, { ms: 60000 });

      // Never answered: the stand-in refuses it when it closes.
      cloud.call('run', { command: `echo $$ > '${out}/run.pid'; exec sleep 600` }, { id: 'long', ms: 300000 })
        .catch(() => {});
      sleeper = Number(await until('the run started', () => readIf(join(out, 'run.pid')), 20000));

      const waiting = await bar.run(`const done = arguments[arguments.length - 1];
        const invoke = window.__VELQ__.invoke;
        invoke('open_callback').then((port) => {
          let settled = false;
          invoke('await_code').then(() => { settled = true; }, () => { settled = true; });
          setTimeout(() => done({ port, settled }), 1000);
        }, (failure) => done({ failed: String(failure) }));`);
      assert.equal(typeof waiting.port, 'number', JSON.stringify(waiting));
      assert.equal(waiting.settled, false, 'await_code waits for the redirect');

      assert.ok(alive(sleeper), 'the run is still going');
      await quitFromTray(pid);
      const quitAt = Date.now();
      // Generous for a sanitizer build on a busy machine, and far below the run's own 600 s: an
      // end within it did not wait for the run.
      const status = await until('the application ended after Quit', () => readIf(join(out, 'status')), 120000);
      const tookMs = Date.now() - quitAt;
      t.diagnostic(`ended ${tookMs} ms after Quit`);

      const reports = readdirSync(out).filter((name) => /^(asan|ubsan)\./.test(name));
      assert.deepEqual(reports, [], reports.map((name) => readFileSync(join(out, name), 'utf8')).join('\n'));
      assert.equal(status, '0');
      assert.ok(!cloud.log.some((e) => e.kind === 'result' && e.message.id === 'long'), 'the long run was never answered');
    } finally {
      if (pid && alive(pid)) process.kill(pid, 'SIGKILL');
      if (sleeper && alive(sleeper)) process.kill(sleeper, 'SIGKILL');
    }
  }));
