// Quitting after a paste while a clipboard manager runs: the application serves the person's
// text again after the act tool's paste, and at the quit hands it to the manager (the
// clipboard-manager stand-in), so the text is still on the clipboard after the process is gone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { SEED, quitFromTray, sleep, waitFor, withCloud, writeAccount, writeSettings } from './harness.mjs';
import { clipboard, pointInto, textWindow } from './dictation_desk.mjs';

test('quit after a paste leaves the person\'s text with the clipboard manager', { timeout: 100000 }, () =>
  withCloud({ seed: SEED }, async ({ home, cloud, launch }) => {
    writeSettings(home);
    writeAccount(home, SEED);
    const manager = spawn(process.env.VELQ_CLIPBOARD_MANAGER, [], { stdio: ['ignore', 'pipe', 'inherit'] });
    let said = '';
    manager.stdout.on('data', (d) => { said += d; });
    const fixture = await textWindow('Velq clipboard target');
    const keeper = spawn('xclip', ['-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
    keeper.stdin.end('the person\'s text');
    try {
      await waitFor('the manager', () => said.includes('ready'), 10000);
      await waitFor('the person\'s text', () => clipboard() === 'the person\'s text', 10000);
      const app = launch();
      await cloud.waitFor('hello', () => true, { ms: 30000 });
      pointInto(fixture.id);
      await sleep(300);

      const answer = await cloud.call('act', { steps: [{ type: 'pasted by the agent' }] }, { id: 'paste' });
      assert.equal(answer.result.ok, true, JSON.stringify(answer));
      await waitFor('the paste', () => fixture.texts().some((t) => t.includes('pasted by the agent')), 10000);
      await sleep(1000);  // the person's text is put back
      assert.equal(clipboard(), 'the person\'s text');
      assert.ok(!said.includes('saved'), said);

      await quitFromTray(app.child.pid);
      const { code } = await app.exited;
      assert.equal(code, 0, app.output());
      assert.match(said, /^saved the person's text$/m);
      assert.equal(clipboard(), 'the person\'s text');
    } finally {
      fixture.close();
      keeper.kill();
      manager.kill();
    }
  }));
