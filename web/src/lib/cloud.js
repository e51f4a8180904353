// The account module's logic: cloud origin, OAuth sign-in with PKCE through the loopback redirect,
// the token loop shared with the back end, and the authorised requests to the cloud.
// Everything it touches outside itself comes in through `deps`, so node's test runner can drive it.
import { SIGNED_OUT, statusError } from './errors.js';

export { SIGNED_OUT };

export const TOKEN_POLL_MS = 300;

const REGISTRATION = {
  client_name: 'Velquor Ziduviz',
  grant_types: ['authorization_code', 'refresh_token'],
  redirect_uris: ['http://127.0.0.1/callback'],
  response_types: ['code'],
  token_endpoint_auth_method: 'none',
};

const NOT_FINISHED = 'Sign-in did not finish. Try again.';
const START_AGAIN = 'Start signing in again.';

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
// sleep(ms) → Promise.
export function makeAccount({ invoke, fetch, crypto, sleep }) {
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
    const response = await fetch(`${origin}/.well-known/oauth-authorization-server`);
    if (!response.ok) throw statusError(response.status);
    const metadata = await answerJson(response);
    if (!isObject(metadata)) throw statusError(response.status);
    return metadata;
  }

  async function clientIdFor(metadata, account) {
    if (account.clientId) return account.clientId;
    const response = await fetch(metadata.registration_endpoint, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(REGISTRATION),
    });
    const clientId = (await answerJson(response))?.client_id;
    await invoke('remember_client', { clientId });
    return clientId;
  }

  async function startAtCloud(method, email, origin, next) {
    if (method === 'email') {
      // A no-CORS request: plain-text body, the answer is not looked at.
      fetch(`${origin}/api/auth/magic-link`, {
        method: 'POST',
        mode: 'no-cors',
        body: JSON.stringify({ email, name: '', next }),
      }).catch(() => {});
      return;
    }
    const path = method === 'google' ? '/api/auth/google/start' : '/api/auth/github';
    await invoke('open_url', { url: `${origin}${path}?next=${encodeURIComponent(next)}` });
  }

  // method: "google", "github" or "email"; email: the address for "email", else "".
  // Resolves once the back end holds the tokens. `signal` ends a sign-in that a newer one replaced:
  // once it is aborted the sign-in opens no page and takes no listener (the newer one's), and fails
  // with "Start signing in again."; a wait it already runs is ended by the back end when the newer
  // sign-in opens its listener, with the same words.
  async function signIn(method, email, { signal } = {}) {
    const replaced = () => {
      if (signal?.aborted) throw new Error(START_AGAIN);
    };
    const [metadata, port, account] = await Promise.all([
      readMetadata(),
      invoke('open_callback'),
      invoke('account'),
    ]);
    const origin = await cloudOrigin();
    const clientId = await clientIdFor(metadata, account);

    const verifier = randomToken(crypto);
    const state = randomToken(crypto);
    const redirectUri = `http://127.0.0.1:${port}/callback`;
    const authorize = new URL(metadata.authorization_endpoint);
    const query = authorize.searchParams;
    query.set('client_id', clientId);
    query.set('code_challenge', await codeChallenge(crypto, verifier));
    query.set('code_challenge_method', 'S256');
    query.set('redirect_uri', redirectUri);
    query.set('response_type', 'code');
    query.set('scope', 'dictation:use');
    query.set('state', state);
    const next = authorize.pathname + authorize.search;

    replaced();
    await startAtCloud(method, email, origin, next);

    replaced();
    const redirect = new URLSearchParams(await invoke('await_code'));
    const code = redirect.get('code');
    if (redirect.get('state') !== state || !code) {
      throw new Error(redirect.get('error') === 'access_denied' ? 'Sign-in was cancelled.' : NOT_FINISHED);
    }
    const response = await fetch(metadata.token_endpoint, {
      method: 'POST',
      body: new URLSearchParams([
        ['client_id', clientId],
        ['code', code],
        ['code_verifier', verifier],
        ['grant_type', 'authorization_code'],
        ['redirect_uri', redirectUri],
      ]),
    });
    if (!response.ok) throw new Error(NOT_FINISHED);
    await invoke('keep_tokens', { clientId, tokens: await answerJson(response, new Error(NOT_FINISHED)) });
  }

  async function refresh(clientId, refreshToken) {
    const metadata = await readMetadata();
    const response = await fetch(metadata.token_endpoint, {
      method: 'POST',
      body: new URLSearchParams([
        ['client_id', clientId],
        ['grant_type', 'refresh_token'],
        ['refresh_token', refreshToken],
      ]),
    });
    if (response.status >= 400 && response.status <= 499) {
      await invoke('sign_out');
      throw SIGNED_OUT;
    }
    if (!response.ok) throw statusError(response.status);
    const tokens = await answerJson(response);
    await invoke('keep_tokens', { clientId, tokens });
    return tokens?.access_token;
  }

  // A current access token. The back end hands the refresh token to one page at a time and
  // tells the others to wait; they poll until the new access token is stored.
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

  async function cloudLink() {
    return {
      origin: await cloudOrigin(),
      headers: async () => ({ Authorization: `Bearer ${await accessToken()}` }),
    };
  }

  // POST to /api/ziduviz with a fresh access token; the parsed answer, or "Velquor answered {}.".
  // `signal` may abort the request (the computer link's time-out).
  async function ziduvizRequest(body, { signal, token } = {}) {
    const [origin, bearer] = await Promise.all([cloudOrigin(), token ?? accessToken()]);
    const response = await fetch(`${origin}/api/ziduviz`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${bearer}`, 'content-type': 'application/json' },
      body: JSON.stringify(body),
      signal,
    });
    if (!response.ok) throw statusError(response.status);
    return answerJson(response);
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
