import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { CLIENT_REFUSED, SIGNED_OUT, codeChallenge, makeAccount, randomToken } from '../src/lib/cloud.js';
import { UNREACHABLE_TEXT } from '../src/lib/errors.js';
import { fakeClock, fakeInvoke, flush, reply } from './fakes.js';

const ORIGIN = 'https://cloud.example';
const METADATA = {
  authorization_endpoint: `${ORIGIN}/oauth/authorize?prompt=login&scope=old`,
  registration_endpoint: `${ORIGIN}/oauth/register`,
  token_endpoint: `${ORIGIN}/oauth/token`,
};

// A cloud that records requests; `routes` maps "METHOD url-without-query" to an answer function.
function fakeFetch(routes) {
  const requests = [];
  const fetch = async (url, init = {}) => {
    const method = init.method ?? 'GET';
    requests.push({ url, method, init });
    const route = routes[`${method} ${url.split('?')[0]}`];
    if (!route) throw new TypeError('Load failed');
    return route(url, init);
  };
  fetch.requests = requests;
  return fetch;
}

// A text body is the answer's raw text, so '<html>' is an answer that is not JSON.
function signInRig({
  clientId = 'c-1', redirect, tokenStatus = 200, registered = { client_id: 'c-new' }, metadata = METADATA,
  tokens = { access_token: 'a-1', refresh_token: 'r-1' }, authorize,
} = {}) {
  const opened = [];
  let authorizeUrl = null;
  const fetch = fakeFetch({
    [`GET ${ORIGIN}/.well-known/oauth-authorization-server`]: () => reply(200, metadata),
    [`POST ${ORIGIN}/oauth/register`]: () => reply(201, registered),
    [`POST ${ORIGIN}/oauth/token`]: () => reply(tokenStatus, tokens),
    [`POST ${ORIGIN}/api/auth/magic-link`]: () => reply(0, ''),
    ...(authorize ? { [`GET ${ORIGIN}/oauth/authorize`]: authorize } : {}),
  });
  const invoke = fakeInvoke({
    origin: () => ORIGIN,
    open_callback: () => 49152,
    account: () => ({ clientId, signedIn: false }),
    remember_client: (args) => {
      if (typeof args.clientId !== 'string') throw 'invalid args `clientId` for command `remember_client`: command remember_client missing required key clientId';
      return null;
    },
    open_url: ({ url }) => { opened.push(url); return null; },
    await_code: () => {
      // The browser ends at the loopback redirect with the state the page sent.
      const next = opened[0] ? decodeURIComponent(opened[0].split('?next=')[1]) : null;
      const magic = fetch.requests.find((r) => r.url.endsWith('/api/auth/magic-link'));
      authorizeUrl = new URL(next ?? JSON.parse(magic.init.body).next, ORIGIN);
      const state = authorizeUrl.searchParams.get('state');
      return redirect ? redirect(state) : `code=k-1&state=${state}`;
    },
    keep_tokens: () => null,
  });
  const account = makeAccount({ invoke, fetch, crypto: webcrypto, sleep: async () => {} });
  return { account, invoke, fetch, opened, authorize: () => authorizeUrl };
}

test('random tokens are 43 base64url characters and the challenge is S256 of the verifier', async () => {
  const token = randomToken(webcrypto);
  assert.match(token, /^[A-Za-z0-9_-]{43}$/);
  assert.notEqual(token, randomToken(webcrypto));
  // RFC 7636, appendix B.
  assert.equal(
    await codeChallenge(webcrypto, 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk'),
    'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
  );
});

test('a Google sign-in opens the start page with the authorization address and keeps the tokens', async () => {
  const rig = signInRig();
  await rig.account.signIn('google', '');

  assert.equal(rig.opened.length, 1);
  const [start, next] = rig.opened[0].split('?next=');
  assert.equal(start, `${ORIGIN}/api/auth/google/start`);
  const authorize = rig.authorize();
  assert.equal(decodeURIComponent(next), authorize.pathname + authorize.search);
  // Existing parameters are replaced in place, new ones follow in order.
  assert.deepEqual([...authorize.searchParams.keys()], [
    'prompt', 'scope', 'client_id', 'code_challenge', 'code_challenge_method', 'redirect_uri',
    'response_type', 'state',
  ]);
  const q = authorize.searchParams;
  assert.equal(q.get('client_id'), 'c-1');
  assert.equal(q.get('code_challenge_method'), 'S256');
  assert.equal(q.get('redirect_uri'), 'http://127.0.0.1:49152/callback');
  assert.equal(q.get('response_type'), 'code');
  assert.equal(q.get('scope'), 'dictation:use');

  const token = rig.fetch.requests.find((r) => r.url === METADATA.token_endpoint);
  const form = token.init.body;
  assert.ok(form instanceof URLSearchParams);
  assert.deepEqual([...form.keys()], ['client_id', 'code', 'code_verifier', 'grant_type', 'redirect_uri']);
  assert.equal(form.get('code'), 'k-1');
  assert.equal(form.get('grant_type'), 'authorization_code');
  assert.equal(form.get('redirect_uri'), 'http://127.0.0.1:49152/callback');
  assert.equal(await codeChallenge(webcrypto, form.get('code_verifier')), q.get('code_challenge'));

  assert.deepEqual(rig.invoke.calls.at(-1), ['keep_tokens', {
    clientId: 'c-1', tokens: { access_token: 'a-1', refresh_token: 'r-1' },
  }]);
  assert.ok(!rig.invoke.names().includes('remember_client'), 'a stored client id skips registration');
});

test('without a stored client id the page registers and remembers the new id before the browser opens', async () => {
  const rig = signInRig({ clientId: '' });
  await rig.account.signIn('github', '');
  const register = rig.fetch.requests.find((r) => r.url === METADATA.registration_endpoint);
  assert.equal(register.init.headers['content-type'], 'application/json');
  assert.equal(register.init.body, JSON.stringify({
    client_name: 'Velquor Ziduviz',
    grant_types: ['authorization_code', 'refresh_token'],
    redirect_uris: ['http://127.0.0.1/callback'],
    response_types: ['code'],
    token_endpoint_auth_method: 'none',
  }));
  const names = rig.invoke.names();
  assert.ok(names.indexOf('remember_client') < names.indexOf('open_url'));
  assert.deepEqual(rig.invoke.calls.find(([n]) => n === 'remember_client')[1], { clientId: 'c-new' });
  assert.ok(rig.opened[0].startsWith(`${ORIGIN}/api/auth/github?next=`));
  assert.equal(rig.authorize().searchParams.get('client_id'), 'c-new');
});

test('a registration answer without client_id fails with the remember_client error', async () => {
  const rig = signInRig({ clientId: '', registered: { error: 'nope' } });
  await assert.rejects(rig.account.signIn('google', ''), /missing required key clientId/);
  assert.equal(rig.opened.length, 0);
});

test('an e-mail sign-in posts the link request as plain text without CORS and waits for the redirect', async () => {
  const rig = signInRig();
  await rig.account.signIn('email', 'ann@example.com');
  const magic = rig.fetch.requests.find((r) => r.url === `${ORIGIN}/api/auth/magic-link`);
  assert.equal(magic.init.mode, 'no-cors');
  assert.equal(magic.init.headers, undefined);
  const body = JSON.parse(magic.init.body);
  assert.deepEqual(Object.keys(body), ['email', 'name', 'next']);
  assert.equal(body.email, 'ann@example.com');
  assert.equal(body.name, '');
  assert.ok(body.next.startsWith('/oauth/authorize?'));
  assert.equal(rig.opened.length, 0);
});

test('redirects that do not finish the sign-in fail with the right sentence', async () => {
  const cases = [
    { redirect: (state) => `code=&state=${state}`, error: 'Sign-in did not finish. Try again.' },
    { redirect: (state) => `state=${state}`, error: 'Sign-in did not finish. Try again.' },
    { redirect: () => 'code=k-1&state=forged', error: 'Sign-in did not finish. Try again.' },
    { redirect: (state) => `error=access_denied&state=${state}`, error: 'Sign-in was cancelled.' },
    { redirect: () => 'error=access_denied', error: 'Sign-in was cancelled.' },
    { redirect: (state) => `code=k-1&state=${state}`, tokenStatus: 400, error: 'Sign-in did not finish. Try again.' },
  ];
  for (const c of cases) {
    const rig = signInRig(c);
    await assert.rejects(rig.account.signIn('google', ''), { message: c.error }, c.redirect('s'));
    assert.ok(!rig.invoke.names().includes('keep_tokens'));
  }
});

test('a failed metadata request fails the sign-in with the status', async () => {
  const fetch = fakeFetch({ [`GET ${ORIGIN}/.well-known/oauth-authorization-server`]: () => reply(503, {}) });
  const invoke = fakeInvoke({ origin: () => ORIGIN, open_callback: () => 1, account: () => ({ clientId: 'c' }) });
  const account = makeAccount({ invoke, fetch, crypto: webcrypto, sleep: async () => {} });
  await assert.rejects(account.signIn('google', ''), { message: 'Velquor answered 503.' });
});

test('cloud answers that are not JSON fail in the system\'s words, never with a parse error', async () => {
  const cases = [
    [{ metadata: '<html>' }, 'Velquor answered 200.'],
    [{ metadata: 'null' }, 'Velquor answered 200.'],
    [{ metadata: '[]' }, 'Velquor answered 200.'],
    [{ clientId: '', registered: '<html>' }, 'Velquor answered 201.'],
    [{ tokens: '<html>' }, 'Sign-in did not finish. Try again.'],
  ];
  for (const [rig, message] of cases) {
    const r = signInRig(rig);
    await assert.rejects(r.account.signIn('google', ''), { message }, JSON.stringify(rig));
    assert.ok(!r.invoke.names().includes('keep_tokens'));
  }
  const refresh = refreshRig(200, '<html>');
  await assert.rejects(refresh.make().accessToken(), { message: 'Velquor answered 200.' });
  assert.equal(refresh.back.state.refresh, 'r-1');
});

test('a sign-in replaced by a newer one opens no page and takes no listener', async () => {
  for (const method of ['google', 'email']) {
    const rig = signInRig();
    const replaced = new AbortController();
    const started = rig.account.signIn(method, 'ann@example.com', { signal: replaced.signal });
    replaced.abort();
    await assert.rejects(started, { message: 'Start signing in again.' });
    assert.deepEqual(rig.opened, []);
    assert.equal(rig.fetch.requests.some((r) => r.url.endsWith('/api/auth/magic-link')), false);
    assert.equal(rig.invoke.names().includes('await_code'), false);
  }
});

// The back end's hand-out rule: one page gets the refresh token, others wait 20 s or until
// keep_tokens / token_failed / sign_out.
function tokenBackEnd(clock, { refreshToken = 'r-1' } = {}) {
  const state = { access: null, refresh: refreshToken, handout: null };
  const invoke = fakeInvoke({
    origin: () => ORIGIN,
    token_state: () => {
      if (state.access && state.access.expires > clock.now() + 60000) return { access: state.access.token };
      if (!state.refresh) return { signedOut: true };
      if (state.handout === null || clock.now() - state.handout >= 20000) {
        state.handout = clock.now();
        return { clientId: 'c-1', refresh: state.refresh };
      }
      return { wait: true };
    },
    keep_tokens: ({ tokens }) => {
      state.access = { token: tokens.access_token, expires: clock.now() + (tokens.expires_in ?? 3600) * 1000 };
      state.handout = null;
      if (tokens.refresh_token !== undefined) state.refresh = tokens.refresh_token;
      return null;
    },
    token_failed: (args) => {
      if (args?.token === undefined) state.handout = null;
      else if (state.access?.token === args.token) state.access = null;
      return null;
    },
    sign_out: () => { state.access = null; state.handout = null; state.refresh = ''; return null; },
  });
  return { state, invoke };
}

function refreshRig(status, body = { access_token: 'a-2', expires_in: 3600 }) {
  const clock = fakeClock();
  const back = tokenBackEnd(clock);
  const fetch = fakeFetch({
    [`GET ${ORIGIN}/.well-known/oauth-authorization-server`]: () => reply(200, METADATA),
    [`POST ${ORIGIN}/oauth/token`]: () => reply(status, body),
  });
  const make = () => makeAccount({ invoke: back.invoke, fetch, crypto: webcrypto, ...clock });
  return { clock, back, fetch, make };
}

test('a refresh keeps the new tokens, answers the access token and frees the hand-out last', async () => {
  const rig = refreshRig(200);
  const account = rig.make();
  assert.equal(await account.accessToken(), 'a-2');
  const names = rig.back.invoke.names().filter((n) => n !== 'origin');
  assert.deepEqual(names, ['token_state', 'keep_tokens', 'token_failed']);
  const form = rig.fetch.requests.find((r) => r.method === 'POST').init.body;
  assert.deepEqual([...form.entries()], [['client_id', 'c-1'], ['grant_type', 'refresh_token'], ['refresh_token', 'r-1']]);
  // Without refresh_token in the answer the stored one stays.
  assert.equal(rig.back.state.refresh, 'r-1');
  // The cached token is answered without another refresh.
  assert.equal(await account.accessToken(), 'a-2');
  assert.equal(rig.fetch.requests.filter((r) => r.method === 'POST').length, 1);
});

test('a refresh refused with 400 or 401 signs out; other failures keep the account', async () => {
  for (const status of [400, 401]) {
    const rig = refreshRig(status, { error: 'invalid_grant' });
    await assert.rejects(rig.make().accessToken(), (thrown) => thrown === SIGNED_OUT);
    assert.deepEqual(rig.back.invoke.names().filter((n) => n !== 'origin'), ['token_state', 'sign_out', 'token_failed']);
    assert.equal(rig.back.state.refresh, '');
  }
  for (const status of [302, 403, 408, 429, 499, 500, 503]) {
    const rig = refreshRig(status, {});
    await assert.rejects(rig.make().accessToken(), { message: `Velquor answered ${status}.` });
    assert.deepEqual(rig.back.invoke.names().filter((n) => n !== 'origin'), ['token_state', 'token_failed']);
    assert.equal(rig.back.state.refresh, 'r-1');
  }
});

test('a failing token endpoint is asked again after a pause that grows to a minute, for every caller', async () => {
  const statuses = [429, 503, 408, 500, 502, 504, 500, 200];
  const rig = refreshRig(0);
  const answers = [];
  const fetch = async (url, init) => {
    if (init?.method === 'POST') {
      const status = statuses.shift();
      answers.push(status);
      return reply(status, status === 200 ? { access_token: 'a-2' } : {});
    }
    return rig.fetch(url, init);
  };
  const account = makeAccount({ invoke: rig.back.invoke, fetch, crypto: webcrypto, ...rig.clock });
  const waited = [];
  for (let failure = 0; failure < 7; failure++) {
    await assert.rejects(account.accessToken(), { message: /^Velquor answered \d+\.$/ });
    // The link, an upload and the hub ask during the pause: the endpoint is not asked again.
    const asked = answers.length;
    let pause = 0;
    for (; answers.length === asked; pause += 500) {
      await rig.clock.advance(500);
      await account.accessToken().catch(() => {});
      await account.accessToken().catch(() => {});
    }
    waited.push(pause);
    if (answers.at(-1) === 200) break;
  }
  // 2 s, doubled at each failure, no more than a minute; every pause frees the hand-out at once.
  assert.deepEqual(waited, [2000, 4000, 8000, 16000, 32000, 60000, 60000]);
  assert.deepEqual(answers, [429, 503, 408, 500, 502, 504, 500, 200]);
  assert.equal(await account.accessToken(), 'a-2');
  assert.ok(!rig.back.invoke.names().includes('sign_out'));
  assert.equal(rig.back.state.refresh, 'r-1');
});

test('a token or metadata request the cloud never answers fails after its time limit', async () => {
  for (const silent of ['GET', 'POST']) {
    const rig = refreshRig(200);
    const fetch = (url, init) => (
      (init?.method ?? 'GET') === silent ? new Promise(() => {}) : rig.fetch(url, init));
    const account = makeAccount({ invoke: rig.back.invoke, fetch, crypto: webcrypto, ...rig.clock });
    const token = account.accessToken();
    let settled = false;
    token.then(() => { settled = true; }, () => { settled = true; });
    await rig.clock.advance(14000);
    assert.equal(settled, false, silent);
    await rig.clock.advance(1000);
    await assert.rejects(token, { name: 'TimeoutError', message: 'Velquor did not answer.' });
    assert.equal(rig.back.invoke.names().at(-1), 'token_failed', silent);
    assert.equal(rig.back.state.refresh, 'r-1', silent);
  }
});

test('a 401 mid-session drops the refused token once, refreshes and sends again', async () => {
  const rig = refreshRig(200, { access_token: 'a-3', expires_in: 3600 });
  await rig.back.invoke('keep_tokens', { tokens: { access_token: 'a-2' } });
  const seen = [];
  const fetch = async (url, init) => {
    if (url.endsWith('/api/ziduviz')) {
      seen.push(init.headers.Authorization);
      return init.headers.Authorization === 'Bearer a-3' ? reply(200, { url: `${ORIGIN}/desk/2` }) : reply(401, {});
    }
    return rig.fetch(url, init);
  };
  const account = makeAccount({ invoke: rig.back.invoke, fetch, crypto: webcrypto, ...rig.clock });
  const replaced = [];
  await account.openZiduvizSession({ replace: (url) => replaced.push(url) });
  assert.deepEqual(replaced, [`${ORIGIN}/desk/2`]);
  assert.deepEqual(seen, ['Bearer a-2', 'Bearer a-3']);
  assert.deepEqual(rig.back.invoke.calls.find(([name, args]) => name === 'token_failed' && args)?.[1], { token: 'a-2' });

  // Refused again with the fresh token: the status, no loop of refreshes.
  const refusing = async (url, init) => (url.endsWith('/api/ziduviz') ? reply(401, {}) : rig.fetch(url, init));
  const again = makeAccount({ invoke: rig.back.invoke, fetch: refusing, crypto: webcrypto, ...rig.clock });
  const refreshes = rig.fetch.requests.filter((r) => r.method === 'POST').length;
  await assert.rejects(again.ziduvizRequest({ intent: 'session' }), { message: 'Velquor answered 401.' });
  assert.equal(rig.fetch.requests.filter((r) => r.method === 'POST').length, refreshes + 1);
});

test('signed out comes through as the marker and a network failure as our sentence', async () => {
  const clock = fakeClock();
  const back = tokenBackEnd(clock, { refreshToken: '' });
  const account = makeAccount({ invoke: back.invoke, fetch: fakeFetch({}), crypto: webcrypto, sleep: clock.sleep });
  await assert.rejects(account.accessToken(), (thrown) => thrown === SIGNED_OUT);

  const rig = refreshRig(200);
  const offline = makeAccount({ invoke: rig.back.invoke, fetch: fakeFetch({}), crypto: webcrypto, sleep: rig.clock.sleep });
  await assert.rejects(offline.accessToken(), { name: 'NetworkError', message: UNREACHABLE_TEXT });
  assert.equal(rig.back.invoke.names().at(-1), 'token_failed');
});

test('two pages asking at once make one refresh; the other waits and takes the same token', async () => {
  const rig = refreshRig(200);
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  const slow = rig.fetch;
  const fetch = async (url, init) => {
    if (init?.method === 'POST') await gate;
    return slow(url, init);
  };
  const pageA = makeAccount({ invoke: rig.back.invoke, fetch, crypto: webcrypto, sleep: rig.clock.sleep });
  const pageB = makeAccount({ invoke: rig.back.invoke, fetch, crypto: webcrypto, sleep: rig.clock.sleep });
  const a = pageA.accessToken();
  await flush();
  const b = pageB.accessToken();
  await rig.clock.advance(900);
  assert.ok(rig.back.invoke.names().filter((n) => n === 'token_state').length >= 3, 'B polls while A refreshes');
  release();
  await flush();
  await rig.clock.advance(300);
  assert.deepEqual(await Promise.all([a, b]), ['a-2', 'a-2']);
  assert.equal(slow.requests.filter((r) => r.method === 'POST').length, 1);
});

test('the cloud link supplies a fresh bearer header each time', async () => {
  const rig = refreshRig(200);
  const link = await rig.make().cloudLink();
  assert.equal(link.origin, ORIGIN);
  assert.deepEqual(await link.headers(), { Authorization: 'Bearer a-2' });
});

test('the desktop session replaces the page with the answer, or fails with the status', async () => {
  const clock = fakeClock();
  const back = tokenBackEnd(clock);
  await back.invoke('keep_tokens', { tokens: { access_token: 'a-9' } });
  const answers = [
    reply(200, { url: `${ORIGIN}/desk/1` }), reply(502, {}), reply(200, {}),
    reply(200, { url: 'javascript:alert(1)' }), reply(200, { url: 'velq://app/bar.html' }), reply(200, { url: '/relative' }),
    reply(200, '<html>'),
  ];
  const fetch = fakeFetch({ [`POST ${ORIGIN}/api/ziduviz`]: () => answers.shift() });
  const account = makeAccount({ invoke: back.invoke, fetch, crypto: webcrypto, sleep: clock.sleep });
  const replaced = [];
  const location = { replace: (url) => replaced.push(url) };

  await account.openZiduvizSession(location);
  assert.deepEqual(replaced, [`${ORIGIN}/desk/1`]);
  const sent = fetch.requests[0].init;
  assert.deepEqual(sent.headers, { Authorization: 'Bearer a-9', 'content-type': 'application/json' });
  assert.equal(sent.body, '{"intent":"session"}');

  await assert.rejects(account.openZiduvizSession(location), { message: 'Velquor answered 502.' });
  for (let i = 0; i < 4; i++) {
    await assert.rejects(account.openZiduvizSession(location), { message: 'Velquor sent no desktop page.' });
  }
  await assert.rejects(account.openZiduvizSession(location), { message: 'Velquor answered 200.' });
  assert.equal(replaced.length, 1);
});

test('a token the back end cannot open yet is a passing failure: no refresh, no sign-out', async () => {
  const rig = refreshRig(200);
  const later = rig.back.invoke;
  let ready = false;
  const invoke = async (command, args) => {
    if (command === 'token_state' && !ready) throw 'The sign-in is not available yet.';
    return later(command, args);
  };
  const account = makeAccount({ invoke, fetch: rig.fetch, crypto: webcrypto, sleep: rig.clock.sleep });
  await assert.rejects(account.accessToken(), (thrown) => thrown === 'The sign-in is not available yet.');
  assert.equal(rig.fetch.requests.length, 0);
  assert.ok(!later.names().includes('sign_out'));
  ready = true;
  assert.equal(await account.accessToken(), 'a-2');
});

test('a wall clock set back during the pause after a failed refresh does not hold refreshes back', async () => {
  const statuses = [503, 200];
  const rig = refreshRig(0);
  const fetch = async (url, init) => {
    if (init?.method !== 'POST') return rig.fetch(url, init);
    const status = statuses.shift();
    return reply(status, status === 200 ? { access_token: 'a-2' } : {});
  };
  let back = 0;
  const account = makeAccount({
    invoke: rig.back.invoke, fetch, crypto: webcrypto, ...rig.clock, now: () => rig.clock.now() - back,
  });
  await assert.rejects(account.accessToken(), { message: 'Velquor answered 503.' });
  back = 3_600_000;  // the clock is set an hour back
  await rig.clock.advance(2000);
  assert.equal(await account.accessToken(), 'a-2');
});

test('a client id the cloud refuses at the authorization address is registered again, once', async () => {
  // The browser is sent on (a redirect) for a known client; an unknown one gets the cloud's page.
  const sentOn = { status: 0, ok: false, type: 'opaqueredirect', json: async () => ({}) };
  const cases = [
    { name: 'stored id forgotten', stored: 'c-1', refused: ['c-1'], ends: 'c-new', registers: 1 },
    { name: 'new id refused as well', stored: 'c-1', refused: ['c-1', 'c-new'], fails: CLIENT_REFUSED, registers: 1 },
    { name: 'fresh id refused', stored: '', refused: ['c-new'], fails: CLIENT_REFUSED, registers: 1 },
    { name: 'a page of the cloud (200) is no refusal', stored: 'c-1', refused: [], page: true, ends: 'c-1', registers: 0 },
  ];
  for (const c of cases) {
    const rig = signInRig({
      clientId: c.stored,
      authorize: (url, init) => {
        assert.equal(init.redirect, 'manual', c.name);
        const id = new URL(url).searchParams.get('client_id');
        if (c.refused.includes(id)) return reply(400, '<p>Unknown client.</p>');
        return c.page ? reply(200, '<p>Sign in</p>') : sentOn;
      },
    });
    const done = rig.account.signIn('google', '');
    const registered = () => rig.fetch.requests.filter((r) => r.url === METADATA.registration_endpoint).length;
    if (c.fails) {
      await assert.rejects(done, { message: c.fails }, c.name);
      assert.deepEqual(rig.opened, [], `${c.name}: no browser opened on a refused address`);
    } else {
      await done;
      assert.equal(rig.authorize().searchParams.get('client_id'), c.ends, c.name);
      assert.deepEqual(rig.invoke.calls.at(-1)[1].clientId, c.ends, c.name);
    }
    assert.equal(registered(), c.registers, c.name);
    const remembered = rig.invoke.calls.filter(([name]) => name === 'remember_client').map(([, a]) => a.clientId);
    assert.deepEqual(remembered, c.registers ? ['c-new'] : [], c.name);
  }
});

test('a sign-in offline says the cloud could not be reached', async () => {
  const rig = signInRig();
  const offline = makeAccount({ invoke: rig.invoke, fetch: fakeFetch({}), crypto: webcrypto, sleep: async () => {} });
  await assert.rejects(offline.signIn('github', ''), { message: UNREACHABLE_TEXT });
  assert.deepEqual(rig.opened, []);
});
