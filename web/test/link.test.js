import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SIGNED_OUT } from '../src/lib/cloud.js';
import { LARGE_TEXT, LINK_TIMING, SEND_BELOW, SEND_POLL_MS, makeComputerLink } from '../src/lib/link.js';
import { FakeSocket, fakeClock, fakeInvoke, flush } from './fakes.js';

const STATUS = { device: 'd'.repeat(32), folder: '/w', folders: [], name: 'pc-7', rules: [] };

function rig({ tools = {}, session, token, answerText } = {}) {
  FakeSocket.all = [];
  const clock = fakeClock();
  const requests = [];
  const pending = [];
  const invoke = fakeInvoke({
    ziduviz: () => STATUS,
    pc_call: ({ command, args }) => {
      const tool = tools[command];
      if (!tool) return { error: 'This Velquor Ziduviz does not know that. Update it from velquor.com.' };
      return tool(args);
    },
  });
  const account = {
    cloudOrigin: async () => 'http://localhost:5310',
    accessToken: token ?? (async () => 'a-1'),
    ziduvizRequest: (body, options) => {
      requests.push({ body, options });
      return session ? session(body, options) : Promise.resolve({ url: 'ws://localhost:5310/computer' });
    },
  };
  // The runtime's text form over the same handlers: the texts as they were handed over.
  const texts = [];
  const invokeText = async (command, text) => {
    texts.push([command, text]);
    return answerText ? answerText(JSON.parse(text)) : JSON.stringify((await invoke(command, JSON.parse(text))) ?? null);
  };
  const link = makeComputerLink({
    invoke, invokeText, account, WebSocket: FakeSocket, timers: clock, now: clock.now, platform: 'Linux x86_64', sleep: clock.sleep,
  });
  return { clock, invoke, requests, link, pending, sockets: FakeSocket.all, texts };
}

test('a new socket says hello first, with empty version texts', async () => {
  const r = rig();
  r.link.start();
  await flush();
  assert.deepEqual(r.requests[0].body, { device: STATUS.device, intent: 'computer', name: 'pc-7' });
  assert.deepEqual(Object.keys(r.requests[0].body), ['device', 'intent', 'name']);
  assert.equal(r.requests[0].options.token, 'a-1');
  const socket = r.sockets[0];
  assert.equal(socket.url, 'ws://localhost:5310/computer');
  socket.open();
  assert.equal(socket.sent[0], JSON.stringify({
    browser: 'Velquor Ziduviz', browserVersion: '', extensionVersion: '', name: 'pc-7', platform: 'Linux x86_64', type: 'hello',
  }));
});

test('calls are relayed to pc_call and answered with their id', async () => {
  const r = rig({ tools: { run: (args) => ({ exitCode: 0, ranMs: 3, stderr: '', stdout: `${args.command}\n` }) } });
  r.link.start();
  await flush();
  const socket = r.sockets[0];
  socket.open();
  socket.receive(JSON.stringify({ type: 'call', id: 'c1', command: 'run', args: { command: 'echo hi' } }));
  socket.receive(JSON.stringify({ type: 'call', id: { n: 2 }, command: 'Run', args: {} }));
  socket.receive(JSON.stringify({ type: 'call', id: 3, command: 'run' }));
  await flush();
  assert.deepEqual(r.invoke.calls.filter(([n]) => n === 'pc_call').map(([, a]) => a), [
    { args: { command: 'echo hi' }, command: 'run' },
    { args: {}, command: 'Run' },
    { command: 'run' },
  ]);
  const results = socket.json().slice(1);
  assert.deepEqual(results[0], { id: 'c1', result: { exitCode: 0, ranMs: 3, stderr: '', stdout: 'echo hi\n' }, type: 'result' });
  assert.deepEqual(Object.keys(results[0]), ['id', 'result', 'type']);
  assert.deepEqual(results[1], { id: { n: 2 }, result: { error: 'This Velquor Ziduviz does not know that. Update it from velquor.com.' }, type: 'result' });
  assert.equal(results[2].id, 3);
});

test('a failed pc_call invocation is answered as an error object', async () => {
  const r = rig({ tools: { run: () => { throw 'invalid args `args` for command `pc_call`: command pc_call missing required key args'; } } });
  r.link.start();
  await flush();
  r.sockets[0].open();
  r.sockets[0].receive(JSON.stringify({ type: 'call', id: 9, command: 'run' }));
  await flush();
  assert.deepEqual(r.sockets[0].json()[1], {
    id: 9, result: { error: 'invalid args `args` for command `pc_call`: command pc_call missing required key args' }, type: 'result',
  });
});

test('two calls run at once and the quicker is answered first; answers after close are dropped', async () => {
  const finish = {};
  const r = rig({ tools: { slow: () => new Promise((res) => { finish.slow = res; }), fast: () => new Promise((res) => { finish.fast = res; }) } });
  r.link.start();
  await flush();
  const socket = r.sockets[0];
  socket.open();
  socket.receive(JSON.stringify({ type: 'call', id: 'a', command: 'slow', args: {} }));
  socket.receive(JSON.stringify({ type: 'call', id: 'b', command: 'fast', args: {} }));
  await flush();
  assert.ok(finish.slow && finish.fast, 'both calls run before either answers');
  finish.fast({ ok: 1 });
  await flush();
  assert.deepEqual(socket.json().slice(1).map((m) => m.id), ['b']);
  socket.drop();
  finish.slow({ ok: 2 });
  await flush();
  assert.deepEqual(socket.json().slice(1).map((m) => m.id), ['b']);
});

test('a large call message goes to pc_call as it came, and every answer text is sent as it came', async () => {
  const r = rig({ answerText: (body) => body.args.answer });
  r.link.start();
  await flush();
  const socket = r.sockets[0];
  socket.open();
  const content = 'a "quoted" \\ naïve\n'.repeat(4000);
  const cases = [
    // A small call's args are sent anew; its answer's own escapes stay as the back end wrote them.
    { message: { type: 'call', id: 'small', command: 'read', args: { answer: '{"text":"caf\\u00e9"}' } }, large: false, id: '"id":"small",' },
    { message: { type: 'call', id: { n: 1 }, command: 'write', args: { answer: '{"bytes":80000}', content } }, large: true, id: '"id":{"n":1},' },
    { message: { command: 'write', type: 'call', args: { content, answer: '{"bytes":1}' } }, large: true, id: '' },
  ];
  for (const { message, large, id } of cases) {
    const data = JSON.stringify(message);
    assert.equal(data.length > LARGE_TEXT, large);
    r.texts.length = 0;
    socket.sent.length = 0;
    socket.receive(data);
    await flush();
    const expected = large ? data : JSON.stringify({ args: message.args, command: message.command });
    assert.deepEqual(r.texts, [['pc_call', expected]]);
    assert.deepEqual(socket.sent, [`{${id}"result":${message.args.answer},"type":"result"}`]);
    assert.deepEqual(JSON.parse(socket.sent[0]), { ...(message.id === undefined ? {} : { id: message.id }), result: JSON.parse(message.args.answer), type: 'result' });
  }
});

test('large results wait, in their order, while the socket holds much unsent; small ones go at once', async () => {
  const big = (n) => JSON.stringify({ n, text: 'x'.repeat(LARGE_TEXT) });
  const r = rig({ answerText: (body) => (body.command === 'big' ? big(body.args.n) : '{"ok":1}') });
  r.link.start();
  await flush();
  const socket = r.sockets[0];
  socket.open();
  const send = socket.send.bind(socket);
  socket.send = (text) => { send(text); socket.bufferedAmount += text.length; };
  socket.bufferedAmount = SEND_BELOW - 1;
  const call = (id, command, n) => socket.receive(JSON.stringify({ type: 'call', id, command, args: { n } }));
  call('b1', 'big', 1);
  call('b2', 'big', 2);
  call('b3', 'big', 3);
  call('s1', 'small');
  await flush();
  const ids = () => socket.json().slice(1).map((m) => m.id);
  assert.deepEqual(ids(), ['b1', 's1'], 'the first large result went below the mark; the next ones wait');
  await r.clock.advance(SEND_POLL_MS * 10);
  assert.deepEqual(ids(), ['b1', 's1'], 'nothing more while the socket has not drained');
  socket.bufferedAmount = 0;
  await r.clock.advance(SEND_POLL_MS);
  assert.deepEqual(ids(), ['b1', 's1', 'b2', 'b3']);
  assert.deepEqual(socket.json().slice(1).map((m) => m.result.n ?? m.result.ok), [1, 1, 2, 3]);
  // A large result still waiting when its socket closes is dropped.
  socket.bufferedAmount = SEND_BELOW;
  call('b4', 'big', 4);
  await flush();
  socket.drop();
  socket.bufferedAmount = 0;
  await r.clock.advance(SEND_POLL_MS * 10);
  assert.deepEqual(ids(), ['b1', 's1', 'b2', 'b3']);
});

test('other messages are ignored but keep the link alive; pings go out every 20 s as plain text', async () => {
  const r = rig();
  r.link.start();
  await flush();
  const socket = r.sockets[0];
  await r.clock.advance(LINK_TIMING.tickMs);
  assert.deepEqual(socket.sent, [], 'no ping before the socket opens');
  socket.open();
  for (const message of ['not json', JSON.stringify({ type: 'pong' }), JSON.stringify([1]), 'null', new Uint8Array(3)]) {
    socket.receive(message);
  }
  await r.clock.advance(LINK_TIMING.tickMs);
  assert.equal(socket.sent.at(-1), 'ping');
  // Keep feeding traffic for two minutes: never idle, one ping per tick, no pc_call.
  for (let i = 0; i < 6; i++) {
    socket.receive('{"type":"noise"}');
    await r.clock.advance(LINK_TIMING.tickMs);
  }
  assert.equal(socket.sent.filter((m) => m === 'ping').length, 7);
  assert.equal(socket.closeCalls, undefined);
  assert.ok(!r.invoke.names().includes('pc_call'));
});

test('a silent socket is closed at the first tick after 45 s and a new link starts 5 s later', async () => {
  const r = rig();
  r.link.start();
  await flush();
  r.sockets[0].open();
  await r.clock.advance(40000);
  assert.equal(r.sockets[0].closeCalls, undefined, 'at 40 s the socket is still kept');
  await r.clock.advance(20000);
  assert.equal(r.sockets[0].closeCalls, 1, 'closed at the 60 s tick');
  await r.clock.advance(LINK_TIMING.retryMs - 1);
  assert.equal(r.sockets.length, 1);
  await r.clock.advance(1);
  assert.equal(r.sockets.length, 2);
  r.sockets[1].open();
  assert.equal(JSON.parse(r.sockets[1].sent[0]).type, 'hello');
});

test('a dropped socket or a failed attempt retries after 5 s', async () => {
  let fail = 0;
  const r = rig({
    session: () => (fail-- > 0 ? Promise.reject(new Error('Velquor answered 503.')) : Promise.resolve({ url: 'ws://x/computer' })),
  });
  r.link.start();
  await flush();
  r.sockets[0].open();
  r.sockets[0].drop();
  fail = 1;
  await r.clock.advance(4999);
  assert.equal(r.requests.length, 1);
  await r.clock.advance(1);
  assert.equal(r.requests.length, 2, 'asked again 5 s after the drop');
  assert.equal(r.sockets.length, 1, 'the failed request made no socket');
  await r.clock.advance(5000);
  assert.equal(r.sockets.length, 2);
  assert.equal(r.clock.pending(), 1, 'only the new keep-alive tick remains');
});

test('signed out, an answer without url, or a request running past 15 s end the attempt', async () => {
  const r = rig({ token: async () => { throw SIGNED_OUT; } });
  r.link.start();
  await flush();
  assert.equal(r.requests.length, 0);
  await r.clock.advance(5000);
  assert.ok(r.invoke.names().filter((n) => n === 'ziduviz').length >= 2, 'tries again every 5 s');

  const noUrl = rig({ session: async () => ({ address: 'ws://x' }) });
  noUrl.link.start();
  await flush();
  assert.equal(noUrl.sockets.length, 0);

  let signal;
  const hung = rig({
    session: (body, options) => new Promise((resolve, reject) => {
      signal = options.signal;
      signal.addEventListener('abort', () => reject(new Error('aborted')));
    }),
  });
  hung.link.start();
  await flush();
  await hung.clock.advance(LINK_TIMING.requestTimeoutMs - 1);
  assert.equal(signal.aborted, false);
  await hung.clock.advance(1);
  assert.equal(signal.aborted, true);
  await hung.clock.advance(LINK_TIMING.retryMs);
  assert.equal(hung.requests.length, 2);
});
