// The computer link is built again 5 s after the cloud drops it, and a link on which the cloud
// stays silent is closed by the page at its first keep-alive tick after 45 s, then rebuilt.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SEED, withCloud, writeAccount, writeSettings } from './harness.mjs';

const count = (cloud, kind) => cloud.log.filter((e) => e.kind === kind).length;

test('the link survives a dropped socket and a silent one', { timeout: 170000 }, () =>
  withCloud({ seed: SEED }, async ({ home, cloud, launch }) => {
    writeSettings(home);
    writeAccount(home, SEED);
    launch();
    await cloud.waitFor('hello', () => true, { ms: 30000 });
    assert.equal((await cloud.call('run', { command: 'true' })).result.exitCode, 0);

    // Dropped by the cloud: a new socket about 5 s later.
    let mark = cloud.log.length;
    cloud.dropLinks();
    const dropped = await cloud.waitFor('socket-close', () => true, { since: mark });
    const again = await cloud.waitFor('hello', () => true, { since: mark, ms: 20000 });
    const gap = again.at - dropped.at;
    assert.ok(gap >= 4900 && gap < 9000, `new link ${gap} ms after the drop`);
    assert.equal(cloud.connected(), 1);
    assert.equal((await cloud.call('run', { command: 'echo back' })).result.stdout, 'back\n');

    // Pings are plain text, one per 20 s tick; the stand-in's pongs keep the link up.
    mark = cloud.log.length;
    await cloud.waitFor('ping', () => true, { since: mark, ms: 25000 });
    assert.equal(count(cloud, 'junk'), 0, 'every message but "ping" is JSON');

    // Silent: the stand-in stops answering pings. The page closes the socket at the first tick
    // more than 45 s after the last message it received, and builds a new link 5 s later.
    mark = cloud.log.length;
    cloud.settings.silent = true;
    const closed = await cloud.waitFor('socket-close', () => true, { since: mark, ms: 75000 });
    const lastSent = cloud.log.filter((e) => ['pong', 'call', 'socket-open'].includes(e.kind) && e.at <= closed.at).at(-1);
    const silentFor = closed.at - lastSent.at;
    assert.ok(silentFor > 45000 && silentFor < 68000, `closed after ${silentFor} ms of silence`);
    cloud.settings.silent = false;
    const rebuilt = await cloud.waitFor('hello', () => true, { since: mark, ms: 20000 });
    const pause = rebuilt.at - closed.at;
    assert.ok(pause >= 4900 && pause < 9000, `new link ${pause} ms after the close`);
    assert.equal((await cloud.call('run', { command: 'echo again' })).result.stdout, 'again\n');
  }));
