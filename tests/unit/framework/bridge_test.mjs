// The page runtime module without the application (a plain browser or node) and with a fake
// host, as page tests use it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as bridge from '../../../web/src/lib/bridge.js';

test('without the application every call rejects with a plain text', async () => {
  bridge.setBridgeHost(null);
  assert.equal(bridge.hasBridge(), false);
  await assert.rejects(bridge.invoke('settings'), (e) => e === bridge.NO_BRIDGE);
  await assert.rejects(bridge.autostart.isEnabled(), (e) => e === bridge.NO_BRIDGE);
  await assert.rejects(bridge.currentWindow.close(), (e) => e === bridge.NO_BRIDGE);
  const unlisten = await bridge.listen('account', () => assert.fail('no events without a host'));
  unlisten();
  const a = new bridge.Channel();
  const b = new bridge.Channel();
  assert.notEqual(a.id, b.id);
  assert.equal(JSON.stringify({ channel: a }), `{"channel":"__CHANNEL__:${a.id}"}`);
});

function fakeHost() {
  const calls = [];
  const listeners = new Map();
  let deliver = null;
  return {
    calls,
    fire: (event, payload) => [...(listeners.get(event) ?? [])].forEach((fn) => fn({ event, payload })),
    push: (message) => deliver(message),
    invoke(command, args) {
      calls.push([command, args]);
      if (command === 'fails') return Promise.reject(new Error('Not allowed here.'));
      if (command === 'fails-text') return Promise.reject('Give x and y.');
      if (command === 'throws') throw new Error('sync');
      return Promise.resolve({ command });
    },
    listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return () => listeners.get(event).delete(fn);
    },
    channel(onframe) {
      deliver = onframe;
      return 41;
    },
  };
}

test('calls go to the host with the framework command names', async () => {
  const host = fakeHost();
  bridge.setBridgeHost(host);
  assert.deepEqual(await bridge.invoke('press', { action: 'hub' }), { command: 'press' });
  await bridge.currentWindow.startDragging();
  await bridge.autostart.enable();
  await bridge.getVersion();
  await bridge.emitTo('buddy', 'buddy-ready', { x: 1 });
  await bridge.emit('settings');
  assert.deepEqual(host.calls, [
    ['press', { action: 'hub' }],
    ['velq:window|start_dragging', {}],
    ['velq:autostart|enable', {}],
    ['velq:app|version', {}],
    ['velq:event|emit_to', { target: 'buddy', event: 'buddy-ready', payload: { x: 1 } }],
    ['velq:event|emit', { event: 'settings', payload: null }],
  ]);
  bridge.setBridgeHost(null);
});

test('rejections are plain strings', async () => {
  bridge.setBridgeHost(fakeHost());
  await assert.rejects(bridge.invoke('fails'), (e) => e === 'Not allowed here.');
  await assert.rejects(bridge.invoke('fails-text'), (e) => e === 'Give x and y.');
  await assert.rejects(bridge.invoke('throws'), (e) => e === 'sync');
  bridge.setBridgeHost(null);
});

test('once hears one event; a channel keeps messages until it has a handler', async () => {
  const host = fakeHost();
  bridge.setBridgeHost(host);
  const heard = [];
  await bridge.once('focus', (e) => heard.push(e.payload));
  host.fire('focus', 1);
  host.fire('focus', 2);
  assert.deepEqual(heard, [1]);

  const channel = new bridge.Channel();
  assert.equal(channel.toJSON(), '__CHANNEL__:41');
  const frame = new ArrayBuffer(8);
  host.push({ kind: 'begin' });
  host.push(frame);
  const got = [];
  channel.onmessage = (m) => got.push(m);
  host.push({ kind: 'stop' });
  assert.deepEqual(got, [{ kind: 'begin' }, frame, { kind: 'stop' }]);
  bridge.setBridgeHost(null);
});

test('handles travel as their ids; menu activations reach the item of that id', async () => {
  const host = fakeHost();
  let next = 0;
  host.invoke = (command, args) => {
    host.calls.push([command, args]);
    if (command === 'velq:menu|new') return Promise.resolve({ rid: ++next, id: args.id ?? `m${next}` });
    if (command === 'velq:event|listen') return Promise.resolve(77);
    return Promise.resolve(null);
  };
  bridge.setBridgeHost(host);
  const chosen = [];
  const open = await bridge.MenuItem.new({ id: 'open', text: 'Open', action: (id) => chosen.push(id) });
  const quit = await bridge.MenuItem.new({ id: 'quit', text: 'Quit', action: (id) => chosen.push(id) });
  const menu = await bridge.Menu.new({ items: [open, quit] });
  await menu.popup({ x: 3, y: 4 });
  host.fire('velq://menu-event', 'quit');
  host.fire('velq://menu-event', 'nobody');
  assert.deepEqual(chosen, ['quit']);
  const stop = await bridge.listenTracked('ping', () => {});
  await stop();
  await stop();  // once only
  await menu.close();
  assert.deepEqual(host.calls.slice(2), [
    ['velq:menu|new', { kind: 'menu', items: [open, quit] }],
    ['velq:menu|popup', { rid: 3, x: 3, y: 4 }],
    ['velq:event|listen', { event: 'ping' }],
    ['velq:event|unlisten', { event: 'ping', eventId: 77 }],
    ['velq:resources|close', { rid: 3 }],
  ]);
  assert.equal(JSON.stringify(host.calls[2][1]), '{"kind":"menu","items":[1,2]}');
  bridge.setBridgeHost(null);
});
