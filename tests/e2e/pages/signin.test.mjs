// Signed out at start, the hub shows the sign-in page; a sign-in through the browser and the
// loopback redirect stores the refresh token protected and the hub moves to the cloud's
// desktop session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CLOUD_ORIGIN, readAccount, sleep, withCloud, writeSettings } from './harness.mjs';

const button = (text) => `//button[normalize-space(.)='${text}']`;

test('a sign-in from the hub ends on the desktop session with the account stored', { timeout: 90000 }, () =>
  withCloud({}, async ({ home, cloud, drive }) => {
    writeSettings(home);
    const hub = await drive('hub');

    const google = await hub.find(button('Sign in with Google'));
    assert.equal(await hub.text(await hub.find("//p[contains(@class,'hub-tag')]")), 'Sign in to use Velquor Ziduviz.');
    assert.equal(await hub.run('arguments[0](document.visibilityState)'), 'visible');
    assert.equal(readAccount(home), null);

    await hub.click(google);
    const registered = await cloud.waitFor('register');
    assert.deepEqual(registered.body.redirect_uris, ['http://127.0.0.1/callback']);
    const start = await cloud.waitFor('start');
    assert.equal(start.provider, 'google');
    const token = await cloud.waitFor('token');
    assert.equal(token.ok, true, 'the code exchange passed the PKCE check');
    await cloud.waitFor('page', (e) => e.path === '/desktop');

    const account = readAccount(home);
    assert.deepEqual(Object.keys(account), ['origin', 'clientId', 'refreshToken']);
    assert.equal(account.origin, CLOUD_ORIGIN);
    assert.equal(account.clientId, registered.clientId);
    assert.notEqual(account.refreshToken, '');
    assert.ok(!cloud.tokensIssued().includes(account.refreshToken), 'the refresh token is not stored in the clear');
    assert.match(account.refreshToken, /^[A-Za-z0-9+/]+=*$/);

    let url = '';
    for (let i = 0; i < 50 && url !== `${CLOUD_ORIGIN}/desktop`; i++, await sleep(100)) url = await hub.url();
    assert.equal(url, `${CLOUD_ORIGIN}/desktop`);

    // Back on the local page (a remote page may not ask): the account reads as signed in.
    await hub.go('velq://app/index.html');
    const answer = await hub.run('window.__VELQ__.invoke("account").then(arguments[0], (e) => arguments[0]({ failed: e }))');
    assert.deepEqual(answer, { clientId: registered.clientId, signedIn: true });
  }));
