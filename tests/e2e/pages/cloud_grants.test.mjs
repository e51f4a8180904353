// Signed in at start, the hub opens the cloud's desktop page; that remote page (served from the
// origin the cloud grants name) may call the commands granted to cloud pages and is refused
// pc_call and the local pages' own commands (the tray's Quit among them).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { GRANTED_PORT, SEED, withCloud, writeAccount, writeSettings } from './harness.mjs';

test('a cloud page in the hub is refused pc_call and the tray commands', { timeout: 60000 }, () =>
  withCloud({ seed: SEED, port: GRANTED_PORT }, async ({ home, cloud, launch }) => {
    writeSettings(home);
    writeAccount(home, SEED);
    launch();
    const session = await cloud.waitFor('ziduviz', (e) => e.body?.intent === 'session', { ms: 30000 });
    assert.ok(session.ok);
    const { body } = await cloud.waitFor('report', (e) => e.body?.page === 'desktop', { ms: 30000 });
    assert.equal(body.href, `${cloud.origin}/desktop`);
    assert.equal(body.bridge, true);
    assert.deepEqual(body.tries.pc_call, { ok: false, error: 'Command pc_call not allowed by ACL' });
    for (const command of ['account', 'tray_shown', 'tray_menu']) {
      assert.deepEqual(body.tries[command], { ok: false, error: `Command ${command} not allowed by ACL` });
    }
    assert.deepEqual(body.tries.settings, { ok: true });
  }));
