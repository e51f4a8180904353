// A stand-in for the cloud service: OAuth sign-in with PKCE, the desktop-session and
// computer-link addresses, the computer-link WebSocket, transcription, and the pages the hub shows.
// Tests run it in-process (startCloud) and steer it through the returned object; `server.mjs`
// runs it alone for trying the application by hand.
import { createHash, randomBytes } from 'node:crypto';
import { EventEmitter } from 'node:events';
import http from 'node:http';
import { WebSocketServer } from 'ws';
import { dictationRoute } from './dictation.mjs';
import { handsfreeRoute } from './handsfree.mjs';
import { cloudPages } from './pages.mjs';

export const LOCAL_ORIGIN = 'velq://app';

const token = (prefix) => `${prefix}-${randomBytes(18).toString('base64url')}`;
const s256 = (verifier) => createHash('sha256').update(verifier).digest('base64url');

// A redirect target the browser may be sent to: a path on this origin ("/x", never "//host").
const isLocalPath = (next) => typeof next === 'string' && next.startsWith('/') && !next.startsWith('//');

// The loopback redirect of a native app (RFC 8252): any port of http://127.0.0.1 with the
// registered path.
function loopbackMatches(registered, uri) {
  let target;
  try {
    target = new URL(uri);
  } catch {
    return false;
  }
  return registered.some((r) => {
    const reg = new URL(r);
    return target.protocol === 'http:' && target.hostname === '127.0.0.1' && reg.hostname === '127.0.0.1'
      && target.pathname === reg.pathname && !target.search;
  });
}

async function readBody(req) {
  const parts = [];
  for await (const part of req) parts.push(part);
  return Buffer.concat(parts).toString('utf8');
}

// options: port (5310; 0 for any free one), host names to bind, accessLifetime (seconds), deny (authorize answers
// access_denied), seed: { clientId, refreshToken } known before any sign-in.
export async function startCloud(options = {}) {
  // Port 0: a free port, chosen when the first server listens.
  let port = options.port ?? 5310;
  let origin = `http://localhost:${port}`;
  const events = new EventEmitter();
  const log = [];
  const clients = new Map();
  const codes = new Map();
  const refreshTokens = new Map();
  const accessTokens = new Map();
  const tickets = new Map();
  const magicLinks = new Map();
  const sockets = new Set();
  const pendingCalls = new Map();
  const settings = {
    accessLifetime: options.accessLifetime ?? 3600, deny: false, silent: false, bounce: 0, focusPlan: {},
  };
  let nextCallId = 1;

  const record = (kind, detail = {}) => {
    const entry = { kind, at: Date.now(), ...detail };
    log.push(entry);
    events.emit('event', entry);
    return entry;
  };

  if (options.seed) {
    clients.set(options.seed.clientId, { redirect_uris: ['http://127.0.0.1/callback'] });
    refreshTokens.set(options.seed.refreshToken, options.seed.clientId);
  }

  const issueTokens = (clientId) => {
    const access = token('at');
    const refresh = token('rt');
    accessTokens.set(access, { clientId, expires: Date.now() + settings.accessLifetime * 1000 });
    refreshTokens.set(refresh, clientId);
    return { access_token: access, expires_in: settings.accessLifetime, refresh_token: refresh, token_type: 'Bearer' };
  };

  const bearer = (req) => {
    const match = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
    const entry = match && accessTokens.get(match[1]);
    return entry && entry.expires > Date.now() ? entry : null;
  };

  function cors(req, res) {
    // Only the application's own pages and this origin's pages may read the answers.
    const from = req.headers.origin;
    if (from === LOCAL_ORIGIN || from === origin) {
      res.setHeader('Access-Control-Allow-Origin', from);
      res.setHeader('Vary', 'Origin');
    }
  }

  function send(res, status, body, type = 'application/json') {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store' });
    res.end(text);
  }
  const redirect = (res, location) => {
    res.writeHead(302, { location, 'cache-control': 'no-store' });
    res.end();
  };

  const routes = {
    'GET /.well-known/oauth-authorization-server': (req, res) => send(res, 200, {
      issuer: origin,
      authorization_endpoint: `${origin}/oauth/authorize`,
      token_endpoint: `${origin}/oauth/token`,
      registration_endpoint: `${origin}/oauth/register`,
      response_types_supported: ['code'],
      grant_types_supported: ['authorization_code', 'refresh_token'],
      code_challenge_methods_supported: ['S256'],
      token_endpoint_auth_methods_supported: ['none'],
      scopes_supported: ['dictation:use'],
    }),

    'POST /oauth/register': async (req, res) => {
      let body;
      try {
        body = JSON.parse(await readBody(req));
      } catch {
        return send(res, 400, { error: 'invalid_client_metadata' });
      }
      if (!Array.isArray(body.redirect_uris) || body.redirect_uris.length === 0) {
        return send(res, 400, { error: 'invalid_redirect_uri' });
      }
      const clientId = token('client');
      clients.set(clientId, { redirect_uris: body.redirect_uris });
      record('register', { clientId, body });
      return send(res, 201, { client_id: clientId, ...body });
    },

    // The browser arrives here with the query the page built.
    'GET /oauth/authorize': (req, res, url) => {
      const q = url.searchParams;
      const client = clients.get(q.get('client_id'));
      const redirectUri = q.get('redirect_uri');
      // Never redirect to an address that was not registered.
      if (!client || !loopbackMatches(client.redirect_uris, redirectUri)) {
        return send(res, 400, '<p>Unknown client or redirect address.</p>', 'text/html');
      }
      const back = new URL(redirectUri);
      if (q.get('state') !== null) back.searchParams.set('state', q.get('state'));
      record('authorize', { query: Object.fromEntries(q) });
      if (settings.deny) {
        back.searchParams.set('error', 'access_denied');
        return redirect(res, back.href);
      }
      if (q.get('response_type') !== 'code' || q.get('code_challenge_method') !== 'S256' || !q.get('code_challenge')) {
        back.searchParams.set('error', 'invalid_request');
        return redirect(res, back.href);
      }
      const code = token('code');
      codes.set(code, { clientId: q.get('client_id'), challenge: q.get('code_challenge'), redirectUri });
      back.searchParams.set('code', code);
      return redirect(res, back.href);
    },

    'POST /oauth/token': async (req, res) => {
      const form = new URLSearchParams(await readBody(req));
      const grant = form.get('grant_type');
      if (grant === 'authorization_code') {
        const entry = codes.get(form.get('code'));
        codes.delete(form.get('code'));
        const ok = entry && entry.clientId === form.get('client_id') && entry.redirectUri === form.get('redirect_uri')
          && s256(form.get('code_verifier') ?? '') === entry.challenge;
        record('token', { grant, ok: Boolean(ok) });
        if (!ok) return send(res, 400, { error: 'invalid_grant' });
        return send(res, 200, issueTokens(entry.clientId));
      }
      if (grant === 'refresh_token') {
        const refresh = form.get('refresh_token');
        const clientId = refreshTokens.get(refresh);
        const ok = clientId !== undefined && clientId === form.get('client_id');
        record('refresh', { ok });
        if (!ok) return send(res, 400, { error: 'invalid_grant' });
        refreshTokens.delete(refresh);
        return send(res, 200, issueTokens(clientId));
      }
      return send(res, 400, { error: 'unsupported_grant_type' });
    },

    // The sign-in starts: a signed-in browser goes straight on to the authorization address.
    'GET /api/auth/google/start': (req, res, url) => signInStart('google', res, url),
    'GET /api/auth/github': (req, res, url) => signInStart('github', res, url),

    'POST /api/auth/magic-link': async (req, res) => {
      let body = {};
      try {
        body = JSON.parse(await readBody(req));
      } catch {
        // A body that is not JSON asks for nothing.
      }
      if (typeof body.email !== 'string' || !isLocalPath(body.next)) return send(res, 400, { error: 'invalid' });
      const link = token('ml');
      magicLinks.set(link, body.next);
      record('magic-link', { email: body.email, link: `${origin}/api/auth/magic?token=${link}` });
      return send(res, 200, { ok: true });
    },
    'GET /api/auth/magic': (req, res, url) => {
      const next = magicLinks.get(url.searchParams.get('token'));
      magicLinks.delete(url.searchParams.get('token'));
      if (!next) return send(res, 404, '<p>This link has expired.</p>', 'text/html');
      return redirect(res, next);
    },

    'POST /api/ziduviz': async (req, res) => {
      const who = bearer(req);
      if (!who) {
        record('ziduviz', { ok: false });
        return send(res, 401, { error: 'unauthorized' });
      }
      let body;
      try {
        body = JSON.parse(await readBody(req));
      } catch {
        return send(res, 400, { error: 'bad json' });
      }
      record('ziduviz', { ok: true, body });
      if (body.intent === 'session') return send(res, 200, { url: `${origin}/desktop` });
      if (body.intent === 'computer') {
        const ticket = token('tk');
        tickets.set(ticket, { device: body.device, name: body.name });
        return send(res, 200, { url: `ws://localhost:${port}/computer?ticket=${ticket}` });
      }
      if (body.intent === 'focus') {
        // The plan the test scripted (settings.focusPlan: any of steps, open, pages, locked, apps,
        // minutes), else an empty one, for the goal asked.
        const empty = { minutes: 25, steps: [], open: [], pages: [], locked: [], apps: [] };
        return send(res, 200, { plan: { ...empty, ...settings.focusPlan, goal: String(body.goal ?? '') } });
      }
      return send(res, 400, { error: 'unknown intent' });
    },

    'POST /api/dictation': dictationRoute({ bearer, send, record, settings }),
    'POST /api/handsfree': handsfreeRoute({ bearer, readBody, send, record, settings }),

    // For trying by hand: relays one call to the open computer link and answers its result.
    'POST /test/call': async (req, res) => {
      try {
        const { command, args, id } = JSON.parse(await readBody(req));
        return send(res, 200, await cloud.call(command, args, id === undefined ? {} : { id }));
      } catch (failure) {
        return send(res, 409, { error: String(failure.message ?? failure) });
      }
    },

    // Reports of the cloud pages' own scripts (what they could call through the bridge).
    'POST /report': async (req, res) => {
      let body = {};
      try {
        body = JSON.parse(await readBody(req));
      } catch {
        // Reports that are not JSON are dropped.
      }
      record('report', { body });
      return send(res, 204, '');
    },
  };

  function signInStart(provider, res, url) {
    const next = url.searchParams.get('next');
    if (!isLocalPath(next)) return send(res, 400, '<p>Bad next address.</p>', 'text/html');
    record('start', { provider, next });
    return redirect(res, next);
  }

  async function handle(req, res) {
    const url = new URL(req.url, origin);
    cors(req, res);
    if (req.method === 'OPTIONS') {
      res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
      res.setHeader('Access-Control-Allow-Headers', 'authorization, content-type');
      res.setHeader('Access-Control-Max-Age', '600');
      res.writeHead(204);
      return res.end();
    }
    const route = routes[`${req.method} ${url.pathname}`];
    if (route) return route(req, res, url);
    const page = req.method === 'GET' && cloudPages[url.pathname];
    if (page) {
      record('page', { path: url.pathname, query: url.search });
      // A desktop session that has lapsed: the cloud application sends the browser to its own
      // sign-in page, which the hub refuses.
      if (url.pathname === '/desktop' && settings.bounce > 0) {
        settings.bounce -= 1;
        return send(res, 200, '<!doctype html><script>location.href = "/login";</script>', 'text/html; charset=utf-8');
      }
      return send(res, 200, page, 'text/html; charset=utf-8');
    }
    return send(res, 404, { error: 'not found' });
  }

  // --- computer link ---
  const wss = new WebSocketServer({ noServer: true });
  wss.on('connection', (socket, device) => {
    sockets.add(socket);
    record('socket-open', device);
    socket.on('message', (data, binary) => {
      const text = binary ? null : data.toString('utf8');
      if (text === 'ping') {
        record('ping');
        if (!settings.silent) {
          socket.send(JSON.stringify({ type: 'pong' }));
          record('pong');
        }
        return;
      }
      let message;
      try {
        message = JSON.parse(text);
      } catch {
        record('junk', { text });
        return;
      }
      if (message.type === 'hello') record('hello', { message });
      else if (message.type === 'result') {
        record('result', { message });
        const waiter = pendingCalls.get(JSON.stringify(message.id));
        if (waiter) {
          pendingCalls.delete(JSON.stringify(message.id));
          waiter.answer(message);
        }
      } else record('message', { message });
    });
    socket.on('close', () => {
      sockets.delete(socket);
      record('socket-close');
    });
  });

  function upgrade(req, socket, head) {
    const url = new URL(req.url, origin);
    const device = url.pathname === '/computer' && tickets.get(url.searchParams.get('ticket'));
    if (!device) {
      socket.end('HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n');
      return;
    }
    tickets.delete(url.searchParams.get('ticket'));
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, device));
  }

  const servers = [];
  for (const host of options.hosts ?? ['127.0.0.1', '::1']) {
    const server = http.createServer((req, res) => {
      Promise.resolve(handle(req, res)).catch((failure) => {
        record('error', { message: String(failure?.stack ?? failure) });
        if (!res.headersSent) send(res, 500, { error: 'stand-in failure' });
      });
    });
    server.on('upgrade', upgrade);
    try {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, resolve);
      });
      servers.push(server);
      port = server.address().port;
      origin = `http://localhost:${port}`;
    } catch (failure) {
      // ::1 is missing on hosts without IPv6; 127.0.0.1 is required.
      if (host === '127.0.0.1') throw failure;
    }
  }

  const cloud = {
    origin,
    port,
    log,
    events,
    settings,
    record,
    // The first logged event of `kind` (from index `since`) that passes `test`, waiting up to `ms`.
    waitFor(kind, test = () => true, { ms = 30000, since = 0 } = {}) {
      const found = log.slice(since).find((e) => e.kind === kind && test(e));
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          events.off('event', listener);
          reject(new Error(`stand-in cloud: no "${kind}" event within ${ms} ms`));
        }, ms);
        const listener = (e) => {
          if (e.kind === kind && test(e)) {
            clearTimeout(timer);
            events.off('event', listener);
            resolve(e);
          }
        };
        events.on('event', listener);
      });
    },
    connected: () => sockets.size,
    // Sends a tool call to every open computer link; resolves with the first "result" for its id.
    call(command, args, { id = `call-${nextCallId++}`, ms = 30000, omitArgs = false } = {}) {
      const message = omitArgs ? { type: 'call', id, command } : { type: 'call', id, command, args };
      return new Promise((resolve, reject) => {
        if (sockets.size === 0) return reject(new Error('stand-in cloud: no computer link is open'));
        const timer = setTimeout(() => {
          pendingCalls.delete(JSON.stringify(id));
          reject(new Error(`stand-in cloud: no result for ${JSON.stringify(id)} within ${ms} ms`));
        }, ms);
        pendingCalls.set(JSON.stringify(id), {
          answer(m) {
            clearTimeout(timer);
            resolve(m);
          },
          cancel() {
            clearTimeout(timer);
            reject(new Error(`stand-in cloud: closed before a result for ${JSON.stringify(id)}`));
          },
        });
        for (const socket of sockets) socket.send(JSON.stringify(message));
        record('call', { message });
      });
    },
    // Ends every computer link from this side without a closing handshake.
    dropLinks() {
      for (const socket of sockets) socket.terminate();
    },
    tokensIssued: () => [...refreshTokens.keys()],
    // Forgets a registered client and its refresh tokens, as a cloud that dropped old clients.
    forgetClient(clientId) {
      clients.delete(clientId);
      for (const [refresh, owner] of refreshTokens) if (owner === clientId) refreshTokens.delete(refresh);
    },
    // Revokes every access token issued so far (refresh tokens stay good): requests that carry
    // one are answered 401.
    revokeAccess() {
      accessTokens.clear();
    },
    // Ends the link and the servers; calls still waiting for a result are refused.
    async close() {
      for (const waiter of pendingCalls.values()) waiter.cancel();
      pendingCalls.clear();
      for (const socket of sockets) socket.terminate();
      for (const server of servers) {
        server.closeAllConnections?.();
        await new Promise((resolve) => server.close(resolve));
      }
    },
  };
  return cloud;
}
