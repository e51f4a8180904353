// The stand-in's transcription endpoint, POST /api/dictation: it checks every upload the way the
// pages promise to send it (16 kHz mono 16-bit WAV, one dictation id per recording, rising parts,
// the statistics' key order) and answers a scripted phrase for audio that holds speech.

export const DEFAULT_PHRASE = 'hello from the stand in';
const STATS_KEYS = ['draftAudioMs', 'drafts', 'firstTextMs', 'segmentAudioMs', 'segments', 'spokenMs'];
const FIELD_ORDER = ['stage', 'language', 'audio', 'heard', 'stats', 'doubt', 'dictation', 'part'];
// A 20 ms frame at or above this RMS (of full scale) is speech.
const SPEECH_RMS = 0.01;

// The samples of a WAV the pages make, or the fault found in it.
export function readWav(bytes) {
  if (bytes.length < 44) return { fault: 'shorter than a WAV header' };
  const text = (at) => bytes.toString('latin1', at, at + 4);
  const u32 = (at) => bytes.readUInt32LE(at);
  const u16 = (at) => bytes.readUInt16LE(at);
  const wanted = [
    [text(0), 'RIFF'], [u32(4), bytes.length - 8], [text(8), 'WAVE'], [text(12), 'fmt '], [u32(16), 16],
    [u16(20), 1], [u16(22), 1], [u32(24), 16000], [u32(28), 32000], [u16(32), 2], [u16(34), 16],
    [text(36), 'data'], [u32(40), bytes.length - 44],
  ];
  const at = [0, 4, 8, 12, 16, 20, 22, 24, 28, 32, 34, 36, 40];
  for (let i = 0; i < wanted.length; i++) {
    if (wanted[i][0] !== wanted[i][1]) return { fault: `header at ${at[i]}: ${wanted[i][0]}, wanted ${wanted[i][1]}` };
  }
  if ((bytes.length - 44) % 2) return { fault: 'odd data length' };
  const samples = new Int16Array(bytes.buffer.slice(bytes.byteOffset + 44, bytes.byteOffset + bytes.length));
  return { samples, ms: Math.round(samples.length / 16) };
}

export function holdsSpeech(samples) {
  for (let i = 0; i < samples.length; i += 320) {
    const frame = samples.subarray(i, i + 320);
    let sum = 0;
    for (const s of frame) sum += (s / 32768) ** 2;
    if (Math.sqrt(sum / frame.length) >= SPEECH_RMS) return true;
  }
  return false;
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// deps: bearer(req) → the token's entry or null, send(res, status, body), record(kind, detail),
// settings (its `phrase` is the scripted answer).
export function dictationRoute({ bearer, send, record, settings }) {
  const recordings = new Map(); // dictation id → parts seen, in arrival order

  return async (req, res) => {
    if (!bearer(req)) {
      record('dictation', { ok: false, faults: ['no bearer token'] });
      return send(res, 401, { error: 'unauthorized' });
    }
    const parts = [];
    for await (const part of req) parts.push(part);
    let form;
    try {
      form = await new Response(Buffer.concat(parts), { headers: { 'content-type': req.headers['content-type'] ?? '' } }).formData();
    } catch {
      record('dictation', { ok: false, faults: ['not a multipart form'] });
      return send(res, 400, { error: 'not a multipart form' });
    }
    const names = [...form.keys()];
    const stage = form.get('stage');
    const faults = [];
    const order = names.map((n) => FIELD_ORDER.indexOf(n));
    if (order.some((i, k) => i < 0 || (k > 0 && i <= order[k - 1]))) faults.push(`fields ${names.join(',')}`);
    if (!['draft', 'segment', 'final'].includes(stage)) faults.push(`stage ${stage}`);
    if (form.get('language') !== 'en') faults.push(`language ${form.get('language')}`);

    const entry = { stage, names, doubt: form.get('doubt') ?? undefined };
    const audio = form.get('audio');
    if (stage === 'final') {
      if (audio !== null) faults.push('audio in a final');
    } else if (!audio || typeof audio === 'string') {
      faults.push('no audio file');
    } else {
      if (audio.name !== 'recording.wav' || audio.type !== 'audio/wav') faults.push(`audio ${audio.name} ${audio.type}`);
      const wav = readWav(Buffer.from(await audio.arrayBuffer()));
      if (wav.fault) faults.push(wav.fault);
      else Object.assign(entry, { audioMs: wav.ms, speech: holdsSpeech(wav.samples) });
    }

    const heardText = form.get('heard');
    const heard = heardText === null ? [] : parseJson(heardText);
    if (!Array.isArray(heard) || !heard.every((t) => typeof t === 'string' && t)) faults.push(`heard ${heardText}`);
    entry.heard = heard;

    // A hands-free segment names no dictation: it is one utterance on its own.
    const lone = stage === 'segment' && form.get('dictation') === null && form.get('part') === null;
    if (lone) entry.handsfree = true;
    if (stage !== 'draft' && !lone) {
      const id = form.get('dictation');
      const part = Number(form.get('part'));
      entry.dictation = id;
      entry.part = part;
      if (typeof id !== 'string' || !/^[0-9a-f-]{36}$/.test(id)) faults.push(`dictation ${id}`);
      if (!Number.isInteger(part) || String(part) !== form.get('part')) faults.push(`part ${form.get('part')}`);
      const seen = recordings.get(id) ?? [];
      recordings.set(id, seen);
      if (stage === 'segment') {
        if (part < 0 || (seen.length && part < seen.at(-1) - 1)) faults.push(`part ${part} after ${seen.join(',')}`);
        seen.push(part);
      } else {
        if (part !== -1) faults.push(`final part ${part}`);
        const stats = parseJson(form.get('stats'));
        entry.stats = stats;
        if (!stats || JSON.stringify(Object.keys(stats)) !== JSON.stringify(STATS_KEYS)) faults.push(`stats ${form.get('stats')}`);
        if (!heard?.length) faults.push('a final with nothing heard');
      }
    } else if (form.get('dictation') !== null || form.get('part') !== null) {
      faults.push('a draft names its dictation');
    }

    entry.faults = faults;
    entry.ok = faults.length === 0;
    record('dictation', entry);
    if (faults.length) return send(res, 400, { error: faults.join('; ') });
    if (stage === 'final') return send(res, 200, { text: heard.join(' ') });
    const phrase = entry.speech ? settings.phrase ?? DEFAULT_PHRASE : '';
    return send(res, 200, stage === 'draft' ? { text: phrase, raw: phrase } : { text: phrase });
  };
}
