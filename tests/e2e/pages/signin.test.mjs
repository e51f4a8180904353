// Signed out at start, the hub shows the sign-in page; a sign-in through the browser and the
// loopback redirect stores the refresh token protected and the hub moves to the cloud's
// desktop session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readAccount, sleep, withCloud, writeAccount, writeSettings } from './harness.mjs';
import { zombiesOf } from './webdriver.mjs';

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
    assert.equal(account.origin, cloud.origin);
    assert.equal(account.clientId, registered.clientId);
    assert.notEqual(account.refreshToken, '');
    assert.ok(!cloud.tokensIssued().includes(account.refreshToken), 'the refresh token is not stored in the clear');
    assert.match(account.refreshToken, /^[A-Za-z0-9+/]+=*$/);

    let url = '';
    for (let i = 0; i < 50 && url !== `${cloud.origin}/desktop`; i++, await sleep(100)) url = await hub.url();
    assert.equal(url, `${cloud.origin}/desktop`);

    // The browser the desktop started for the sign-in (the stand-in) has ended and was reaped.
    const [app] = hub.started();
    let zombies = zombiesOf(app);
    for (let i = 0; i < 100 && zombies.length; i++, await sleep(100)) zombies = zombiesOf(app);
    assert.deepEqual(zombies, [], 'no ended child of the application is left unreaped');

    // Back on the local page (a remote page may not ask): the account reads as signed in.
    await hub.go('velq://app/index.html');
    const answer = await hub.run('window.__VELQ__.invoke("account").then(arguments[0], (e) => arguments[0]({ failed: e }))');
    assert.deepEqual(answer, { clientId: registered.clientId, signedIn: true });

    // The bar's computer link, failing every 5 s while signed out, now connects.
    const hello = await cloud.waitFor('hello', () => true, { ms: 15000 });
    assert.equal(hello.message.type, 'hello');
  }));

test('an e-mail sign-in checks the address, sends the link and finishes when the link is opened', { timeout: 90000 }, () =>
  withCloud({}, async ({ home, cloud, drive }) => {
    writeSettings(home);
    const hub = await drive('hub');

    // The switch changes only the first words of the method buttons.
    await hub.click(await hub.find(button('Sign up')));
    await hub.find(button('Sign up with GitHub'));
    await hub.click(await hub.find(button('Sign in')));

    const note = "//p[@role='status']";
    await hub.click(await hub.find(button('Continue with email')));
    const field = await hub.find("//input[@name='Email']");
    assert.equal(await hub.active(), field, 'the e-mail field takes the focus when it is shown');
    assert.equal(await hub.run(`arguments[0](document.evaluate("${button('Sign in with Google')}", document).iterateNext() === null)`), true);
    await hub.type(field, 'ann@example');
    await hub.click(await hub.find(button('Continue with email')));
    assert.equal(await hub.text(await hub.find(note)), 'Enter a valid email address.');
    assert.equal(cloud.log.filter((e) => e.kind === 'magic-link').length, 0);

    await hub.type(field, '.com  ');
    await hub.click(await hub.find(button('Continue with email')));
    const sent = await cloud.waitFor('magic-link');
    assert.equal(sent.email, 'ann@example.com', 'the trimmed address is sent');
    assert.equal(await hub.text(await hub.find(note)), 'We sent a link to ann@example.com. Open it to continue.');

    // The person opens the link from the mail in a browser.
    const browser = await fetch(sent.link, { redirect: 'follow' });
    assert.equal(browser.status, 200);
    assert.match(await browser.text(), /You are signed in\. Go back to Velquor Ziduviz\./);
    await cloud.waitFor('page', (e) => e.path === '/desktop');
    assert.notEqual(readAccount(home).refreshToken, '');
  }));

test('a stored refresh token that the cloud refuses signs out and brings back the sign-in page', { timeout: 90000 }, () =>
  withCloud({}, async ({ home, cloud, drive }) => {
    writeSettings(home);
    writeAccount(home, { clientId: 'client-old', refreshToken: 'rt-revoked' });
    const hub = await drive('hub');
    const refused = await cloud.waitFor('refresh', () => true, { ms: 30000 });
    assert.equal(refused.ok, false);
    await hub.find(button('Sign in with Google'), 20000);
    const account = readAccount(home);
    assert.deepEqual(account, { origin: cloud.origin, clientId: 'client-old', refreshToken: '' });
    // One refusal is enough: the pages stop asking once signed out.
    await sleep(6000);
    assert.equal(cloud.log.filter((e) => e.kind === 'refresh').length, 1);
    assert.equal(cloud.log.filter((e) => e.kind === 'hello').length, 0);
  }));

test('a stored client id the cloud has forgotten is registered again and the sign-in finishes', { timeout: 90000 }, () =>
  withCloud({ seed: { clientId: 'client-old', refreshToken: 'rt-old' } }, async ({ home, cloud, drive }) => {
    writeSettings(home);
    // Signed out earlier: the client id stays for the next sign-in, and the cloud has dropped it.
    writeAccount(home, { clientId: 'client-old', refreshToken: '' });
    cloud.forgetClient('client-old');
    const hub = await drive('hub');
    await hub.click(await hub.find(button('Sign in with GitHub')));
    const registered = await cloud.waitFor('register');
    await cloud.waitFor('page', (e) => e.path === '/desktop');
    const account = readAccount(home);
    assert.equal(account.clientId, registered.clientId);
    assert.notEqual(account.refreshToken, '');
    assert.equal(cloud.log.filter((e) => e.kind === 'register').length, 1);
    const starts = cloud.log.filter((e) => e.kind === 'start');
    assert.equal(starts.length, 1, 'the browser is sent once, with the new client id');
    assert.equal(new URL(starts[0].next, cloud.origin).searchParams.get('client_id'), registered.clientId);
  }));

test('a sign-in the person declines at the cloud says so and can be started again', { timeout: 90000 }, () =>
  withCloud({}, async ({ home, cloud, drive }) => {
    writeSettings(home);
    cloud.settings.deny = true;
    const hub = await drive('hub');
    await hub.click(await hub.find(button('Sign in with GitHub')));
    await cloud.waitFor('authorize');
    const note = await hub.find("//p[@role='status' and normalize-space(.)='Sign-in was cancelled.']");
    assert.ok(note);
    assert.equal(await hub.run(`arguments[0]([...document.querySelectorAll('button.hub-button')].every((b) => !b.disabled))`), true);
    assert.equal(readAccount(home)?.refreshToken ?? '', '');
    assert.equal(cloud.log.filter((e) => e.kind === 'token').length, 0);
  }));
