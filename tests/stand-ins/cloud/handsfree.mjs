// The stand-in's voice agent, POST /api/handsfree: a warm-up answers the memory (and a hint) as one
// line; a request answers a scripted stream of NDJSON events for its last user message: heard,
// plan, the task working, one step, the task done and the reply.

export const DEFAULT_REPLY = 'Here is what I found.';
export const DEFAULT_MEMORY = { chat: 'chat-1' };

// deps: bearer(req) → the token's entry or null, readBody(req), send(res, status, body),
// record(kind, detail), settings (`handsfreeMemory`, `handsfreeHint`, `handsfreeReply`,
// `handsfreeFail` a status to answer instead).
export function handsfreeRoute({ bearer, readBody, send, record, settings }) {
  return async (req, res) => {
    if (!bearer(req)) {
      record('handsfree', { ok: false });
      return send(res, 401, { error: 'unauthorized' });
    }
    let body;
    try {
      body = JSON.parse(await readBody(req));
    } catch {
      return send(res, 400, { error: 'bad json' });
    }
    const faults = [];
    if (typeof body?.device !== 'string') faults.push('no device');
    const memory = settings.handsfreeMemory ?? DEFAULT_MEMORY;
    if (body?.warm === true) {
      record('handsfree', { ok: faults.length === 0, faults, warm: true, body });
      const answer = { memory, ...(settings.handsfreeHint ? { hint: settings.handsfreeHint } : {}) };
      return send(res, 200, `${JSON.stringify(answer)}\n`, 'application/x-ndjson');
    }
    const messages = Array.isArray(body?.messages) ? body.messages : [];
    const said = messages.filter((m) => m?.role === 'user').at(-1)?.content;
    if (typeof said !== 'string') faults.push('no user message');
    record('handsfree', { ok: faults.length === 0, faults, body });
    if (faults.length) return send(res, 400, { error: faults.join('; ') });
    if (settings.handsfreeFail) return send(res, settings.handsfreeFail, { error: 'The voice agent is busy.' });
    const events = [
      { type: 'heard', text: said },
      { type: 'plan', tasks: [{ do: `Look up ${said}`, id: 'a' }] },
      { type: 'task', id: 'a', state: 'working', said: '' },
      { type: 'step', id: 'a', tool: 'ziduvizBrowserOpenTab', input: '{"url":"example.com"}', ok: true },
      { type: 'task', id: 'a', state: 'done', said: '' },
      { type: 'reply', reply: settings.handsfreeReply ?? DEFAULT_REPLY, show: true, memory },
    ];
    res.writeHead(200, { 'content-type': 'application/x-ndjson', 'cache-control': 'no-store' });
    for (const event of events) {
      res.write(`${JSON.stringify(event)}\n`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    res.end();
  };
}
