// The computer link: a WebSocket to the cloud on which the agents' tool calls arrive. Each call
// is run by the back end's `pc_call` and answered on the same socket; a dropped or silent link
// is built again 5 s later, for the page's whole life.
import { errorText } from './errors.js';

export const LINK_TIMING = {
  requestTimeoutMs: 15000,
  tickMs: 20000,
  idleLimitMs: 45000,
  retryMs: 5000,
};

const OPEN = 1;

// A call message or a result longer than this is large: a large call's message goes to `pc_call`
// as it came, and a large result is sent only while little of the socket's output is unsent, so
// that small results never wait behind many large ones.
export const LARGE_TEXT = 65536;
export const SEND_BELOW = 1 << 17;
export const SEND_POLL_MS = 5;

// deps: invokeText (command, JSON text of the arguments) → the answer's JSON text, account
// (cloudOrigin, accessToken, ziduvizRequest), invoke (for `ziduviz`), WebSocket (constructor),
// setTimeout/clearTimeout/setInterval/clearInterval, now() → ms of a monotonic clock, platform
// (navigator.platform), sleep(ms) → Promise.
export function makeComputerLink(deps) {
  const { invoke, invokeText, account, WebSocket, now, platform, sleep } = deps;
  const timers = deps.timers;

  // The results of one socket, the large ones in their order once the socket can take them.
  function makeSender(socket) {
    const large = [];
    let timer = null;
    const drain = () => {
      timer = null;
      if (socket.readyState !== OPEN) {
        large.length = 0;
        return;
      }
      while (large.length > 0 && socket.bufferedAmount < SEND_BELOW) socket.send(large.shift());
      if (large.length > 0) timer = timers.setTimeout(drain, SEND_POLL_MS);
    };
    return (text) => {
      // A result that comes after its socket closed is dropped.
      if (socket.readyState !== OPEN) return;
      if (text.length <= LARGE_TEXT) return socket.send(text);
      large.push(text);
      if (timer === null) drain();
    };
  }

  async function relay(send, id, argsText) {
    let result;
    try {
      const answer = invokeText('pc_call', argsText);
      argsText = null; // a large message's text goes once the runtime has sent it
      result = await answer;
    } catch (failure) {
      result = JSON.stringify({ error: errorText(failure) });
    }
    send(`{${id === undefined ? '' : `"id":${JSON.stringify(id)},`}"result":${result},"type":"result"}`);
  }

  function onMessage(send, data) {
    if (typeof data !== 'string') return;
    let message;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (!message || typeof message !== 'object' || message.type !== 'call') return;
    // A large message itself carries `command` and `args` to pc_call: no new text of its args.
    relay(send, message.id, data.length > LARGE_TEXT ? data : JSON.stringify({ args: message.args, command: message.command }));
  }

  // Resolves when the connection has ended; rejects when it could not be set up.
  async function connectOnce() {
    const [, token, status] = await Promise.all([
      account.cloudOrigin(),
      account.accessToken(),
      invoke('ziduviz'),
    ]);
    const abort = new AbortController();
    const timeout = timers.setTimeout(() => abort.abort(), LINK_TIMING.requestTimeoutMs);
    let answer;
    try {
      answer = await account.ziduvizRequest(
        { device: status.device, intent: 'computer', name: status.name },
        { signal: abort.signal, token },
      );
    } finally {
      timers.clearTimeout(timeout);
    }
    if (typeof answer?.url !== 'string') return;

    await new Promise((resolve) => {
      const socket = new WebSocket(answer.url);
      let lastActivity = now();
      let ended = false;
      const end = () => {
        if (ended) return;
        ended = true;
        timers.clearInterval(tick);
        resolve();
      };
      const tick = timers.setInterval(() => {
        if (now() - lastActivity > LINK_TIMING.idleLimitMs) {
          socket.close();
          end();
        } else if (socket.readyState === OPEN) {
          socket.send('ping');
        }
      }, LINK_TIMING.tickMs);
      socket.onopen = () => {
        socket.send(JSON.stringify({
          browser: 'Velquor Ziduviz',
          browserVersion: '',
          extensionVersion: '',
          name: status.name,
          platform,
          type: 'hello',
        }));
      };
      const send = makeSender(socket);
      socket.onmessage = (event) => {
        lastActivity = now();
        onMessage(send, event.data);
      };
      socket.onerror = () => socket.close();
      socket.onclose = end;
    });
  }

  // Never ends and never fails.
  async function start() {
    for (;;) {
      try {
        await connectOnce();
      } catch {
        // Signed out, network down, refused: the next attempt comes after the pause.
      }
      await sleep(LINK_TIMING.retryMs);
    }
  }

  return { start, connectOnce };
}
