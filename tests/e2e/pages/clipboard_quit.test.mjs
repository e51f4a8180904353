// Quitting after a paste while a clipboard manager runs: the application serves the person's
// text again after the act tool's paste, and at the quit hands it to the manager (the
// clipboard-manager stand-in), so the text is still on the clipboard after the process is gone.
// A SIGTERM (a logout) right after a paste hands the manager the person's text too, not the
// pasted one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { SEED, quitFromTray, waitFor, withCloud, writeAccount, writeSettings } from './harness.mjs';
import { clipboard, pointInto, textWindow } from './dictation_desk.mjs';

// The person's text on the clipboard and the manager running; the application pastes with the
// act tool into a text window, then `leave(app, said)` ends it and checks what the manager said.
const afterAPaste = (leave) => () =>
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
      await pointInto(fixture.id);

      const answer = await cloud.call('act', { steps: [{ type: 'pasted by the agent' }] }, { id: 'paste' });
      assert.equal(answer.result.ok, true, JSON.stringify(answer));
      await leave(app, () => said, fixture);
      assert.match(said, /^saved the person's text$/m);
      assert.equal(clipboard(), 'the person\'s text');
    } finally {
      fixture.close();
      keeper.kill();
      manager.kill();
    }
  });

test('quit after a paste leaves the person\'s text with the clipboard manager', { timeout: 100000 },
  afterAPaste(async (app, said, fixture) => {
    await waitFor('the paste', () => fixture.texts().some((t) => t.includes('pasted by the agent')), 10000);
    await waitFor('the person\'s text put back', () => clipboard() === 'the person\'s text');
    assert.ok(!said().includes('saved'), said());
    await quitFromTray(app.child.pid);
    const { code } = await app.exited;
    assert.equal(code, 0, app.output());
  }));

test('SIGTERM right after a paste hands the person\'s text to the clipboard manager', { timeout: 100000 },
  afterAPaste(async (app) => {
    app.child.kill('SIGTERM');  // the restore of the person's text is still waiting
    const { signal } = await app.exited;
    assert.equal(signal, 'SIGTERM', app.output());
  }));
