// When the cloud application sends the hub to its own sign-in page, the hub goes back to its
// local page, which waits 4 s before it asks for a desktop session again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SEED, withCloud, writeAccount, writeSettings } from './harness.mjs';

test('the hub returns from the cloud sign-in page and asks again 4 s later', { timeout: 60000 }, () =>
  withCloud({ seed: SEED }, async ({ home, cloud, launch }) => {
    writeSettings(home);
    writeAccount(home, SEED);
    cloud.settings.bounce = 1;
    launch();
    const isSession = (e) => e.body?.intent === 'session';
    const first = await cloud.waitFor('ziduviz', isSession, { ms: 30000 });
    await cloud.waitFor('page', (e) => e.path === '/login', { ms: 15000 });
    const second = await cloud.waitFor('ziduviz', (e) => isSession(e) && e !== first, { ms: 20000 });
    const gap = second.at - first.at;
    assert.ok(gap >= 4000 && gap < 9000, `asked again ${gap} ms later`);
    const { body } = await cloud.waitFor('report', (e) => e.body?.page === 'desktop', { ms: 15000 });
    assert.equal(body.bridge, true);
  }));
