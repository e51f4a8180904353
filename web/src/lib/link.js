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

// deps: invoke, account (cloudOrigin, accessToken, ziduvizRequest), WebSocket (constructor),
// setTimeout/clearTimeout/setInterval/clearInterval, now() → ms of a monotonic clock, platform
// (navigator.platform), sleep(ms) → Promise.
export function makeComputerLink(deps) {
  const { invoke, account, WebSocket, now, platform, sleep } = deps;
  const timers = deps.timers;

  async function relay(socket, call) {
    let result;
    try {
      result = await invoke('pc_call', { args: call.args, command: call.command });
    } catch (failure) {
      result = { error: errorText(failure) };
    }
    // A result that comes after its socket closed is dropped.
    if (socket.readyState === OPEN) socket.send(JSON.stringify({ id: call.id, result, type: 'result' }));
  }

  function onMessage(socket, data) {
    if (typeof data !== 'string') return;
    let message;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (message && typeof message === 'object' && message.type === 'call') relay(socket, message);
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
      socket.onmessage = (event) => {
        lastActivity = now();
        onMessage(socket, event.data);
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
