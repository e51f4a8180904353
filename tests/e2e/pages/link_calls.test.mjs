// Started with a stored account, the bar page's computer link says hello with the computer name
// and relays the cloud's tool calls to the tool runner, answering each with its id.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { COMPUTER_NAME, SEED, website, withCloud, writeAccount, writeSettings } from './harness.mjs';

test('the computer link relays run, write, read, list and an unknown tool', { timeout: 90000 }, () =>
  withCloud({ seed: SEED }, async ({ home, cloud, launch }) => {
    writeSettings(home);
    writeAccount(home, SEED);
    launch();

    const hello = await cloud.waitFor('hello', () => true, { ms: 30000 });
    assert.deepEqual(Object.keys(hello.message), ['browser', 'browserVersion', 'extensionVersion', 'name', 'platform', 'type']);
    assert.equal(hello.message.browser, 'Velquor Ziduviz');
    assert.equal(hello.message.browserVersion, '');
    assert.equal(hello.message.extensionVersion, '');
    assert.equal(hello.message.name, COMPUTER_NAME);
    assert.equal(typeof hello.message.platform, 'string');
    const session = cloud.log.find((e) => e.kind === 'ziduviz' && e.body?.intent === 'computer');
    assert.deepEqual(Object.keys(session.body), ['device', 'intent', 'name']);
    assert.equal(session.body.device, '0123456789abcdef0123456789abcdef');

    // Calls of different id kinds, sent together; each answer carries its own id.
    const [echo, written] = await Promise.all([
      cloud.call('run', { command: 'echo "hello $((6 * 7))"' }, { id: 'run-1' }),
      cloud.call('write', { path: '/workspace/notes/a.txt', content: 'Grüße\n' }, { id: 2 }),
    ]);
    assert.equal(echo.id, 'run-1');
    assert.deepEqual(Object.keys(echo), ['id', 'result', 'type']);
    assert.equal(echo.type, 'result');
    assert.equal(echo.result.exitCode, 0);
    assert.equal(echo.result.stdout, 'hello 42\n');
    assert.equal(echo.result.stderr, '');
    assert.equal(typeof echo.result.ranMs, 'number');
    assert.equal(echo.result.error, undefined);

    assert.deepEqual(written, { id: 2, result: { path: '/workspace/notes/a.txt' }, type: 'result' });
    assert.equal(readFileSync(join(home.project, 'notes/a.txt'), 'utf8'), 'Grüße\n');

    const read = await cloud.call('read', { path: '/workspace/notes/a.txt' }, { id: { n: 3 } });
    assert.deepEqual(read, {
      id: { n: 3 },
      result: { kind: 'text', mime: 'text/plain', path: '/workspace/notes/a.txt', size: 8, text: 'Grüße\n' },
      type: 'result',
    });

    const listed = await cloud.call('list', { path: '/workspace/notes/' }, { id: 4 });
    assert.equal(listed.id, 4);
    assert.equal(listed.result.path, '/workspace/notes/');
    assert.equal(listed.result.error, undefined);
    assert.equal(listed.result.entries.length, 1);
    const [entry] = listed.result.entries;
    assert.deepEqual(Object.keys(entry), ['isDirectory', 'modified', 'name', 'path', 'size']);
    assert.deepEqual({ ...entry, modified: 0 }, {
      isDirectory: false, modified: 0, name: 'a.txt', path: '/workspace/notes/a.txt', size: 8,
    });
    assert.ok(Math.abs(entry.modified - Date.now()) < 120000);

    const unknown = await cloud.call('Run', { command: 'echo no' }, { id: 'x' });
    assert.deepEqual(unknown, {
      id: 'x',
      result: { error: `This Velquor Ziduviz does not know that. Update it from ${website}.` },
      type: 'result',
    });

    // A call without args still reaches pc_call, whose refusal comes back as an error object.
    const bare = await cloud.call('run', undefined, { id: 'bare', omitArgs: true });
    assert.equal(bare.id, 'bare');
    assert.deepEqual(Object.keys(bare.result), ['error']);
    assert.match(bare.result.error, /args/);
  }));

// Bodies and answers past the size a script message carries take the page's own requests: what
// lands and what comes back is exact, each answer with its own id, next to small calls.
test('the computer link carries large writes, reads and listings whole', { timeout: 180000 }, () =>
  withCloud({ seed: SEED }, async ({ home, cloud, launch }) => {
    writeSettings(home);
    writeAccount(home, SEED);
    launch();
    await cloud.waitFor('hello', () => true, { ms: 30000 });

    const line = 'Grüße "quoted" \\ back\tslash \u2028 😀 end\n';
    const text = line.repeat(Math.ceil(3e6 / line.length));
    const binary = Buffer.alloc(300000);
    for (let i = 0; i < binary.length; i++) binary[i] = (i * 7919) & 0xff;
    const shown = 'x'.repeat(999999) + '\n';
    writeFileSync(join(home.project, 'shown.txt'), shown);
    mkdirSync(join(home.project, 'many'));
    for (let i = 0; i < 3000; i++) writeFileSync(join(home.project, 'many', `entry-${i}.txt`), '');

    const [big, raw, small, read, listed] = await Promise.all([
      cloud.call('write', { content: text, path: '/workspace/big.txt' }, { id: 'big', ms: 120000 }),
      cloud.call('write', { content: binary.toString('base64'), encoding: 'base64', path: '/workspace/raw.bin' }, { id: 'raw', ms: 120000 }),
      cloud.call('write', { content: 'small', path: '/workspace/small.txt' }, { id: 'small' }),
      cloud.call('read', { path: '/workspace/shown.txt' }, { id: 'read', ms: 120000 }),
      cloud.call('list', { path: '/workspace/many' }, { id: 'list', ms: 120000 }),
    ]);
    assert.deepEqual(big, { id: 'big', result: { path: '/workspace/big.txt' }, type: 'result' });
    assert.equal(readFileSync(join(home.project, 'big.txt'), 'utf8') === text, true);
    assert.deepEqual(raw, { id: 'raw', result: { path: '/workspace/raw.bin' }, type: 'result' });
    assert.equal(Buffer.compare(readFileSync(join(home.project, 'raw.bin')), binary), 0);
    assert.deepEqual(small.result, { path: '/workspace/small.txt' });
    assert.equal(read.id, 'read');
    assert.equal(read.result.size, 1000000);
    assert.equal(read.result.text === shown, true);
    assert.equal(listed.id, 'list');
    assert.equal(listed.result.entries.length, 3000);
    assert.deepEqual(listed.result.entries.slice(0, 2).map((e) => e.name), ['entry-0.txt', 'entry-1.txt']);

    // A large body the tool refuses answers the tool's error, and leaves nothing behind.
    mkdirSync(join(home.project, 'folder'));
    const refused = await cloud.call('write', { content: text, path: '/workspace/folder' }, { id: 'dir', ms: 120000 });
    assert.equal(typeof refused.result.error, 'string');
    assert.equal(refused.result.path, '/workspace/folder');
    const broken = await cloud.call('write', { content: `${'A'.repeat(100000)}!`, encoding: 'base64', path: '/workspace/broken.bin' }, { id: 'b64', ms: 120000 });
    assert.equal(typeof broken.result.error, 'string');
    assert.equal(existsSync(join(home.project, 'broken.bin')), false);
  }));
