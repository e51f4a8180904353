// Hands-free listening on the test desktop: the bar turns it on, espeak-ng speech into the test
// microphone passes the speech gate, the agent sends the transcribed request to the stand-in's
// voice agent, and a spoken end phrase turns listening off and hides the tasks window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SEED, sleep, waitFor, withCloud, writeAccount, writeSettings } from './harness.mjs';

const speechDir = mkdtempSync(join(tmpdir(), 'velq-speech-'));

function speak(text, name) {
  const file = join(speechDir, `${name}.wav`);
  execFileSync('espeak-ng', ['-w', file, text]);
  execFileSync('timeout', ['20', 'paplay', '-d', 'speaker', file]);
}

const tasksVisible = () => {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Handsfree tasks$'], { encoding: 'utf8' }).trim() !== '';
  } catch {
    return false;
  }
};

const pillState = (bar) => bar.run("arguments[0](document.querySelector('.velq-pill')?.dataset.handsfree ?? 'off')");

test('a spoken request reaches the voice agent; an end phrase ends listening', { timeout: 140000 }, () =>
  withCloud({ seed: SEED }, async ({ home, cloud, drive }) => {
    writeSettings(home);
    writeAccount(home, SEED);
    const bar = await drive('bar');
    await bar.find("//div[contains(@class,'velq-pill')]");
    // The bar registers its channel as it loads, before the pill shows: an "automate" from its
    // page comes after that.
    assert.equal(await bar.run("window.__VELQ__.invoke('automate', { on: true }).then(() => arguments[0](true), () => arguments[0](false))"), true);
    await waitFor('hands-free listening', async () => (await pillState(bar)) !== 'off', 30000);
    await waitFor('the tasks window', tasksVisible, 10000);
    await waitFor('the warm-up', () => cloud.log.some((e) => e.kind === 'handsfree' && e.warm));
    await sleep(2500);  // the gate's noise floor settles on the test microphone's silence

    const request = 'summarise the weather report for today';
    cloud.settings.phrase = request;
    speak(request, 'request');
    const sent = await waitFor('the request', () => cloud.log.find((e) => e.kind === 'handsfree' && !e.warm));
    assert.equal(sent.ok, true, JSON.stringify(sent.faults));
    assert.deepEqual(sent.body.messages, [{ role: 'user', content: request }]);
    const heard = cloud.log.filter((e) => e.kind === 'dictation');
    assert.ok(heard.length >= 2 && heard.every((e) => e.ok), JSON.stringify(heard));
    assert.deepEqual([...new Set(heard.map((e) => e.stage))].sort(), ['draft', 'segment']);

    cloud.settings.phrase = "thanks, that's all";
    speak('thanks, that is all', 'end');
    await waitFor('the end of listening', async () => (await pillState(bar)) === 'off');
    await waitFor('the tasks window to hide', () => !tasksVisible(), 10000);
    assert.equal(cloud.log.filter((e) => e.kind === 'handsfree' && !e.warm).length, 1);
  }));
