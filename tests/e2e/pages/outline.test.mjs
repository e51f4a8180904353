// The outline page's label, handed over by the scripts the desktop control builds, in the real
// web view: quotes, backslash, line breaks, the two line separators, "</script>" and "".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { SEED, withCloud, writeAccount, writeSettings } from './harness.mjs';

const printer = process.env.VELQ_OUTLINE_SCRIPTS;

test('each label reaches the outline page as it stands', { timeout: 90000 }, () =>
  withCloud({ seed: SEED }, async ({ home, drive }) => {
    writeSettings(home);
    writeAccount(home, SEED);
    const outline = await drive('outline');
    await outline.find("//div[@id='label']");
    const cases = execFileSync(printer, { encoding: 'utf8' }).trim().split('\n').map((l) => JSON.parse(l));
    assert.ok(cases.length >= 7);
    for (const { label, script } of cases) {
      const shown = await outline.run(`${script};
        arguments[0]([document.getElementById('label').textContent, window.__broken === true])`);
      assert.deepEqual(shown, [label, false], JSON.stringify(label));
    }
  }));
