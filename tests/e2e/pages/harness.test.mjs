// The harness itself (no display needed):  node harness.test.mjs /bin/true
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { sleep, withCloud } from './harness.mjs';

test('a run that is still going when the next starts is cleaned up first', async () => {
  let firstHome = null;
  const first = withCloud({}, async ({ home }) => {
    firstHome = home.root;
    await sleep(500);  // as a test past its time-out whose waits have not ended yet
  });
  const second = withCloud({}, async ({ home }) => {
    assert.ok(firstHome, 'the second run started before the first');
    assert.equal(existsSync(firstHome), false, 'the first run was not cleaned up');
    assert.notEqual(home.root, firstHome);
  });
  await Promise.all([first, second]);
});

test('a run that fails does not stop the next', async () => {
  await assert.rejects(withCloud({}, async () => { throw new Error('failed'); }), /failed/);
  assert.equal(await withCloud({}, async () => 'ran'), 'ran');
});
