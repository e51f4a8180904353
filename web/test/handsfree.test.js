import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  refusedText, HandsfreeAgent, inputHint, isEndPhrase, refersBack, restates, soundsCorrected, toolLabel, trimConversation,
} from '../src/lib/handsfree.js';
import { makeAccount } from '../src/lib/cloud.js';
import { SIGNED_OUT_TEXT } from '../src/lib/errors.js';
import { fakeClock, fakeInvoke } from './fakes.js';

const WINDOWS = [{ app: 'chromium', title: 'News - Chromium', id: 5, front: true }];
const MEMORY = { chat: 'c1', pc: { apps: ['Spotify'], home: '/home/ana' } };

const lines = (...events) => events.map((e) => `${typeof e === 'string' ? e : JSON.stringify(e)}\n`).join('');

function streamed(chunks, status = 200) {
  const encoder = new TextEncoder();
  return new Response(new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(encoder.encode(chunk));
      controller.close();
    },
  }), { status });
}

function abortable(clock, ms, signal, answer) {
  return new Promise((resolve, reject) => {
    signal?.addEventListener('abort', () => reject(Object.assign(new Error('aborted'), { name: 'AbortError' })));
    clock.sleep(ms).then(() => resolve(answer()));
  });
}

// An agent over fake cloud and back end. `answers(body, signal)` answers /api/handsfree requests;
// `heard` is what both transcriptions return (per stage: {segment, draft} with delays). The link
// is the account module's own over a back end whose token state is `h.token`, or signed out.
function harness({ answers, warm = { memory: MEMORY }, invoke = {}, stages, signedOut = false } = {}) {
  const clock = fakeClock();
  const h = { clock, notes: [], published: [], requests: [], calls: [], ended: 0, working: [], heard: '', dictations: 0 };
  h.token = signedOut ? null : 't';
  const stageAnswer = async (stage) => {
    const plan = stages?.[stage] ?? { text: h.heard, ms: 50 };
    await clock.sleep(plan.ms);
    if (plan.never) return new Promise(() => {});
    if (plan.down) throw new TypeError('Load failed');
    if (plan.status) return Response.json({}, { status: plan.status });
    if (plan.fail) return Response.json({ error: 'The audio was empty.' }, { status: 422 });
    return Response.json({ text: plan.text });
  };
  const fetch = async (url, init) => {
    assert.equal(init.headers.Authorization, `Bearer ${h.token}`);
    if (url === 'https://cloud.test/api/dictation') {
      h.dictations += 1;
      return stageAnswer(init.body.get('stage'));
    }
    assert.equal(url, 'https://cloud.test/api/handsfree');
    assert.equal(init.headers['content-type'], 'application/json');
    const body = JSON.parse(init.body);
    if (body.warm) return new Response(`${JSON.stringify(warm)}\n\n`);
    h.requests.push(body);
    return answers(body, init.signal);
  };
  const backEnd = {
    ziduviz: () => ({ device: 'dev-1' }),
    windows: () => ({ windows: WINDOWS }),
    act: () => ({ ok: true, error: null, front: WINDOWS[0], ms: 3, steps: [] }),
    ...invoke,
  };
  h.agent = new HandsfreeAgent({
    say: (text) => h.notes.push(text),
    end: () => { h.ended += 1; },
    working: (on) => h.working.push(on),
    publish: (jobs) => h.published.push(jobs),
  }, {
    invoke: async (name, args) => {
      h.calls.push(args?.command ?? name);
      const answer = backEnd[args?.command ?? name];
      return typeof answer === 'function' ? answer(args) : answer;
    },
    cloudLink: makeAccount({
      invoke: fakeInvoke({
        origin: () => 'https://cloud.test',
        token_state: () => {
          if (h.token === 'expired') return { clientId: 'c', refresh: 'r' };
          return h.token ? { access: h.token } : { signedOut: true };
        },
      }),
      // An expired token is refreshed against a token endpoint that cannot be reached.
      fetch: async () => {
        if (h.token === 'expired') throw new TypeError('Load failed');
        assert.fail('no refresh');
      },
      crypto: globalThis.crypto,
      sleep: clock.sleep,
    }).cloudLink,
    fetch,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    now: clock.now,
  });
  h.agent.start(16000);
  // One sealed utterance heard as `text`.
  h.say = async (text, ms = 400) => {
    h.heard = text;
    h.agent.gate('open');
    h.agent.frame(new Float32Array(3200).fill(0.2));
    h.agent.gate('seal');
    await clock.advance(ms);
  };
  h.jobs = () => h.published[h.published.length - 1];
  return h;
}

test('phrase rules', () => {
  for (const [text, end] of [
    ["Thanks, that's all.", true], ['Okay, stop listening', true], ['alright thats all', true],
    ['never mind', true], ['and nevermind', true], ['Goodbye!', true], ['stop the music', false],
    ['thanks for the help with the email', false],
  ]) assert.equal(isEndPhrase(text), end, text);
  for (const [before, text, expected] of [
    ['open youtube', 'open youtube in chrome', true],
    ['play some jazz please', 'play some jazz on spotify', true],
    ['find cheap flights to rome', 'cheap flights to rome in may find', true],
    ['open youtube', 'open', false],
    ['open youtube', 'search reddit for cats', false],
  ]) assert.equal(restates(before, text), expected, `${before} / ${text}`);
  for (const [text, expected] of [
    ['then play it', true], ['and once thats done email bob', true], ['open the second result', true],
    ['summarise them', true], ['open spotify', false], ['the itinerary', false],
  ]) assert.equal(refersBack(text), expected, text);
  for (const [text, expected] of [
    ['open spotify, no, open slack', true], ['open spotify instead', true],
    ['open the mail app, open the calendar', true], ['open spotify', false],
  ]) assert.equal(soundsCorrected(text), expected, text);
  assert.equal(toolLabel('ziduvizBrowserOpenTab'), 'Open tab');
  assert.equal(toolLabel('desktopPressKeys'), 'Press keys');
  assert.equal(toolLabel('yourBrowserClick'), 'Click');
  assert.equal(inputHint('{"tab": 2, "url": "news.example.com/a", "x": 1}'), 'news.example.com/a');
  assert.equal(inputHint('{"n": 3}'), '');
});

test('the conversation is trimmed to 12 messages and 6,000 characters', () => {
  const m = (role, content) => ({ role, content });
  const many = Array.from({ length: 15 }, (_, i) => m(i % 2 ? 'assistant' : 'user', `m${i}`));
  const cases = [
    [[m('user', '  hi  '), m('system', 'x'), m('assistant', '   ')], [m('user', 'hi')]],
    [many, many.slice(3)],
    [[m('user', 'a'.repeat(4000)), m('assistant', 'b'.repeat(2500)), m('user', 'c')], [m('assistant', 'b'.repeat(2500)), m('user', 'c')]],
    [[m('user', 'd'.repeat(7000))], [m('user', 'd'.repeat(6000))]],
  ];
  for (const [input, expected] of cases) assert.deepEqual(trimConversation(input), expected);
});

test('the double transcription race', async () => {
  const cases = [
    [{ segment: { text: 'seg', ms: 100 }, draft: { text: 'dra', ms: 10 } }, 'seg'],
    [{ segment: { text: 'seg', ms: 1000 }, draft: { text: 'dra', ms: 10 } }, 'dra'],
    [{ segment: { text: 'seg', ms: 1000 }, draft: { text: '', ms: 10 } }, 'seg'],
    [{ segment: { fail: true, ms: 50 }, draft: { text: 'dra', ms: 500 } }, 'dra'],
    [{ segment: { fail: true, ms: 50 }, draft: { fail: true, ms: 60 } }, undefined],
  ];
  for (const [stages, said] of cases) {
    const h = harness({ stages, answers: () => streamed([lines({ type: 'reply', reply: '' })]) });
    await h.say('', 3000);
    assert.equal(h.published.find((jobs) => jobs.length)?.[0].said, said, JSON.stringify(stages));
  }
});

test('an end phrase ends hands-free and sends nothing', async () => {
  const h = harness({ answers: () => assert.fail('no request') });
  await h.say("Thanks, that's all.");
  assert.equal(h.ended, 1);
  assert.deepEqual(h.requests, []);
});

test('a local request runs with act and asks the service nothing', async () => {
  const h = harness({ answers: () => assert.fail('no request') });
  await h.say('open youtube');
  assert.deepEqual(h.calls, ['ziduviz', 'windows', 'act']);
  assert.deepEqual(h.jobs(), [{
    id: 1, said: 'open youtube', state: 'done',
    tasks: [{ do: 'Brought up chromium, opened a new tab and opened News.', id: 't1', state: 'done', trace: [] }],
  }]);
  assert.deepEqual(h.notes, ['Brought up chromium, opened a new tab and opened News.']);
  assert.deepEqual(h.working, [true, false]);
  await h.clock.advance(8000);
  assert.deepEqual(h.jobs(), []);
});

test('a local request that fails goes to the service with what was tried', async () => {
  const h = harness({
    invoke: { act: { ok: false, error: 'No window.', front: null, steps: [] } },
    answers: () => streamed([lines({ type: 'reply', reply: 'Done.', memory: MEMORY })]),
  });
  await h.say('open youtube');
  assert.equal(h.requests.length, 1);
  const body = h.requests[0];
  assert.deepEqual(Object.keys(body), ['device', 'memory', 'messages', 'tried', 'windows']);
  assert.deepEqual(body.tried, { error: 'No window.', steps: [{ focus: 5 }, { tab: 'new' }, { go: 'www.youtube.com' }] });
  assert.deepEqual(body.messages, [{ role: 'user', content: 'open youtube' }]);
});

test('the service stream: events in order, split lines, text after the last newline ignored', async () => {
  const stream = lines(
    { type: 'heard', text: 'Find a flight to Rome' },
    { type: 'plan', tasks: [{ do: 'Search flights', id: 'a' }, { do: 'Pick one', id: 'b' }] },
    { type: 'task', id: 'a', state: 'working', said: '  Searching flights  ' },
    'not json',
    { type: 'step', id: 'a', tool: 'ziduvizBrowserOpenTab', input: '{"url":"flights.example.com"}', ok: true },
    { type: 'step', id: 'a', tool: 'desktopPressKeys', input: '{}', ok: false },
    { type: 'thought', id: 'a', text: 'Looking' },
    { type: 'task', id: 'a', state: 'done' },
    { type: 'reply', reply: 'The cheapest is 80 euros.', show: true, memory: { chat: 'c9' } },
  ) + '{"type":"heard","text":"ignored"}';
  const cut = [stream.slice(0, 37), stream.slice(37, 200), stream.slice(200)];
  const h = harness({ answers: () => streamed(cut) });
  await h.say('what flights go to rome', 1000);
  const [job] = h.published.filter((jobs) => jobs.length && jobs[0].state !== 'working').pop();
  assert.deepEqual(job, {
    id: 1, said: 'Find a flight to Rome', state: 'done', answer: 'The cheapest is 80 euros.', chat: 'c9',
    tasks: [
      { do: 'Searching flights', id: 'a', state: 'done', trace: [
        { ok: true, text: 'Open tab · flights.example.com' }, { ok: false, text: 'Press keys' }, { ok: true, text: 'Looking' }] },
      { do: 'Pick one', id: 'b', state: 'done', trace: [] },
    ],
  });
  assert.deepEqual(h.notes, ['The cheapest is 80 euros.']);
  // The reply's memory has no pc: the next request is not parsed locally.
  await h.say('open youtube', 1000);
  assert.deepEqual(h.calls.filter((c) => c === 'act'), []);
  assert.deepEqual(h.requests[1].memory, { chat: 'c9' });
  assert.deepEqual(h.requests[1].messages.map((m) => m.content), ['what flights go to rome', 'The cheapest is 80 euros.', 'open youtube']);
  await h.clock.advance(60000);
  assert.deepEqual(h.jobs(), []);
});

test('service failures fail the job', async () => {
  const cases = [
    [lines({ type: 'plan', tasks: [{ do: 'x', id: 'a' }] }, { type: 'error', error: 'The page would not load.' }), 200, 'The page would not load.'],
    [lines({ type: 'plan', tasks: [{ do: 'x', id: 'a' }] }, { type: 'task', id: 'a', state: 'failed' }, { type: 'reply', reply: '' }), 200, null],
    [JSON.stringify({ error: 'Too many requests.' }), 500, 'Too many requests.'],
    ['', 502, 'Velquor could not carry out that request (it answered 502). Try again.'],
  ];
  for (const [body, status, note] of cases) {
    const h = harness({ answers: () => streamed([body], status) });
    await h.say('book me a table', 1000);
    assert.equal(h.jobs()[0].state, 'failed', body);
    assert.deepEqual(h.notes, note ? [note] : [], body);
    if (status >= 500) {
      await h.say('summarise the news', 1000);
      assert.deepEqual(h.requests[1].messages, [{ role: 'user', content: 'summarise the news' }]);
    }
  }
});

test('restating replaces the running request, referring back waits, six jobs keep five', async () => {
  const h = harness({
    answers: (body, signal) => abortable(h.clock, 2000, signal, () => streamed([lines({ type: 'reply', reply: `ok ${body.messages.at(-1).content}`, memory: MEMORY })])),
  });
  await h.say('summarise my inbox', 300);
  await h.say('summarise my inbox from today', 300);
  assert.deepEqual(h.jobs().map((j) => j.said), ['summarise my inbox from today']);
  assert.deepEqual(h.requests[1].messages, [{ role: 'user', content: 'summarise my inbox from today' }]);
  await h.say('then reply to it', 300);
  assert.equal(h.requests.length, 2);
  await h.clock.advance(1500);
  assert.equal(h.requests.length, 3);
  assert.deepEqual(h.notes, ['ok summarise my inbox from today']);
  for (const text of ['what time is it in tokyo', 'weather in oslo', 'who won the match', 'tell me a joke']) await h.say(text, 300);
  assert.deepEqual(h.jobs().map((j) => j.id), [3, 4, 5, 6, 7]);
  h.agent.stop();
  assert.deepEqual(h.jobs(), []);
  const count = h.published.length;
  await h.clock.advance(5000);
  assert.equal(h.published.length, count);
  assert.equal(h.notes.includes('Stopped.'), false);
});

test('a request replaced while the windows are read runs no act steps', async () => {
  const h = harness({
    invoke: { windows: async () => { await h.clock.sleep(500); return { windows: WINDOWS }; } },
    answers: () => assert.fail('no request'),
  });
  await h.say('open youtube', 100);
  await h.say('open youtube in chromium', 2000);
  assert.deepEqual(h.calls.filter((c) => c === 'act').length, 1);
  assert.deepEqual(h.jobs().map((j) => [j.said, j.state]), [['open youtube in chromium', 'done']]);
});

test('an act event with steps that are no objects still describes the rest', async () => {
  const act = { type: 'act', steps: [null, 7, { tab: 'new' }], result: { ok: true, front: null } };
  const h = harness({ answers: () => streamed([lines(act, { type: 'reply', reply: '' })]) });
  await h.say('what is on my calendar', 1000);
  const [job] = h.jobs();
  assert.equal(job.state, 'done');
  assert.deepEqual(job.tasks.map((t) => t.do), ['Opened a new tab.']);
});

test('a waiting request replaced by a restatement never enters the conversation', async () => {
  const h = harness({
    answers: (body, signal) => abortable(h.clock, 2000, signal, () => streamed([lines({ type: 'reply', reply: 'ok', memory: MEMORY })])),
  });
  await h.say('summarise my inbox', 300);
  await h.say('then reply to it', 300);
  await h.say('then reply to it politely', 300);
  await h.clock.advance(3000);
  await h.say('what time is it in tokyo', 3000);
  assert.deepEqual(h.requests.map((r) => r.messages.filter((m) => m.role === 'user').map((m) => m.content)), [
    ['summarise my inbox'],
    ['summarise my inbox', 'then reply to it politely'],
    ['summarise my inbox', 'then reply to it politely', 'what time is it in tokyo'],
  ]);
  assert.deepEqual(h.calls.filter((c) => c === 'windows').length, 3);
});

test('signed out, hands-free says so at the start and once an utterance, sends nothing, and works once signed in', async () => {
  const h = harness({ signedOut: true, answers: () => streamed([lines({ type: 'reply', reply: 'Done.', memory: MEMORY })]) });
  await h.clock.advance(100);
  assert.deepEqual(h.notes, [SIGNED_OUT_TEXT]);
  // An utterance cut at a pause asks for two parts: one note for both.
  h.heard = 'summarise my inbox';
  h.agent.gate('open');
  h.agent.frame(new Float32Array(3200).fill(0.2));
  h.agent.gate('pause');
  h.agent.gate('resume');
  h.agent.frame(new Float32Array(3200).fill(0.2));
  h.agent.gate('seal');
  await h.clock.advance(1000);
  assert.deepEqual(h.notes, [SIGNED_OUT_TEXT, SIGNED_OUT_TEXT]);
  assert.deepEqual([h.dictations, h.requests.length, h.published.length], [0, 0, 0]);
  h.token = 't2';
  await h.say('summarise my inbox', 1000);
  assert.equal(h.requests.length, 1);
  assert.deepEqual(h.notes, [SIGNED_OUT_TEXT, SIGNED_OUT_TEXT, 'Done.']);
});

test('transcriptions that fail without the service saying why are told; one never answered does not hold later requests', async () => {
  const cases = [
    [{ segment: { down: true, ms: 10 }, draft: { down: true, ms: 10 } }, 2000],
    [{ segment: { status: 503, ms: 10 }, draft: { status: 401, ms: 10 } }, 2000],
    [{ segment: { never: true, ms: 10 }, draft: { never: true, ms: 10 } }, 16000],
  ];
  for (const [stages, ms] of cases) {
    const h = harness({ stages, answers: () => streamed([lines({ type: 'reply', reply: 'Done.' })]) });
    await h.say('open my mail', ms);
    assert.deepEqual(h.notes, ['Could not reach the transcription service.'], JSON.stringify(stages));
    assert.equal(h.requests.length, 0);
    // The next utterance is transcribed and reaches the agent.
    h.heard = 'summarise the news';
    for (const stage of ['segment', 'draft']) stages[stage] = { text: 'summarise the news', ms: 10 };
    await h.say('summarise the news', 2000);
    assert.deepEqual(h.requests.map((r) => r.messages.at(-1).content), ['summarise the news'], JSON.stringify(stages));
  }
  // The service's own reason stays unsaid, as before.
  const h = harness({ stages: { segment: { fail: true, ms: 10 }, draft: { fail: true, ms: 10 } }, answers: () => assert.fail('no request') });
  await h.say('mm', 2000);
  assert.deepEqual(h.notes, []);
});

test('an answer stream that stalls fails its job after 90 s of silence', async () => {
  const stalled = () => new Response(new ReadableStream({
    start(controller) {
      controller.enqueue(new TextEncoder().encode(lines({ type: 'plan', tasks: [{ do: 'x', id: 'a' }] })));
    },
  }));
  const h = harness({ answers: stalled });
  await h.say('book me a table', 1000);
  assert.equal(h.jobs()[0].state, 'working');
  await h.clock.advance(89000);
  assert.equal(h.jobs()[0].state, 'working');
  await h.clock.advance(1000);
  assert.equal(h.jobs()[0].state, 'failed');
  assert.deepEqual(h.notes, ['Velquor did not answer.']);
});

test('a replaced or stopped request reads no more of its answer stream', async () => {
  for (const end of ['restated', 'stopped']) {
    const encoder = new TextEncoder();
    let late = null;
    let cancelled = false;
    const h = harness({
      answers: (body, signal) => {
        if (late) return streamed([lines({ type: 'reply', reply: 'fresh', memory: MEMORY })]);
        // As the engine's fetch does, an abort of the request's signal ends its body.
        return new Response(new ReadableStream({
          start(controller) {
            controller.enqueue(encoder.encode(lines({ type: 'plan', tasks: [{ do: 'look', id: 'a' }] })));
            late = () => {
              try {
                controller.enqueue(encoder.encode(lines({ type: 'reply', reply: 'stale', memory: { chat: 'old' } })));
              } catch {
                cancelled = true;
              }
            };
            signal.addEventListener('abort', () => controller.error(Object.assign(new Error('aborted'), { name: 'AbortError' })));
          },
        }));
      },
    });
    await h.say('summarise my inbox', 300);
    if (end === 'restated') await h.say('summarise my inbox from today', 300);
    else h.agent.stop();
    const published = h.published.length;
    late();
    await h.clock.advance(1000);
    assert.ok(cancelled, `${end}: the answer's body is cancelled`);
    if (end === 'stopped') {
      assert.equal(h.published.length, published, end);
      continue;
    }
    await h.say('weather in oslo', 1000);
    assert.deepEqual(h.requests[2].memory, MEMORY, end);
    assert.ok(!h.requests[2].messages.some((m) => m.content === 'stale'), end);
  }
});

test('an utterance that cannot get a token for a reason other than signing out is told', async () => {
  const h = harness({ answers: () => assert.fail('no request') });
  await h.clock.advance(100);
  h.token = 'expired';
  await h.say('open my mail', 2000);
  assert.equal(h.dictations, 0);
  assert.deepEqual(h.notes, ['Could not reach the transcription service.']);
});

test('a failure answer whose body never ends fails its job within the time limit', async () => {
  const endless = () => new Response(new ReadableStream({ start() {} }), { status: 502 });
  const h = harness({ answers: endless });
  await h.say('book me a table', 1000);
  assert.equal(h.jobs()[0].state, 'working');
  await h.clock.advance(15000);
  assert.equal(h.jobs()[0].state, 'failed');
  assert.deepEqual(h.notes, ['Velquor did not answer.']);
});

test('a request the service refuses is a failed task in our words, not the server\'s', async () => {
  const cases = [
    [404, { error: 'not found' }, 'Velquor did not take that request (it answered 404).'],
    [503, 'busy', 'Velquor could not carry out that request (it answered 503). Try again.'],
    [429, { error: 'Too many requests. Wait a minute.' }, 'Too many requests. Wait a minute.'],
    [400, { error: `A${'a'.repeat(5000)}.` }, 'Velquor did not take that request (it answered 400).'],
    [400, { error: '<img src=x onerror=alert(1)>.' }, 'Velquor did not take that request (it answered 400).'],
  ];
  for (const [status, body, text] of cases) {
    const h = harness({ answers: () => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status }) });
    await h.say('book me a table', 1000);
    const [job] = h.jobs();
    assert.equal(job.state, 'failed', text);
    assert.deepEqual(job.tasks, [{ do: text, id: 't1', state: 'failed', trace: [] }]);
    assert.deepEqual(h.notes, [text]);
    if (status !== 429) assert.equal(refusedText(status), text);
  }
});
