// The account module's logic: cloud origin, OAuth sign-in with PKCE through the loopback redirect,
// the token loop shared with the back end, and the authorised requests to the cloud.
// Everything it touches outside itself comes in through `deps`, so node's test runner can drive it.
import { SIGNED_OUT, statusError, unreachableError } from './errors.js';
import { CLOUD_WAIT_MS, withinTime } from './timed.js';

export { SIGNED_OUT };

export const TOKEN_POLL_MS = 300;
// After a failed refresh (not a refusal) the page asks the token endpoint again only after this
// pause, doubled at each failure in a row up to the most.
export const REFRESH_PAUSE = { firstMs: 2000, mostMs: 60000 };

// What a request's reading answers when the cloud refused the access token it carried.
const REFUSED = Symbol('refused');

const bearerOf = (headers) => String(headers?.Authorization ?? '').replace(/^Bearer /, '');

// A request to the cloud with the bearer token of `link.headers()` (or `headers`, already asked
// for) and a time limit that covers `read(response)` too. A 401 hands the refused token back with
// `link.refused(headers)`, so that the next token is a fresh one, and sends once more.
// deps: fetch, setTimeout, clearTimeout.
export async function sendWithLink(link, deps, url, init, read, { ms = CLOUD_WAIT_MS, headers } = {}) {
  let bearer = headers;
  for (let attempt = 0; ; attempt++) {
    const sent = bearer ?? await link.headers();
    bearer = null;
    const outcome = await withinTime(deps, ms, async (signal) => {
      const response = await deps.fetch(url, { ...init, headers: { ...sent, ...init.headers }, signal });
      if (response.status === 401 && attempt === 0 && link.refused) return REFUSED;
      return read(response);
    }, init.signal);
    if (outcome !== REFUSED) return outcome;
    await link.refused(sent);
  }
}

const REGISTRATION = {
  client_name: 'Velquor Ziduviz',
  grant_types: ['authorization_code', 'refresh_token'],
  redirect_uris: ['http://127.0.0.1/callback'],
  response_types: ['code'],
  token_endpoint_auth_method: 'none',
};

const NOT_FINISHED = 'Sign-in did not finish. Try again.';
const START_AGAIN = 'Start signing in again.';
export const CLIENT_REFUSED = 'Velquor did not accept this app for signing in. Try again later.';

// fetch whose network failure (offline, a name that does not resolve) reads as ours.
const reaching = (fetch) => async (...request) => {
  try {
    return await fetch(...request);
  } catch (failure) {
    if (failure?.name === 'TypeError') throw unreachableError();
    throw failure;
  }
};

// The JSON of an answer. One that is not JSON fails with `failure` ("Velquor answered {}." with
// its status unless told), never with the engine's parse error.
async function answerJson(response, failure = statusError(response.status)) {
  try {
    return await response.json();
  } catch {
    throw failure;
  }
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function base64url(bytes) {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// 32 bytes of the platform's cryptographic randomness as 43 base64url characters.
export function randomToken(crypto) {
  return base64url(crypto.getRandomValues(new Uint8Array(32)));
}

// PKCE S256: base64url of the SHA-256 of the verifier's UTF-8 bytes.
export async function codeChallenge(crypto, verifier) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64url(new Uint8Array(digest));
}

// The desktop page the cloud named, when it is a web page. A missing address would strand the hub
// on a 404, and a script address (javascript:) would run in this local page with all its
// commands; both fail like any other attempt and are retried.
function webPage(url) {
  let page = null;
  try {
    page = new URL(url);
  } catch {
    // Not an address.
  }
  if (!page || (page.protocol !== 'https:' && page.protocol !== 'http:')) {
    throw new Error('Velquor sent no desktop page.');
  }
  return page.href;
}

// deps: invoke(command, args) → Promise (rejects with the command's error text), fetch, crypto,
// sleep(ms) → Promise; setTimeout, clearTimeout and now() → ms are the platform's unless given.
export function makeAccount({ invoke, fetch: platformFetch, crypto, sleep, ...deps }) {
  const fetch = reaching(platformFetch);
  const timers = {
    setTimeout: deps.setTimeout ?? ((fn, ms) => setTimeout(fn, ms)),
    clearTimeout: deps.clearTimeout ?? ((id) => clearTimeout(id)),
  };
  const now = deps.now ?? (() => Date.now());

  // A request with the time limit, `read(response)` included.
  const request = (url, init, read) =>
    withinTime(timers, CLOUD_WAIT_MS, async (signal) => read(await fetch(url, { ...init, signal })), init.signal);

  // Asked once per page; a failed answer is asked again on the next use.
  let originPromise = null;
  function cloudOrigin() {
    if (!originPromise) {
      originPromise = invoke('origin');
      originPromise.catch(() => { originPromise = null; });
    }
    return originPromise;
  }
  cloudOrigin().catch(() => {});

  // Fetched afresh for every sign-in and every refresh.
  async function readMetadata() {
    const origin = await cloudOrigin();
    return request(`${origin}/.well-known/oauth-authorization-server`, {}, async (response) => {
      if (!response.ok) throw statusError(response.status);
      const metadata = await answerJson(response);
      if (!isObject(metadata)) throw statusError(response.status);
      return metadata;
    });
  }

  async function register(metadata) {
    const registered = await request(metadata.registration_endpoint, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(REGISTRATION),
    }, (response) => answerJson(response));
    const clientId = registered?.client_id;
    await invoke('remember_client', { clientId });
    return clientId;
  }

  // Whether the cloud refuses to start a sign-in at `address`. A known client is sent on (a
  // redirect); an unknown client or redirect address gets an error page of the cloud's own, never
  // a redirect (RFC 6749 4.1.2.1), which would leave the browser there. An answer the page may not
  // read, or none, is no refusal: the browser is tried.
  async function refusesClient(address) {
    try {
      return await request(address, { redirect: 'manual', credentials: 'omit' },
        (response) => response.status >= 400 && response.status <= 499);
    } catch {
      return false;
    }
  }

  async function startAtCloud(method, email, origin, next) {
    if (method === 'email') {
      // A no-CORS request: plain-text body, the answer is not looked at.
      request(`${origin}/api/auth/magic-link`, {
        method: 'POST',
        mode: 'no-cors',
        body: JSON.stringify({ email, name: '', next }),
      }, () => {}).catch(() => {});
      return;
    }
    const path = method === 'google' ? '/api/auth/google/start' : '/api/auth/github';
    const address = `${origin}${path}?next=${encodeURIComponent(next)}`;
    await invoke('open_url', { url: address });
    return address;
  }

  // method: "google", "github" or "email"; email: the address for "email", else "".
  // Resolves once the back end holds the tokens. `signal` ends a sign-in that a newer one replaced:
  // once it is aborted the sign-in opens no page and takes no listener (the newer one's), and fails
  // with "Start signing in again."; a wait it already runs is ended by the back end when the newer
  // sign-in opens its listener, with the same words. `onBrowser(address)` hears the address handed
  // to the browser, for the person to open by hand when no browser shows it.
  async function signIn(method, email, { signal, onBrowser } = {}) {
    const replaced = () => {
      if (signal?.aborted) throw new Error(START_AGAIN);
    };
    const [metadata, port, account] = await Promise.all([
      readMetadata(),
      invoke('open_callback'),
      invoke('account'),
    ]);
    const origin = await cloudOrigin();
    const verifier = randomToken(crypto);
    const state = randomToken(crypto);
    const challenge = await codeChallenge(crypto, verifier);
    const redirectUri = `http://127.0.0.1:${port}/callback`;
    const authorizeFor = (clientId) => {
      const authorize = new URL(metadata.authorization_endpoint);
      const query = authorize.searchParams;
      query.set('client_id', clientId);
      query.set('code_challenge', challenge);
      query.set('code_challenge_method', 'S256');
      query.set('redirect_uri', redirectUri);
      query.set('response_type', 'code');
      query.set('scope', 'dictation:use');
      query.set('state', state);
      return authorize;
    };

    // A stored client id the cloud has forgotten is replaced by a new registration, once.
    let clientId = account.clientId || await register(metadata);
    let authorize = authorizeFor(clientId);
    if (await refusesClient(authorize.href)) {
      if (!account.clientId) throw new Error(CLIENT_REFUSED);
      replaced();
      clientId = await register(metadata);
      authorize = authorizeFor(clientId);
      if (await refusesClient(authorize.href)) throw new Error(CLIENT_REFUSED);
    }
    const next = authorize.pathname + authorize.search;

    replaced();
    const address = await startAtCloud(method, email, origin, next);
    if (address) onBrowser?.(address);

    replaced();
    const redirect = new URLSearchParams(await invoke('await_code'));
    const code = redirect.get('code');
    if (redirect.get('state') !== state || !code) {
      throw new Error(redirect.get('error') === 'access_denied' ? 'Sign-in was cancelled.' : NOT_FINISHED);
    }
    const tokens = await request(metadata.token_endpoint, {
      method: 'POST',
      body: new URLSearchParams([
        ['client_id', clientId],
        ['code', code],
        ['code_verifier', verifier],
        ['grant_type', 'authorization_code'],
        ['redirect_uri', redirectUri],
      ]),
    }, (response) => {
      if (!response.ok) throw new Error(NOT_FINISHED);
      return answerJson(response, new Error(NOT_FINISHED));
    });
    await invoke('keep_tokens', { clientId, tokens });
  }

  // Shared by every caller of this page, so a failing token endpoint is not asked by each of them.
  const pause = { ms: 0, until: 0, failure: null };

  async function refresh(clientId, refreshToken) {
    // More of the pause left than it ever lasts: the clock was set back; the pause is over.
    const left = pause.until - now();
    if (left > 0 && left <= pause.ms) throw pause.failure;
    let tokens;
    try {
      const metadata = await readMetadata();
      tokens = await request(metadata.token_endpoint, {
        method: 'POST',
        body: new URLSearchParams([
          ['client_id', clientId],
          ['grant_type', 'refresh_token'],
          ['refresh_token', refreshToken],
        ]),
      }, (response) => {
        // invalid_request / invalid_grant (400) and invalid_client (401): the refresh token is no
        // good. Anything else (408, 429, 5xx) is passing.
        if (response.status === 400 || response.status === 401) return REFUSED;
        if (!response.ok) throw statusError(response.status);
        return answerJson(response);
      });
    } catch (failure) {
      pause.ms = Math.min(pause.ms ? pause.ms * 2 : REFRESH_PAUSE.firstMs, REFRESH_PAUSE.mostMs);
      pause.until = now() + pause.ms;
      pause.failure = failure;
      throw failure;
    }
    pause.ms = 0;
    pause.until = 0;
    if (tokens === REFUSED) {
      await invoke('sign_out');
      throw SIGNED_OUT;
    }
    await invoke('keep_tokens', { clientId, tokens });
    return tokens?.access_token;
  }

  // The cloud answered 401 to `token`: the back end forgets it, when it is still the cached one.
  const refused = (token) => invoke('token_failed', { token }).catch(() => {});

  // A current access token. The back end hands the refresh token to one page at a time and
  // tells the others to wait; they poll until the new access token is stored. During the pause
  // after a failed refresh, a refresh fails at once with that failure.
  async function accessToken() {
    for (;;) {
      const state = await invoke('token_state');
      if (state.access !== undefined) return state.access;
      if (state.signedOut !== undefined) throw SIGNED_OUT;
      if (state.wait !== undefined) {
        await sleep(TOKEN_POLL_MS);
        continue;
      }
      try {
        return await refresh(state.clientId, state.refresh);
      } finally {
        // Frees the hand-out at once, so a waiting page can refresh if this one failed.
        await invoke('token_failed').catch(() => {});
      }
    }
  }

  const bearer = async () => ({ Authorization: `Bearer ${await accessToken()}` });

  // refused(headers): the cloud answered 401 to the token of those headers (see sendWithLink).
  async function cloudLink() {
    return {
      origin: await cloudOrigin(),
      headers: bearer,
      refused: (headers) => refused(bearerOf(headers)),
    };
  }

  // POST to /api/ziduviz with a fresh access token (or `token`); the parsed answer, or "Velquor
  // answered {}.". A refused token is replaced once. `signal` may abort the request (the computer
  // link's time-out).
  async function ziduvizRequest(body, { signal, token } = {}) {
    const [origin, first] = await Promise.all([cloudOrigin(), token ?? accessToken()]);
    const link = { headers: bearer, refused: (headers) => refused(bearerOf(headers)) };
    const init = { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body), signal };
    return sendWithLink(link, { fetch, ...timers }, `${origin}/api/ziduviz`, init, (response) => {
      if (!response.ok) throw statusError(response.status);
      return answerJson(response);
    }, { headers: { Authorization: `Bearer ${first}` } });
  }

  // Replaces the page (no history entry) with the cloud's desktop session page.
  async function openZiduvizSession(location) {
    const answer = await ziduvizRequest({ intent: 'session' });
    location.replace(webPage(answer?.url));
  }

  return {
    cloudOrigin,
    readMetadata,
    signIn,
    accessToken,
    cloudLink,
    ziduvizRequest,
    openZiduvizSession,
  };
}
