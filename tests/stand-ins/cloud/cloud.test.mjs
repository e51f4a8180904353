// The stand-in cloud refuses what a real one would: a wrong PKCE verifier, a reused code, an
// unknown refresh token, an unregistered redirect, a missing bearer token, foreign origins.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import WebSocket from 'ws';
import { startCloud } from './cloud.mjs';

const form = (pairs) => ({ method: 'POST', body: new URLSearchParams(pairs) });

async function withStandIn(body) {
  const cloud = await startCloud({ port: 0, hosts: ['127.0.0.1'] });
  try {
    await body(cloud, cloud.origin.replace('localhost', '127.0.0.1'));
  } finally {
    await cloud.close();
  }
}

// Registers a client and walks the authorization; answers the code and what the exchange needs.
async function authorize(base, { verifier = 'v'.repeat(43), redirect = 'http://127.0.0.1:4567/callback' } = {}) {
  const reg = await (await fetch(`${base}/oauth/register`, {
    method: 'POST', body: JSON.stringify({ redirect_uris: ['http://127.0.0.1/callback'] }),
  })).json();
  const q = new URLSearchParams({
    client_id: reg.client_id,
    code_challenge: createHash('sha256').update(verifier).digest('base64url'),
    code_challenge_method: 'S256', redirect_uri: redirect, response_type: 'code', scope: 'dictation:use', state: 's1',
  });
  const answer = await fetch(`${base}/oauth/authorize?${q}`, { redirect: 'manual' });
  const location = answer.headers.get('location');
  return { clientId: reg.client_id, status: answer.status, location, code: location && new URL(location).searchParams.get('code') };
}

const exchange = (base, a, verifier, redirect = 'http://127.0.0.1:4567/callback') => fetch(`${base}/oauth/token`, form([
  ['client_id', a.clientId], ['code', a.code], ['code_verifier', verifier], ['grant_type', 'authorization_code'], ['redirect_uri', redirect],
]));

test('the code exchange checks the S256 verifier, the client and the redirect, once per code', () =>
  withStandIn(async (cloud, base) => {
    const good = 'v'.repeat(43);
    const a = await authorize(base, { verifier: good });
    assert.equal(a.status, 302);
    assert.ok(a.location.startsWith('http://127.0.0.1:4567/callback?state=s1&code='));
    assert.equal((await exchange(base, a, 'w'.repeat(43))).status, 400, 'wrong verifier');

    const b = await authorize(base, { verifier: good });
    assert.equal((await exchange(base, b, good, 'http://127.0.0.1:9999/callback')).status, 400, 'other redirect');
    const c = await authorize(base, { verifier: good });
    const ok = await exchange(base, c, good);
    assert.equal(ok.status, 200);
    assert.deepEqual(Object.keys(await ok.json()).sort(), ['access_token', 'expires_in', 'refresh_token', 'token_type']);
    assert.equal((await exchange(base, c, good)).status, 400, 'a code works once');
  }));

test('an unregistered redirect is never followed', () =>
  withStandIn(async (cloud, base) => {
    for (const redirect of ['http://evil.example/callback', 'http://127.0.0.1:4567/other', 'https://127.0.0.1:4567/callback']) {
      const a = await authorize(base, { redirect });
      assert.equal(a.status, 400, redirect);
      assert.equal(a.location, null);
    }
  }));

test('refresh tokens rotate; an unknown or used one gets a 4xx', () =>
  withStandIn(async (cloud, base) => {
    const a = await authorize(base);
    const tokens = await (await exchange(base, a, 'v'.repeat(43))).json();
    const refresh = (t) => fetch(`${base}/oauth/token`, form([['client_id', a.clientId], ['grant_type', 'refresh_token'], ['refresh_token', t]]));
    const next = await refresh(tokens.refresh_token);
    assert.equal(next.status, 200);
    assert.notEqual((await next.json()).refresh_token, tokens.refresh_token);
    assert.equal((await refresh(tokens.refresh_token)).status, 400);
    assert.equal((await refresh('rt-unknown')).status, 400);
  }));

test('the cloud API wants a bearer token and answers CORS for the local origin only', () =>
  withStandIn(async (cloud, base) => {
    const post = (headers) => fetch(`${base}/api/ziduviz`, {
      method: 'POST', headers: { 'content-type': 'application/json', ...headers }, body: '{"intent":"session"}',
    });
    assert.equal((await post({})).status, 401);
    assert.equal((await post({ authorization: 'Bearer at-forged' })).status, 401);

    const preflight = (origin) => fetch(`${base}/api/ziduviz`, {
      method: 'OPTIONS', headers: { origin, 'access-control-request-headers': 'authorization,content-type' },
    });
    const local = await preflight('velq://app');
    assert.equal(local.headers.get('access-control-allow-origin'), 'velq://app');
    assert.equal(local.headers.get('access-control-allow-headers'), 'authorization, content-type');
    assert.equal((await preflight('https://evil.example')).headers.get('access-control-allow-origin'), null);

    const socket = new WebSocket(`${base.replace('http', 'ws')}/computer?ticket=forged`);
    const refused = await new Promise((resolve) => {
      socket.on('unexpected-response', (req, res) => resolve(res.statusCode));
      socket.on('error', () => resolve('error'));
    });
    assert.equal(refused, 401);
  }));

test('transcription checks each upload and answers the phrase for audio that holds speech', () =>
  withStandIn(async (cloud, base) => {
    const a = await authorize(base);
    const { access_token: access } = await (await exchange(base, a, 'v'.repeat(43))).json();
    const { encodeWav } = await import('../../../web/src/lib/wav.js');
    const id = '0b6c3f0e-6f1c-4a57-9d3c-6a1f0e2b9c4d';
    const post = (fields) => {
      const form = new FormData();
      for (const [k, v] of fields) form.append(k, ...(v instanceof Uint8Array ? [new Blob([v], { type: 'audio/wav' }), 'recording.wav'] : [v]));
      return fetch(`${base}/api/dictation`, { method: 'POST', headers: { authorization: `Bearer ${access}` }, body: form });
    };
    const loud = encodeWav(new Float32Array(16000).fill(0.2));
    const quiet = encodeWav(new Float32Array(16000));
    const segment = (audio, part) => post([['stage', 'segment'], ['language', 'en'], ['audio', audio], ['dictation', id], ['part', part]]);

    assert.deepEqual(await (await segment(loud, '0')).json(), { text: 'hello from the stand in' });
    assert.deepEqual(await (await segment(quiet, '1')).json(), { text: '' });
    const seen = cloud.log.filter((e) => e.kind === 'dictation');
    assert.deepEqual(seen.map((e) => [e.audioMs, e.speech, e.ok]), [[1000, true, true], [1000, false, true]]);

    const eightKHz = Uint8Array.from(loud);
    new DataView(eightKHz.buffer).setUint32(24, 8000, true);
    const bad = await segment(eightKHz, '2');
    assert.equal(bad.status, 400);
    assert.match((await bad.json()).error, /header at 24: 8000/);

    const stats = JSON.stringify({ draftAudioMs: 0, drafts: 0, firstTextMs: 0, segmentAudioMs: 2000, segments: 2, spokenMs: 2100 });
    const final = await post([['stage', 'final'], ['language', 'en'], ['heard', '["one","two"]'], ['stats', stats], ['dictation', id], ['part', '-1']]);
    assert.deepEqual(await final.json(), { text: 'one two' });
    const unordered = JSON.stringify({ drafts: 0, draftAudioMs: 0, firstTextMs: 0, segmentAudioMs: 0, segments: 0, spokenMs: 0 });
    assert.equal((await post([['stage', 'final'], ['language', 'en'], ['heard', '["x"]'], ['stats', unordered], ['dictation', id], ['part', '-1']])).status, 400);
    assert.equal((await fetch(`${base}/api/dictation`, { method: 'POST', body: new FormData() })).status, 401);
  }));

test('the voice agent answers a warm-up line and a stream of events; a lone segment is hands-free', () =>
  withStandIn(async (cloud, base) => {
    const a = await authorize(base);
    const { access_token: access } = await (await exchange(base, a, 'v'.repeat(43))).json();
    const post = (body) => fetch(`${base}/api/handsfree`, {
      method: 'POST', headers: { authorization: `Bearer ${access}`, 'content-type': 'application/json' }, body: JSON.stringify(body),
    });
    cloud.settings.handsfreeHint = 'Say what you want done.';
    const warm = await (await post({ device: 'd1', warm: true })).text();
    assert.deepEqual(JSON.parse(warm.trim()), { memory: { chat: 'chat-1' }, hint: 'Say what you want done.' });
    const answer = await (await post({ device: 'd1', messages: [{ role: 'user', content: 'tidy my desk' }] })).text();
    const events = answer.trim().split('\n').map((line) => JSON.parse(line));
    assert.deepEqual(events.map((e) => e.type), ['heard', 'plan', 'task', 'step', 'task', 'reply']);
    assert.equal(events[0].text, 'tidy my desk');
    assert.equal((await post({ device: 'd1', messages: [] })).status, 400);

    const { encodeWav } = await import('../../../web/src/lib/wav.js');
    const form = new FormData();
    form.append('stage', 'segment');
    form.append('language', 'en');
    form.append('audio', new Blob([encodeWav(new Float32Array(16000).fill(0.2))], { type: 'audio/wav' }), 'recording.wav');
    const heard = await fetch(`${base}/api/dictation`, { method: 'POST', headers: { authorization: `Bearer ${access}` }, body: form });
    assert.deepEqual(await heard.json(), { text: 'hello from the stand in' });
    assert.equal(cloud.log.filter((e) => e.kind === 'dictation').at(-1).handsfree, true);
  }));
