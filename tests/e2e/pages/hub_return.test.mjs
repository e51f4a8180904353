// When the cloud application sends the hub to its own sign-in page, the hub goes back to its
// local page, which waits 4 s before it asks for a desktop session again; an access token the
// cloud refused meanwhile is replaced by a refresh, not asked with again.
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

test('a token refused mid-session is refreshed by the next request and the hub shows the session page', { timeout: 80000 }, () =>
  withCloud({ seed: SEED }, async ({ home, cloud, drive }) => {
    writeSettings(home);
    writeAccount(home, SEED);
    const hub = await drive('hub');
    const isSession = (e) => e.body?.intent === 'session';
    await cloud.waitFor('ziduviz', (e) => e.ok && isSession(e), { ms: 30000 });
    await cloud.waitFor('page', (e) => e.path === '/desktop', { ms: 15000 });
    // The token is revoked; the cloud application then sends the hub back to ask again.
    const refreshes = cloud.log.filter((e) => e.kind === 'refresh').length;
    const since = cloud.log.length;
    cloud.revokeAccess();
    cloud.settings.bounce = 1;
    await hub.run('setTimeout(() => location.reload(), 50); arguments[0](true)');
    const refused = await cloud.waitFor('ziduviz', (e) => e.ok === false, { ms: 30000, since });
    const refreshed = await cloud.waitFor('refresh', (e) => e.ok, { ms: 15000, since });
    const opened = await cloud.waitFor('ziduviz', (e) => e.ok && isSession(e), { ms: 15000, since });
    assert.ok(refused.at <= refreshed.at && refreshed.at <= opened.at);
    assert.equal(cloud.log.filter((e) => e.kind === 'refresh').length, refreshes + 1);
    assert.equal(cloud.log.slice(since).filter((e) => e.kind === 'ziduviz' && e.ok === false).length, 1,
      'the refused token is sent once');
    await cloud.waitFor('page', (e) => e.path === '/desktop', { ms: 15000, since: cloud.log.indexOf(opened) });
  }));
