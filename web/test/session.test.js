import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DictationSession, TranscriptionError, UNREACHABLE } from '../src/lib/session.js';
import { fakeClock, flush, reply } from './fakes.js';
import { concat, frames, steady } from './signals.js';

const RATE = 16000;
const SPEECH = 0.1;

// A session against a fake /api/dictation; `answer(request)` gives each reply (or throws).
function rig(answer, { measure, link } = {}) {
  const clock = fakeClock();
  const requests = [];
  const fetch = (url, { headers, body, signal }) => {
    const fields = Object.fromEntries([...body.entries()].map(([k, v]) => [k, v]));
    const request = { url, headers, fields, names: [...body.keys()], signal };
    requests.push(request);
    return new Promise((resolve, reject) => {
      signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      Promise.resolve().then(() => answer(request)).then(resolve, reject);
    });
  };
  const session = new DictationSession({
    sampleRate: RATE,
    measure,
    link: link ?? { origin: 'http://cloud', headers: async () => ({ Authorization: 'Bearer t-1' }) },
    deps: { fetch, now: clock.now, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, randomUUID: () => 'd-1' },
  });
  const speak = async (samples) => {
    for (const f of frames(samples, RATE)) {
      session.push(f);
      await clock.advance(20);
    }
  };
  const stage = (name) => requests.filter((r) => r.fields.stage === name);
  return { clock, requests, session, speak, stage };
}

const utterance = () => concat(steady(4000, RATE, SPEECH), steady(600, RATE, 0));
const never = () => new Promise(() => {});

test('a segment that fails once is sent again; the final joins the texts in order', async () => {
  let segmentCalls = 0;
  const r = rig((req) => {
    if (req.fields.stage === 'draft') return reply(200, { text: 'draft' });
    if (req.fields.stage === 'segment') {
      segmentCalls++;
      if (segmentCalls === 1) throw new TypeError('network');
      return reply(200, { text: ` words ${req.fields.part} ` });
    }
    return reply(200, { text: 'All done.' });
  });
  await r.speak(concat(utterance(), utterance()));
  const text = await r.session.finish();
  assert.equal(text, 'All done.');
  assert.deepEqual(r.stage('segment').map((s) => s.fields.part), ['0', '0', '1']);
  const [final] = r.stage('final');
  assert.deepEqual(final.names, ['stage', 'language', 'heard', 'stats', 'dictation', 'part']);
  assert.equal(final.url, 'http://cloud/api/dictation');
  assert.equal(final.headers.Authorization, 'Bearer t-1');
  assert.deepEqual(JSON.parse(final.fields.heard), ['words 0', 'words 1']);
  assert.equal(final.fields.dictation, 'd-1');
  assert.equal(final.fields.part, '-1');
  const stats = JSON.parse(final.fields.stats);
  assert.deepEqual(Object.keys(stats), ['draftAudioMs', 'drafts', 'firstTextMs', 'segmentAudioMs', 'segments', 'spokenMs']);
  assert.equal(stats.segments, 3);
  assert.equal(stats.drafts, r.stage('draft').length);
  assert.equal(stats.spokenMs, 2 * 4600);
  const segment = r.stage('segment')[1];
  assert.deepEqual(segment.names, ['stage', 'language', 'audio', 'dictation', 'part']);
  assert.equal(segment.fields.audio.type, 'audio/wav');
  assert.equal(segment.fields.audio.name, 'recording.wav');
});

test('a segment still unanswered after 3 s is represented by its draft', async () => {
  const r = rig((req) => {
    if (req.fields.stage === 'draft') return reply(200, { text: 'draft text' });
    if (req.fields.stage === 'segment') return never();
    return reply(200, { text: 'Final.' });
  });
  await r.speak(utterance());
  const finishing = r.session.finish();
  await r.clock.advance(2999);
  assert.equal(r.stage('final').length, 0);
  await r.clock.advance(1);
  assert.equal(await finishing, 'Final.');
  assert.deepEqual(JSON.parse(r.stage('final')[0].fields.heard), ['draft text']);
});

test('loud audio that the detector does not call speech is sent in doubt, and not drafted', async () => {
  const r = rig((req) => reply(200, { text: req.fields.stage === 'final' ? 'x' : 'hmm' }), { measure: () => 0 });
  await r.speak(steady(2000, RATE, SPEECH));
  await r.session.finish();
  assert.equal(r.stage('draft').length, 0);
  assert.equal(r.stage('segment')[0].fields.doubt, '1');
});

test('a draft answered after its utterance was cut belongs to that utterance', async () => {
  let release;
  let drafts = 0;
  const r = rig((req) => {
    if (req.fields.stage === 'draft') {
      drafts++;
      if (drafts === 1) return new Promise((resolve) => { release = () => resolve(reply(200, { text: '' })); });
      return reply(500, {});
    }
    return reply(200, { text: 'ok' });
  });
  await r.speak(utterance());
  release();
  await flush();
  await r.speak(utterance());
  await r.session.finish();
  const second = r.stage('segment').find((s) => s.fields.part === '1');
  assert.equal(second.fields.doubt, undefined);
});

test('nothing heard sends nothing and yields null; a cancelled session sends no more and yields null', async () => {
  const quiet = rig(() => reply(200, { text: 'x' }));
  await quiet.speak(steady(3000, RATE, 0.001));
  assert.equal(await quiet.session.finish(), null);
  assert.equal(quiet.requests.length, 0);
  assert.equal(quiet.session.heardSpeech, false);

  const r = rig((req) => (req.fields.stage === 'draft' ? never() : reply(200, { text: 'x' })));
  await r.speak(steady(1000, RATE, SPEECH));
  assert.equal(r.session.heardSpeech, true);
  const inFlight = r.requests.length;
  assert.ok(inFlight > 0);
  r.session.cancel();
  assert.ok(r.requests.every((q) => q.signal.aborted));
  await r.speak(utterance());
  assert.equal(await r.session.finish(), null);
  assert.equal(r.requests.length, inFlight);
  assert.equal(r.session.level, 0);
});

test('a failed final throws the service text, or the general sentence', async () => {
  const cases = [
    [reply(422, { error: 'Too quiet.' }), 'Too quiet.'],
    [reply(500, 'not json'), 'Could not transcribe that recording.'],
    [reply(503, { nope: 1 }), 'Could not transcribe that recording.'],
  ];
  for (const [answer, message] of cases) {
    const r = rig((req) => (req.fields.stage === 'final' ? answer : reply(200, { text: 'w' })));
    await r.speak(utterance());
    await assert.rejects(r.session.finish(), (e) => e instanceof TranscriptionError && e.message === message);
  }
  const r = rig((req) => {
    if (req.fields.stage === 'final') throw new TypeError('Failed to fetch');
    return reply(200, { text: 'w' });
  });
  await r.speak(utterance());
  await assert.rejects(r.session.finish(), TypeError);
});

test('a final request that the service never answers fails after 30 s and is aborted', async () => {
  const silent = [
    ['no answer at all', () => never()],
    ['an answer whose body never comes', () => ({ ok: true, json: never })],
  ];
  for (const [name, final] of silent) {
    const r = rig((req) => (req.fields.stage === 'final' ? final() : reply(200, { text: 'w' })));
    await r.speak(utterance());
    let outcome = null;
    r.session.finish().then(() => { outcome = 'resolved'; }, (e) => { outcome = e; });
    await r.clock.advance(29_999);
    assert.equal(r.stage('final').length, 1, name);
    assert.equal(outcome, null, name);
    await r.clock.advance(1);
    assert.ok(outcome instanceof Error && !(outcome instanceof TranscriptionError), `${name}: ${outcome}`);
    assert.ok(r.stage('final')[0].signal.aborted, name);
  }
});

// finish(), with the clock moved on far enough for every wait in it.
async function finishing(r) {
  const outcome = r.session.finish().then((value) => ({ value }), (error) => ({ error }));
  await r.clock.advance(60_000);
  return outcome;
}

test('a dictation whose uploads all failed says the service was not reached, or what it answered', async () => {
  const answered = [
    [() => reply(401, {}), 'The transcription service refused this sign-in (it answered 401).'],
    [() => reply(502, {}), 'The transcription service failed on the recording (it answered 502). Try again.'],
    [() => reply(413, { error: 'too large' }), 'The transcription service refused the recording (it answered 413).'],
  ];
  for (const [answer, text] of answered) {
    const r = rig(answer);
    await r.speak(concat(utterance(), utterance()));
    const { error } = await finishing(r);
    assert.ok(error instanceof TranscriptionError, `${text}: ${error}`);
    assert.equal(error.message, text);
    assert.equal(r.stage('final').length, 0, text);
  }
  const failing = [
    ['cloud down', () => { throw new TypeError('Load failed'); }],
    ['never answers', never],
  ];
  for (const [name, answer] of failing) {
    const r = rig(answer);
    await r.speak(concat(utterance(), utterance()));
    const { error } = await finishing(r);
    assert.ok(error && !(error instanceof TranscriptionError) && error.message === UNREACHABLE, `${name}: ${error}`);
    assert.equal(r.stage('final').length, 0, name);
  }
  // One utterance answered, even with no words: the service was reached and heard nothing.
  let segments = 0;
  const heardNothing = rig((req) => {
    if (req.fields.stage !== 'segment') return reply(500, {});
    segments++;
    return segments === 1 ? reply(200, { text: '' }) : reply(500, {});
  });
  await heardNothing.speak(concat(utterance(), utterance()));
  assert.deepEqual(await finishing(heardNothing), { value: null });
});

test('uploads have a time limit, so a draft that is never answered does not stop later drafts', async () => {
  let drafts = 0;
  const r = rig((req) => {
    if (req.fields.stage !== 'draft') return reply(200, { text: 'w' });
    drafts++;
    return drafts === 1 ? never() : reply(200, { text: 'later' });
  });
  await r.speak(steady(1000, RATE, SPEECH));
  assert.equal(r.stage('draft').length, 1);
  await r.clock.advance(15_000);
  assert.ok(r.stage('draft')[0].signal.aborted);
  await r.speak(steady(1000, RATE, SPEECH));
  assert.ok(r.stage('draft').length > 1);
  assert.equal(r.session.live.openDraft, 'later');
});

test('a segment refused with 401 hands the token back and is sent again with a fresh one', async () => {
  let token = 't-1';
  const refusedTokens = [];
  const link = {
    origin: 'http://cloud',
    headers: async () => ({ Authorization: `Bearer ${token}` }),
    refused: async (headers) => { refusedTokens.push(headers.Authorization); token = 't-2'; },
  };
  const r = rig((req) => {
    if (req.headers.Authorization !== 'Bearer t-2') return reply(401, {});
    return reply(200, { text: req.fields.stage === 'final' ? 'Done.' : 'w' });
  }, { link });
  await r.speak(utterance());
  assert.deepEqual(await finishing(r), { value: 'Done.' });
  assert.ok(refusedTokens.length >= 1 && refusedTokens.every((t) => t === 'Bearer t-1'));
  assert.equal(r.session.stats.segments, 1, 'the refusal does not use up the second attempt');
});
