// A stand-in browser-driver server: the command line, pid and token files, the token header,
// GET /health and POST /run of the real driver's contract. /run commands:
//   echo      the request body          env    {"CDP_PORT", "STANDIN_EXTRA"}
//   stats     {"health", "runs", "pid"} fail   status 500 with {"error": "bad"}
//   stall     accepts and never answers close  closes the connection at once
//   title     opens args.url in the browser at CDP_PORT and answers its title
import fs from 'node:fs';
import http from 'node:http';
import WebSocket from 'ws';

const option = (name) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
};
const port = Number(option('--serve'));
const host = option('--host');
const version = option('--version');
const token = fs.readFileSync(option('--token-file'), 'utf8').trim();
fs.writeFileSync(option('--pid-file'), String(process.pid));

const counts = { health: 0, runs: 0 };

async function pageTitle(url) {
  const cdp = `http://127.0.0.1:${process.env.CDP_PORT}`;
  const target = await (await fetch(`${cdp}/json/new?${url}`, { method: 'PUT' })).json();
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  let id = 0;
  const call = (method, params) => new Promise((resolve) => {
    const me = ++id;
    const onMessage = (data) => {
      const message = JSON.parse(data);
      if (message.id === me) { ws.off('message', onMessage); resolve(message.result); }
    };
    ws.on('message', onMessage);
    ws.send(JSON.stringify({ id: me, method, params }));
  });
  const deadline = Date.now() + 10000;
  let title = null;
  while (title === null && Date.now() < deadline) {
    const result = await call('Runtime.evaluate', {
      expression: "document.readyState === 'complete' && location.href !== 'about:blank' ? document.title : null",
      returnByValue: true,
    });
    title = result?.result?.value ?? null;
    if (title === null) await new Promise((r) => setTimeout(r, 50));
  }
  ws.close();
  await fetch(`${cdp}/json/close/${target.id}`).catch(() => {});
  return title;
}

const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (chunk) => { body += chunk; });
  req.on('end', async () => {
    const answer = (status, text) => {
      // A length, not chunks: the application passes a chunked body on as it arrived.
      res.writeHead(status, {
        'Content-Type': 'application/json',
        'Content-Length': Buffer.byteLength(text),
        Connection: 'close',
      });
      res.end(text);
    };
    if (req.headers['x-velq-driver'] !== token) return answer(403, '{"error":"token"}');
    if (req.method === 'GET' && req.url === '/health') {
      counts.health += 1;
      return answer(200, JSON.stringify({ version }));
    }
    if (req.method !== 'POST' || req.url !== '/run') return answer(404, '{}');
    counts.runs += 1;
    const { args, command } = JSON.parse(body);
    switch (command) {
      case 'echo': return answer(200, body);
      case 'env': return answer(200, JSON.stringify({
        CDP_PORT: process.env.CDP_PORT ?? null, STANDIN_EXTRA: process.env.STANDIN_EXTRA ?? null,
      }));
      case 'stats': return answer(200, JSON.stringify({ ...counts, pid: process.pid }));
      case 'fail': return answer(500, '{"error":"bad"}');
      case 'stall': return undefined;
      case 'close': return req.socket.destroy();
      case 'title':
        try { return answer(200, JSON.stringify({ title: await pageTitle(args.url) })); }
        catch (e) { return answer(200, JSON.stringify({ error: String(e) })); }
      default: return answer(400, '{"error":"unknown command"}');
    }
  });
});
server.listen(port, host);
