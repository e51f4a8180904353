// A small application on the framework for the end-to-end tests: a few windows, commands and
// grants, and one scenario per run that checks itself and ends with status 0 when it held.
//   velq-framework-test-app
//   bridge|iframe|hub|channel|clickthrough|seethrough|threads|picker|commands|tray|single|
//   noicon|idle
// Pages report what they saw through the `report` command; the scenario compares.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "e2e/refused_page.h"
#include "framework/app.h"
#include "framework/args.h"
#include "window_pixels.h"

using namespace velq;
using namespace velq::framework;
using namespace std::chrono_literals;

namespace {

// --- a tiny HTTP server for remote pages (cross-origin frames, the "cloud" page) ------------

class HttpServer {
 public:
  explicit HttpServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {}
  ~HttpServer() {
    stop_ = true;
    if (fd_ >= 0) {
      shutdown(fd_, SHUT_RDWR);
      close(fd_);
    }
    if (thread_.joinable()) thread_.join();
  }
  // Listens on 127.0.0.1:port (0: any free port); answers the port.
  int start(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    listen(fd_, 16);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    thread_ = std::thread([this] { serve(); });
    return ntohs(address.sin_port);
  }

 private:
  void serve() {
    while (!stop_) {
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::istringstream line(request);
      std::string method, target;
      line >> method >> target;
      target = target.substr(0, target.find('?'));
      if (target.starts_with("/slow")) std::this_thread::sleep_for(1500ms);
      auto it = pages_.find(target);
      std::string body = it == pages_.end() ? "not found" : it->second;
      std::string head = std::string("HTTP/1.1 ") +
                         (it == pages_.end() ? "404 Not Found" : "200 OK") +
                         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      std::string all = head + body;
      [[maybe_unused]] ssize_t sent = send(client, all.data(), all.size(), MSG_NOSIGNAL);
      close(client);
    }
  }
  std::map<std::string, std::string> pages_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// --- reports from the pages ------------------------------------------------------------------

class Reports {
 public:
  void add(const std::string& name, Json value) {
    std::lock_guard<std::mutex> hold(mutex_);
    reports_.emplace(name, std::move(value));
    changed_.notify_all();
  }
  // Waits for the report `name`; none on time-out.
  std::optional<Json> wait(const std::string& name, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return reports_.contains(name); }))
      return std::nullopt;
    auto it = reports_.find(name);
    Json value = it->second;
    reports_.erase(it);
    return value;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<std::string, Json> reports_;
};

Reports g_reports;
std::atomic<int> g_frame_calls{0};
// The call of the last `hold`, kept unanswered for the check to answer.
std::mutex g_held_mutex;
CallPtr g_held;

// --- pages -----------------------------------------------------------------------------------

const char kReportJs[] = R"JS(
const report = (name, value) => window.__VELQ__.invoke('report', { name, value });
const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: typeof e === 'string' ? e : 'NOT A STRING: ' + String(e) }));
)JS";

std::string page(const std::string& script) {
  return std::string(
             "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
             "<script type=\"module\">\n") +
         kReportJs + script + "\n</script></body></html>";
}

const std::string kBridgePage = page(R"JS(
import * as bridge from '/__velq__/bridge.js';
const invoke = bridge.invoke;
// A hand-made envelope straight to the relay, as a hostile page could send it.
const forged = (id, message) => new Promise((resolve) => {
  const on = (e) => {
    const r = JSON.parse(e.detail);
    if (r.id !== id) return;
    document.removeEventListener('velq:reply', on);
    resolve(r.ok ? { ok: r.value } : { err: r.error });
  };
  document.addEventListener('velq:reply', on);
  document.dispatchEvent(new CustomEvent('velq:invoke', { detail: JSON.stringify({ id, ...message }) }));
});
// Past the size a script message carries: the body follows by a request, the answer is handed
// to the relay.
const big = 'Gr\u00fc\u00dfe "q" \\ \u2028 \ud83d\ude00 '.repeat(20000);
const bigBytes = Uint8Array.from({ length: 100000 }, (_, i) => (i * 7) & 255);
const calls = [
  ['echo', invoke('echo', { a: 1, b: [true, null, 'x'] })],
  ['echo-large', invoke('echo', { s: big, n: 1 }).then((v) => v.s === big && v.n === 1)],
  // Many times past the size a script message carries.
  ['echo-largest', invoke('echo', { s: big.repeat(25) }).then((v) => v.s === big.repeat(25))],
  // Many large answers at once, each handed over in its turn: every one its own call's.
  ['echo-large-many', Promise.all(Array.from({ length: 12 }, (_, i) => invoke('echo', { s: big, i })
    .then((v) => v.s === big && v.i === i))).then((all) => all.every(Boolean))],
  // The text form: the arguments' JSON text in and the answer's JSON text out, at every size.
  ['text', bridge.invokeText('echo', '{"a":"caf\\u00e9","b":[1]}').then((t) => typeof t === 'string' && JSON.parse(t).a === 'caf\u00e9')],
  ['text-large', bridge.invokeText('echo', JSON.stringify({ s: big })).then((t) => typeof t === 'string' && JSON.parse(t).s === big)],
  ['text-largest', bridge.invokeText('echo', JSON.stringify({ s: big.repeat(25) })).then((t) => typeof t === 'string' && JSON.parse(t).s === big.repeat(25))],
  // Text that is not JSON is refused by the back end's parse, inline or uploaded.
  ...[['text-bad', '{"a":'], ['text-bad-large', '{"a":' + JSON.stringify(big)]].map(([name, text]) =>
    [name, bridge.invokeText('echo', text).then(() => 'answered', (e) => typeof e === 'string' && e.includes('parse error'))]),
  // The relay's hand-over of large answers is out of the page's reach.
  ['carry-hidden', Promise.resolve(typeof window.__velqCarry)],
  ['bytes-large', invoke('bytes', bigBytes).then((v) => !v.json && v.bytes.length === bigBytes.length &&
    v.bytes.every((b, i) => b === bigBytes[i]))],
  ['press-large', invoke('press', { action: 5, pad: big })],
  ['secret-large', invoke('secret', { pad: big })],
  ['throws-large', invoke('throws', { pad: big })],
  ['upload-kind', forged('f6', { cmd: 'echo', upload: 'json' })],
  ['ordered', invoke('ordered').then((v) => Object.keys(v))],
  ['press-empty', invoke('press', {})],
  ['press-number', invoke('press', { action: 5 })],
  ['press-ok', invoke('press', { action: 'hub', x: 1 })],
  ['Press', invoke('Press', { action: 'hub' })],
  ['press-blank', invoke('press ', { action: 'hub' })],
  ['pill-three', invoke('pill', { rect: [1, 2, 3] })],
  ['pill-ints', invoke('pill', { rect: [1, 2, 3, 4] })],
  ['pill-string', invoke('pill', { rect: 'x' })],
  ['finish-empty', invoke('finish', {})],
  ['finish-null', invoke('finish', { text: null })],
  ['finish-number', invoke('finish', { text: 3 })],
  ['press-bytes', invoke('press', new Uint8Array([1, 2, 3]))],
  ['bytes', invoke('bytes', new Uint8Array([0, 255, 7, 0]))],
  ['listen-bad', invoke('listen', { channel: 'nope:1' })],
  ['listen-number', invoke('listen', { channel: 7 })],
  ['listen-ok', invoke('listen', { channel: new bridge.Channel() })],
  ['drop', invoke('drop')],
  ['later', invoke('later')],
  ['throws', invoke('throws')],
  ['secret', invoke('secret')],
  ['app-name', bridge.getName()],
  ['app-version', bridge.getVersion()],
  ['args-number', forged('f1', { cmd: 'settings', args: 5 })],
  ['args-object', forged('f2', { cmd: 'echo', args: { a: 1 } })],
  ['bytes-number', forged('f3', { cmd: 'bytes', bytes: 5 })],
  ['no-cmd', forged('f5', { args: '{}' })],
  ['after-forged', invoke('echo', { still: 'alive' })],
  // Script dialogs answer at once, as dismissed, and open nothing.
  ['dialogs', Promise.resolve({ alert: String(alert('a')), confirm: confirm('c'), prompt: prompt('p', 'd') })],
];
const results = {};
for (const [name, p] of calls) results[name] = await outcome(p);
// A body's token as a hostile or a moving page would use it: once, only as issued, still after
// the page changes its own address, and a body that does not read answers the reader's error.
const post = (token, body) => fetch('/__velq__/call/' + token, { method: 'POST', body })
  .then(async (r) => [r.status, await r.text()], (e) => ['failed', String(e)]);
const token = async (id) => String((await forged(id, { cmd: 'echo', upload: 'args' })).ok).replace(/^velq-upload:/, '');
const guess = '0'.repeat(32);
const once = await token('t1');
results['token-once'] = [await post(once, '{"n":1}'), await post(once, '{"n":2}')];
results['token-guessed'] = [await post(guess, '{}'), await fetch('/__velq__/answer/' + guess).then((r) => r.status)];
const broken = await post(await token('t2'), '{"n":');
results['token-bad-body'] = [broken[0], broken[1].length > 0];
if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r, { once: true }));
const moving = await token('t3');
history.pushState(null, '', '/t/bridge.html?moved');
await invoke('echo', {});
results['token-after-push'] = await post(moving, '{"n":3}');
history.replaceState(null, '', '/t/bridge.html');
await report('bridge', results);
)JS");

// A local page with a cross-origin frame. The frame tries every way to the back end it might
// have and tells the parent what it found; the native side counts `echo` calls it receives.
const std::string kIframePage = page(R"JS(
const port = new URLSearchParams(location.search).get('port');
window.addEventListener('message', async (e) => {
  const own = await outcome(window.__VELQ__.invoke('echo', { from: 'top' }));
  await report('iframe', { frame: e.data, top: own });
});
const f = document.createElement('iframe');
f.src = 'http://127.0.0.1:' + port + '/frame.html';
document.body.append(f);
)JS");

const std::string kFramePage = R"HTML(<!doctype html><html><body><script>
(async () => {
  const seen = {
    runtime: typeof window.__VELQ__,
    handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velq),
  };
  // A forged request on the frame's own document: no relay lives here.
  document.dispatchEvent(new CustomEvent('velq:invoke', { detail: JSON.stringify({ id: 1, cmd: 'echo', args: '{"from":"frame"}' }) }));
  try { parent.document.dispatchEvent(new Event('x')); seen.parent = 'reachable'; } catch (e) { seen.parent = 'blocked'; }
  await new Promise((r) => setTimeout(r, 300));
  parent.postMessage(seen, '*');
})();
</script></body></html>)HTML";

// The "cloud" page that the hub loads from http://localhost:<port>.
const std::string kCloudPage = R"HTML(<!doctype html><html><body><script>
(async () => {
  const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
  const results = {
    settings: await outcome(window.__VELQ__.invoke('settings', {})),
    pc_call: await outcome(window.__VELQ__.invoke('pc_call', { command: 'run', args: {} })),
    // Past the size a script message carries, the body follows by a request from this origin.
    settingsLarge: await outcome(window.__VELQ__.invoke('settings', { pad: 'x'.repeat(70000) })),
    pcCallLarge: await outcome(window.__VELQ__.invoke('pc_call', { command: 'run', args: { pad: 'x'.repeat(70000) } })),
    name: await outcome(window.__VELQ__.invoke('velq:app|name', {})),
    init: window.__initScript || null,
    frameInit: await new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.src = '/blank.html';
      f.onload = () => resolve(f.contentWindow.__initScript || null);
      document.body.append(f);
    }),
  };
  await window.__VELQ__.invoke('report', { name: 'hub', value: results });
})();
</script></body></html>)HTML";

// A cloud page that keeps calling a command it is not granted while the hub loads a slow page
// of an origin that is granted it: the calls must be judged by this page, the committed one.
const std::string kRacePage = R"HTML(<!doctype html><html><body><script>
(async () => {
  await window.__VELQ__.invoke('report', { name: 'race-ready', value: true });
  setInterval(() => {
    window.__VELQ__.invoke('pc_call', {}).then(
      () => window.__VELQ__.invoke('report', { name: 'race', value: 'allowed' }),
      (e) => window.__VELQ__.invoke('report', { name: 'race', value: String(e) }));
  }, 20);
})();
</script></body></html>)HTML";

const std::string kChannelPage = page(R"JS(
import { Channel, invoke } from '/__velq__/bridge.js';
const count = Number(new URLSearchParams(location.search).get('count') || 1000);
const seen = [];
let bad = null;
const done = new Promise((resolve) => {
  const channel = new Channel((m) => {
    const i = seen.length;
    if (m instanceof ArrayBuffer) {
      const v = new DataView(m);
      if (i % 2 !== 1 || m.byteLength !== 3840 || v.getUint32(0, true) !== i) bad = bad ?? ('frame at ' + i);
    } else if (i % 2 !== 0 || m.kind !== 'n' || m.i !== i || (i % 100 === 0 && m.pad.length !== 100000)) {
      bad = bad ?? ('record at ' + i + ': ' + JSON.stringify(m));
    }
    seen.push(1);
    if (seen.length === count) resolve();
  });
  invoke('stream', { channel, count });
});
await done;
await report('channel', { count: seen.length, bad });
)JS");

const std::string kClickPage = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<style>html,body{margin:0;height:100%;background:BG;}</style></head><body><script>
const who = new URLSearchParams(location.search).get('who');
document.addEventListener('mousedown', () => window.__VELQ__.invoke('report', { name: 'click', value: who }));
window.__VELQ__.invoke('report', { name: 'loaded-' + who, value: true });
</script></body></html>)HTML";

std::string click_page(const std::string& background) {
  std::string text = kClickPage;
  text.replace(text.find("BG"), 2, background);
  return text;
}

// A see-through page with one box: each "paint" event restyles it, and the page reports where the
// box is once the change has been drawn (null when it is hidden or fading out). "born" asks for a
// value the page drew once, at its load: another value means the page was loaded again.
// "resizes" asks how often the page's viewport changed size. "spin" turns the box into a pane of
// glass with a spinner on it; "text" into a line of text, selected or not. "tall" makes the page
// taller than the window, or not.
const std::string kSeeThroughPage = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<style>html,body{margin:0;height:100%;background:transparent;}
#ring{position:absolute;left:30px;top:30px;width:60px;height:60px;border-radius:50%;
box-sizing:border-box;border:4px solid transparent;border-top-color:rgb(20,160,220);
animation:spin 0.6s linear infinite}
@keyframes spin{to{transform:rotate(360deg)}}</style></head><body>
<div id="box" style="display:none"></div><script type="module">
import { listen, invoke } from '/__velq__/bridge.js';
const box = document.getElementById('box');
const born = Math.random();
let resizes = 0;
addEventListener('resize', () => ++resizes);
await listen('born', () => invoke('report', { name: 'born', value: born }));
await listen('resizes', () => invoke('report', { name: 'resizes', value: resizes }));
const drawn = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
await listen('paint', async (e) => {
  box.replaceChildren();
  box.style.cssText = 'position:absolute;background:rgb(20,160,220);' + e.payload;
  await drawn();
  const r = box.getBoundingClientRect();
  const at = r.width && box.style.opacity !== '0' ? [r.left, r.top, r.width, r.height] : null;
  await invoke('report', { name: 'painted', value: at });
});
await listen('text', async (e) => {
  box.style.cssText = 'position:absolute;left:20px;top:20px;font:20px sans-serif;color:#fff';
  box.textContent = 'selected text';
  const selection = getSelection();
  if (e.payload) selection.selectAllChildren(box); else selection.removeAllRanges();
  await drawn();
  await invoke('report', { name: 'text', value: true });
});
await listen('tall', async (e) => {
  document.body.style.height = e.payload ? '300%' : '';
  await drawn();
  await invoke('report', { name: 'tall', value: true });
});
await listen('spin', async () => {
  box.style.cssText = 'position:absolute;left:20px;top:20px;width:220px;height:140px;' +
    'border-radius:10px;background:rgba(20,20,30,0.6)';
  const ring = document.createElement('div');
  ring.id = 'ring';
  box.replaceChildren(ring);
  await drawn();
  const r = box.getBoundingClientRect();
  await invoke('report', { name: 'spinning', value: [r.left, r.top] });
});
await invoke('report', { name: 'loaded-seethrough', value: true });
</script></body></html>)HTML";

const std::string kListenPage = page(R"JS(
import { listen, emitTo } from '/__velq__/bridge.js';
const me = new URLSearchParams(location.search).get('me');
await listen('ping', (e) => report('ping-' + me, e.payload));
await listen('hello', (e) => report('hello-' + me, e.payload));
await listen('go', () => emitTo('wb', 'hello', { from: me }));
await report('loaded-' + me, true);
)JS");

// Many calls at once, each answered from a worker: every answer must be its own call's.
const std::string kStressPage = page(R"JS(
import { invoke } from '/__velq__/bridge.js';
const count = 300;
let wrong = 0;
let done = 0;
await Promise.all(Array.from({ length: count }, (_, i) => invoke('work', { i }).then(
  (v) => { if (v !== i) wrong++; done++; },
  () => { wrong++; })));
await report('stress', { wrong, done });
)JS");

const std::string kPlainPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><h1>hub</h1><script>"
    "window.__VELQ__.invoke('report', { name: 'loaded-' + location.pathname, value: true });"
    "</script></body></html>";

// The framework's page commands through bridge.js: the native side sends each step as an event
// ("step", [name, argument]) and gets the step's answer as the report of that name.
const std::string kCommandsPage = page(R"JS(
import * as b from '/__velq__/bridge.js';
const acl = (n) => 'Command ' + n + ' not allowed by ACL';
const kPng = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGP4z8AAQg0AD3oDfnfpf5cAAAAASUVORK5CYII=';
const steps = {
  async names({ granted, refused, skip }) {
    const bad = [];
    for (const n of granted) {
      if (skip.includes(n)) continue;
      const got = await outcome(b.invoke(n, {}));
      if (got.err && / not (found|allowed by ACL)$/.test(got.err)) bad.push(n + ': ' + got.err);
    }
    for (const n of refused) {
      const got = await outcome(b.invoke(n, {}));
      if (got.err !== acl(n)) bad.push(n + ': ' + JSON.stringify(got));
    }
    return { bad, unknown: await outcome(b.invoke('velq:window|fly', {})) };
  },
  async path({ home, config, cwd }) {
    const p = b.path;
    const cases = [
      [p.join('a', 'b', '../c'), 'a/c'],
      [p.join('/a/', '/b', ''), '/a/b'],
      [p.normalize('/a/./b//../c/'), '/a/c'],
      [p.normalize('a/../..'), '..'],
      [p.normalize(''), '.'],
      [p.normalize('/..'), '/'],
      [p.resolve('/x', 'y', '../z'), '/x/z'],
      [p.resolve('/x', '/y', 'z'), '/y/z'],
      [p.resolve('rel'), cwd + '/rel'],
      [p.basename('/a/b.txt', '.txt'), 'b'],
      [p.basename('/a/b/'), 'b'],
      [p.dirname('/a/b'), '/a'],
      [p.dirname('b'), '.'],
      [p.extname('x/.bashrc'), ''],
      [p.extname('a.tar.gz'), '.gz'],
      [p.isAbsolute('a/b'), false],
      [p.isAbsolute('/a'), true],
      [p.resolveDirectory('home'), home],
      [p.resolveDirectory('appConfig'), config + '/com.velquor.framework-test'],
      [p.resolveDirectory('appLog', 'x/y.log'), home + '/data/com.velquor.framework-test/logs/x/y.log'],
    ];
    const wrong = [];
    for (const [promise, want] of cases) {
      const got = await outcome(promise);
      if (got.ok !== want) wrong.push({ want, got });
    }
    const errors = {
      music: await outcome(p.resolveDirectory('music')),
      nowhere: await outcome(p.resolveDirectory('nowhere')),
      absolute: await outcome(p.resolveDirectory('home', '/etc')),
      join: await outcome(b.invoke('velq:path|join', { paths: ['a', 3] })),
    };
    return { wrong, errors };
  },
  async image() {
    const bytes = Uint8Array.from(atob(kPng), (c) => c.charCodeAt(0));
    const png = await b.Image.fromBytes(bytes);
    const made = await b.Image.new([1, 2, 3, 4], 1, 1);
    const result = {
      size: await png.size(),
      rgba: Array.from(await png.rgba()),
      made: Array.from(await made.rgba()),
      bad: await outcome(b.Image.fromBytes([1, 2, 3])),
      short: await outcome(b.Image.new([1, 2, 3], 1, 1)),
      notByte: await outcome(b.Image.new([1, 2, 3, 256], 1, 1)),
      missing: await outcome(b.Image.fromPath('/nonexistent/x.png')),
    };
    await png.close();
    result.closed = await outcome(png.size());
    result.closeTwice = await outcome(png.close());
    result.wrongKind = await outcome(b.invoke('velq:menu|text', { rid: made.rid }));
    return result;
  },
  async keep() {
    return (await b.Image.new([0, 0, 0, 0], 1, 1)).rid;
  },
  async old(rid) {
    return outcome(b.invoke('velq:image|size', { rid }));
  },
  async geometry() {
    const w = b.currentWindow;
    return {
      outer: await w.outerPosition(), inner: await w.innerPosition(), innerSize: await w.innerSize(),
      outerSize: await w.outerSize(), scale: await w.scaleFactor(), title: await w.title(),
      maximized: await w.isMaximized(), minimized: await w.isMinimized(), visible: await w.isVisible(),
      decorated: await w.isDecorated(), fullscreen: await w.isFullscreen(),
      monitor: (await w.currentMonitor())?.name ?? null,
      monitors: (await b.screen.monitors()).length,
      primary: (await b.screen.primaryMonitor())?.size ?? null,
      windows: await b.screen.windows(), webviews: (await b.screen.webviews()).map((v) => v.label),
      other: await outcome(b.windowByLabel('nope').title()),
      theme: await b.screen.theme(),
      activity: await outcome(b.screen.activityName()),
      cursor: await b.screen.cursorPosition(),
      webviewSize: await w.webviewSize(),
    };
  },
  async maximize() {
    await b.currentWindow.toggleMaximize();
    await new Promise((r) => setTimeout(r, 700));
    return b.currentWindow.isMaximized();
  },
  async menu() {
    const first = await b.MenuItem.new({ id: 'first', text: 'First item', accelerator: '<Control>f',
      action: (id) => report('menu-activated', id) });
    const check = await b.CheckMenuItem.new({ id: 'second', text: 'Second', checked: true });
    const menu = await b.Menu.new({ items: [first, check] });
    const sep = await b.MenuSeparator.new();
    await menu.append(sep);
    const result = {
      items: (await menu.items()).map((i) => i.id),
      accel: await first.accelerator(),
      checked: await check.isChecked(),
      found: (await menu.get('second'))?.id ?? null,
      badAccel: await outcome(first.setAccelerator('<Nope>')),
      sepText: await outcome(sep.text()),
      self: await outcome(menu.append(menu)),
    };
    await menu.removeAt(2);
    result.after = (await menu.items()).length;
    await menu.popup({ x: 20, y: 20 });
    return result;
  },
  async tray() {
    const tray = await b.TrayIcon.new({ id: 'second', title: 'Velquor second tray', tooltip: 'one',
      menuOnLeftClick: false, action: (e) => e.state === 'up' && report('tray-click', e.button) });
    window.secondTray = tray;
    return {
      id: tray.id,
      found: (await b.TrayIcon.getById('second'))?.rid === tray.rid,
      twice: await outcome(b.TrayIcon.new({ id: 'second' })),
      tooltip: await outcome(tray.setTooltip('two')),
    };
  },
  async untray() {
    await window.secondTray.close();
    return outcome(window.secondTray.setVisible(true));
  },
  async devtools() {
    return [await b.currentWindow.toggleDevtools(), await b.currentWindow.toggleDevtools()];
  },
};
await b.listen('step', async (e) => {
  const [name, arg] = e.payload;
  let value;
  try { value = await steps[name](arg); } catch (err) { value = { thrown: String(err) }; }
  await report(name, value);
});
await report('loaded-commands', true);
)JS");

// --- the test application --------------------------------------------------------------------

struct Check {
  int failures = 0;
  void expect(bool ok, const std::string& what) {
    if (!ok) {
      ++failures;
      std::cout << "FAIL " << what << std::endl;
    }
  }
  void expect_eq(const Json& got, const Json& want, const std::string& what) {
    expect(got == want, what + ": got " + to_json_text(got) + ", want " + to_json_text(want));
  }
};

bool handle(CallPtr call) {
  const std::string& name = call->name();
  Args args(*call);
  if (name == "echo") {
    if (call->json().value("from", "") == "frame") ++g_frame_calls;
    call->resolve(call->json());
  } else if (name == "ordered") {
    call->resolve_text(R"({"z":1,"a":{"y":2,"b":3}})");
  } else if (name == "press") {
    auto action = args.string("action");
    action ? call->resolve(nullptr) : call->reject(action.error());
  } else if (name == "pill") {
    auto rect = args.four_numbers("rect");
    rect ? call->resolve(Json(*rect)) : call->reject(rect.error());
  } else if (name == "finish") {
    auto text = args.optional_string("text");
    text ? call->resolve(text->has_value() ? Json(**text) : Json()) : call->reject(text.error());
  } else if (name == "listen") {
    auto channel = args.channel("channel");
    channel ? call->resolve(nullptr) : call->reject(channel.error());
  } else if (name == "bytes") {
    std::vector<int> bytes(call->bytes().begin(), call->bytes().end());
    for (int& b : bytes) b &= 0xff;
    call->resolve({{"json", call->has_json()}, {"bytes", bytes}});
  } else if (name == "hold") {
    {
      std::lock_guard<std::mutex> hold(g_held_mutex);
      g_held = call;
    }
    g_reports.add("held", true);
  } else if (name == "drop") {
    // Taken over and let go without an answer.
  } else if (name == "later") {
    std::thread([call] {
      std::this_thread::sleep_for(50ms);
      call->resolve("from a worker");
    }).detach();
  } else if (name == "work") {
    const Json& body = call->json();
    const auto it = body.is_object() ? body.find("i") : body.end();
    const int i = it != body.end() && it->is_number_integer() ? it->get<int>() : -1;
    if (i % 7 == 0) {
      // Answered while the main thread waits: the call's last reference then goes on the main
      // thread with its answer still queued there.
      std::thread([call, i] { call->resolve(i); }).join();
    } else {
      std::thread([call, i] {
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 7)));
        call->resolve(i);
      }).detach();
    }
  } else if (name == "throws") {
    throw std::runtime_error("boom");
  } else if (name == "settings") {
    call->resolve("settings ok");
  } else if (name == "pc_call") {
    call->resolve("pc_call ran");
  } else if (name == "report") {
    g_reports.add(call->json().value("name", ""), call->json().value("value", Json()));
    call->resolve(nullptr);
  } else if (name == "stream") {
    auto channel = args.channel("channel");
    if (!channel) {
      call->reject(channel.error());
      return true;
    }
    int count = call->json().value("count", 0);
    std::thread([channel = *channel, count] {
      for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
          Json record = {{"kind", "n"}, {"i", i}};
          // Now and then a record far larger than one read of the page's stream.
          if (i % 100 == 0) record["pad"] = std::string(100000, 'p');
          channel->send_json(record);
        } else {
          std::string frame(3840, '\0');
          for (int b = 0; b < 4; ++b) frame[b] = static_cast<char>((i >> (8 * b)) & 0xff);
          channel->send_bytes(std::move(frame));
        }
      }
    }).detach();
    call->resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

const std::vector<std::string> kTestCommands = {"echo",   "press",    "pill",   "finish", "listen",
                                                "bytes",  "drop",     "later",  "throws", "report",
                                                "stream", "settings", "pc_call", "ordered", "work",
                                                "hold"};

// Every name the grants know: the framework's page commands and the test's own.
std::vector<std::string> every_test_command() {
  std::vector<std::string> names = framework_page_commands();
  names.insert(names.end(), kTestCommands.begin(), kTestCommands.end());
  return names;
}

Grants test_grants(int cloud_port, int slow_port) {
  std::vector<std::string> framework = framework_page_commands();
  Grants grants;
  Grant local{"local-pages", {"main", "below", "overlay", "hub", "w*"}, true, {}, framework};
  local.commands.insert(local.commands.end(), kTestCommands.begin(), kTestCommands.end());
  grants.add(local);
  Grant cloud{"cloud-pages",
              {"hub"},
              true,
              {"http://localhost:" + std::to_string(cloud_port) + "/*"},
              framework};
  cloud.commands.insert(cloud.commands.end(), {"settings", "report"});
  grants.add(cloud);
  // The slow origin may run pc_call: a call judged by the page being loaded would pass.
  grants.add(Grant{"slow",
                   {"hub"},
                   false,
                   {"http://127.0.0.1:" + std::to_string(slow_port) + "/*"},
                   {"pc_call", "report"}});
  // `secret` is known to the gate but granted to a window that never exists.
  grants.add(Grant{"nobody", {"nobody"}, true, {}, {"secret"}});
  return grants;
}

WindowOptions plain_window(std::string label, std::string page_path) {
  WindowOptions o;
  o.label = std::move(label);
  o.page = std::move(page_path);
  o.title = "test " + o.label;
  o.width = 400;
  o.height = 300;
  return o;
}

// Runs a check on its own thread once setup is done; the app ends with its result.
void run_check(App& app, std::function<void(App&, Check&)> body) {
  std::thread([&app, body = std::move(body)] {
    Check check;
    try {
      body(app, check);
    } catch (const std::exception& error) {
      check.expect(false, std::string("exception: ") + error.what());
    }
    std::cout << (check.failures ? "FAILED" : "PASSED") << std::endl;
    app.exit(check.failures ? 1 : 0);
  }).detach();
}

// A command's standard output.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// The number after `key` in xwininfo's text ("Absolute upper-left X:  150").
int xwininfo_value(const std::string& info, const std::string& key) {
  auto at = info.find(key);
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
}

// One step of the commands page: its answer, or null when it never came.
Json step(App& app, const std::string& name, Json argument = nullptr) {
  app.emit_to("main", "step", Json::array({name, argument}));
  return g_reports.wait(name, 20s).value_or(Json("no answer"));
}

void xdotool(const std::string& arguments) {
  std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) std::cout << "xdotool failed: " << arguments << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario = argc > 1 ? argv[1] : "bridge";
  std::cout.setf(std::ios::unitbuf);

  HttpServer http({{"/frame.html", kFramePage},
                   {"/cloud.html", kCloudPage},
                   {"/blank.html", "<!doctype html><title>blank</title>"},
                   {"/refused.html", "<!doctype html><title>refused</title>"},
                   {"/throws.html", "<!doctype html><title>throws</title>"},
                   {"/moved.html", "<!doctype html><title>moved</title><script>"
                                   "history.replaceState(null, '', 'moved.html?step=2')</script>"},
                   {"/all.html", e2e::refused_page(every_test_command())},
                   {"/race.html", kRacePage}});
  HttpServer slow_http(
      std::map<std::string, std::string>{{"/slow.html", "<!doctype html><title>slow</title>"}});
  int slow_port = 0;
  int http_port = 0;
  if (scenario == "hub") {
    // The cloud web application's development server address, as the real grants name it.
    http_port = http.start(5310);
    if (http_port < 0) http_port = http.start(0);
    slow_port = slow_http.start(0);
  } else if (scenario == "iframe") {
    http_port = http.start(0);
  }

  Assets assets{embedded_pages()};
  assets.add("/t/bridge.html", kBridgePage);
  assets.add("/t/iframe.html", kIframePage);
  assets.add("/t/channel.html", kChannelPage);
  assets.add("/t/below.html", click_page("#6a9"));
  assets.add("/t/overlay.html", click_page("rgba(200,40,40,0.3)"));
  assets.add("/t/plain.html", kPlainPage);
  assets.add("/t/seethrough.html", kSeeThroughPage);
  assets.add("/t/listen.html", kListenPage);
  assets.add("/t/stress.html", kStressPage);
  assets.add("/t/commands.html", kCommandsPage);

  AppBuilder builder;
  builder.info(AppInfo{"Velquor Ziduviz", "9.8.7", "com.velquor.framework-test"})
      .assets(std::move(assets))
      .grants(test_grants(http_port, slow_port))
      .command_handler(handle);
  if (scenario != "noicon") {
    for (auto& png : decompress_all(embedded_icons())) builder.icon_png(std::move(png));
  }

  if (scenario == "bridge") {
    builder.setup([](App& app) -> Result<void> {
      auto w = app.create_window(plain_window("main", "/t/bridge.html"));
      if (!w) return unexpected(w.error());
      run_check(app, [](App&, Check& check) {
        auto got = g_reports.wait("bridge", 20s);
        check.expect(got.has_value(), "the page reported");
        if (!got) return;
        const Json want = Json::parse(R"({
          "echo": {"ok": {"a": 1, "b": [true, null, "x"]}},
          "echo-large": {"ok": true},
          "echo-largest": {"ok": true},
          "echo-large-many": {"ok": true},
          "text": {"ok": true},
          "text-large": {"ok": true},
          "text-largest": {"ok": true},
          "text-bad": {"ok": true},
          "text-bad-large": {"ok": true},
          "carry-hidden": {"ok": "undefined"},
          "bytes-large": {"ok": true},
          "press-large": {"err": "invalid args `action` for command `press`: invalid type: integer `5`, expected a string"},
          "secret-large": {"err": "Command secret not allowed by ACL"},
          "throws-large": {"err": "boom"},
          "upload-kind": {"ok": {"err": "invalid bridge message"}},
          "ordered": {"ok": ["z", "a"]},
          "press-empty": {"err": "invalid args `action` for command `press`: command press missing required key action"},
          "press-number": {"err": "invalid args `action` for command `press`: invalid type: integer `5`, expected a string"},
          "press-ok": {"ok": null},
          "Press": {"err": "Command Press not found"},
          "press-blank": {"err": "Command press  not found"},
          "pill-three": {"err": "invalid args `rect` for command `pill`: invalid length 3, expected an array of length 4"},
          "pill-ints": {"ok": [1.0, 2.0, 3.0, 4.0]},
          "pill-string": {"err": "invalid args `rect` for command `pill`: invalid type: string \"x\", expected an array of length 4"},
          "finish-empty": {"ok": null},
          "finish-null": {"ok": null},
          "finish-number": {"err": "invalid args `text` for command `finish`: invalid type: integer `3`, expected a string"},
          "press-bytes": {"err": "invalid args `action` for command `press`: command press expected a value for key action but the IPC call used a bytes payload"},
          "bytes": {"ok": {"json": false, "bytes": [0, 255, 7, 0]}},
          "listen-bad": {"err": "invalid channel value `nope:1`, expected a string in the `__CHANNEL__:ID` format"},
          "listen-number": {"err": "invalid args `channel` for command `listen`: invalid type: integer `7`, expected a string"},
          "listen-ok": {"ok": null},
          "drop": {"err": "Command drop ended without an answer."},
          "later": {"ok": "from a worker"},
          "throws": {"err": "boom"},
          "secret": {"err": "Command secret not allowed by ACL"},
          "app-name": {"ok": "Velquor Ziduviz"},
          "app-version": {"ok": "9.8.7"},
          "args-number": {"ok": {"err": "invalid bridge message"}},
          "args-object": {"ok": {"err": "invalid bridge message"}},
          "bytes-number": {"ok": {"err": "invalid bridge message"}},
          "no-cmd": {"ok": {"err": "invalid bridge message"}},
          "after-forged": {"ok": {"still": "alive"}},
          "dialogs": {"ok": {"alert": "undefined", "confirm": false, "prompt": null}},
          "token-once": [[200, "{\"n\":1}"], [404, "Not Found"]],
          "token-guessed": [[404, "Not Found"], 404],
          "token-bad-body": [500, true],
          "token-after-push": [200, "{\"n\":3}"]
        })");
        for (const auto& [name, value] : want.items()) {
          check.expect_eq(got->value(name, Json()), value, name);
        }
      });
      return {};
    });
  } else if (scenario == "stress") {
    // Worker-answered calls while windows load, reload and close under them.
    builder.setup([](App& app) -> Result<void> {
      for (int i = 0; i < 4; ++i) {
        auto w = app.create_window(plain_window("w" + std::to_string(i), "/t/stress.html"));
        if (!w) return unexpected(w.error());
      }
      run_check(app, [](App& app, Check& check) {
        int reports = 0;
        // Takes reports until none came within `wait` (`then` after the first) or `enough` came.
        auto take_reports = [&](std::chrono::milliseconds wait, std::chrono::milliseconds then,
                                std::optional<int> enough = std::nullopt) {
          while (!(enough && reports >= *enough)) {
            auto got = g_reports.wait("stress", wait);
            if (!got) break;
            ++reports;
            check.expect_eq((*got)["wrong"], 0, "answers that were not their call's");
            check.expect_eq((*got)["done"], 300, "answered calls");
            wait = then;
          }
        };
        auto until = std::chrono::steady_clock::now() + 6s;
        for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
          std::string label = "w" + std::to_string(round % 4);
          if (round % 2 == 0) {
            if (auto w = app.window(label)) w->destroy();
            app.run_on_main([] {});
            check.expect(app.create_window(plain_window(label, "/t/stress.html")).has_value(),
                         "window made again");
          } else if (auto w = app.window(label)) {
            w->navigate("/t/stress.html?round=" + std::to_string(round));
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(40 + 13 * (round % 5)));
          take_reports(0ms, 0ms);
        }
        // Left alone, each window's page completes (slowly under a sanitizer).
        take_reports(30s, 30s, 4);
        check.expect(reports >= 4, "pages that completed (" + std::to_string(reports) + ")");
      });
      return {};
    });
  } else if (scenario == "iframe") {
    builder.setup([http_port](App& app) -> Result<void> {
      auto w = app.create_window(
          plain_window("main", "/t/iframe.html?port=" + std::to_string(http_port)));
      if (!w) return unexpected(w.error());
      run_check(app, [](App&, Check& check) {
        auto got = g_reports.wait("iframe", 20s);
        check.expect(got.has_value(), "the page reported");
        if (!got) return;
        check.expect_eq(
            (*got)["frame"],
            Json::parse(R"({"runtime":"undefined","handler":"undefined","parent":"blocked"})"),
            "what the frame sees");
        check.expect_eq((*got)["top"], Json::parse(R"({"ok":{"from":"top"}})"),
                        "the top page still calls");
        check.expect(g_frame_calls == 0, "no call came from the frame");
      });
      return {};
    });
  } else if (scenario == "hub") {
    builder.setup([http_port, slow_port](App& app) -> Result<void> {
      auto hub_options = plain_window("hub", "/t/plain.html");
      hub_options.init_scripts.push_back({"window.__initScript = 'ran';", true});
      hub_options.on_navigation = [](const std::string& url) {
        g_reports.add("navigation", url);
        if (url.find("/throws.html") != std::string::npos) throw std::runtime_error("hook failed");
        return url.find("/refused.html") == std::string::npos;
      };
      hub_options.on_page_load = [](PageLoad event, const std::string& url) {
        if (event == PageLoad::kStarted) g_reports.add("load-started", url);
      };
      auto local = app.create_window(hub_options);
      auto other = app.create_window(plain_window("wother", "/t/plain.html"));
      if (!local || !other) return unexpected("no window");
      run_check(app, [http_port, slow_port, hub = *local, other = *other](App&, Check& check) {
        check.expect(g_reports.wait("loaded-/t/plain.html", 20s).has_value(),
                     "local hub page loaded");
        std::string origin = "http://localhost:" + std::to_string(http_port);
        std::string cloud = origin + "/cloud.html";
        check.expect_eq(g_reports.wait("load-started", 5s).value_or(Json()),
                        "velq://app/t/plain.html", "page-load hook at the start");
        check.expect_eq(g_reports.wait("navigation", 5s).value_or(Json()),
                        "velq://app/t/plain.html", "navigation hook for the first page");
        hub->navigate(cloud);
        check.expect_eq(g_reports.wait("navigation", 10s).value_or(Json()), cloud,
                        "navigation hook");
        auto got = g_reports.wait("hub", 20s);
        check.expect(got.has_value(), "the cloud page reported");
        if (got) {
          check.expect_eq((*got)["settings"], Json::parse(R"({"ok":"settings ok"})"),
                          "settings from the cloud page");
          check.expect_eq((*got)["pc_call"],
                          Json::parse(R"({"err":"Command pc_call not allowed by ACL"})"),
                          "pc_call from the cloud page");
          check.expect_eq((*got)["settingsLarge"], Json::parse(R"({"ok":"settings ok"})"),
                          "a large settings call from the cloud page");
          check.expect_eq((*got)["pcCallLarge"],
                          Json::parse(R"({"err":"Command pc_call not allowed by ACL"})"),
                          "a large pc_call from the cloud page");
          check.expect_eq((*got)["name"], Json::parse(R"({"ok":"Velquor Ziduviz"})"),
                          "framework command from the cloud page");
          check.expect_eq((*got)["init"], "ran", "init script in the main frame");
          check.expect_eq((*got)["frameInit"], nullptr, "main-frame init script not in a frame");
        }
        // A navigation the hook refuses leaves the page where it was.
        hub->navigate(origin + "/refused.html");
        check.expect_eq(g_reports.wait("navigation", 10s).value_or(Json()),
                        origin + "/refused.html", "the hook saw the refused address");
        std::this_thread::sleep_for(1s);
        check.expect_eq(hub->url().value_or(""), cloud, "a refused navigation keeps the page");
        // So does one whose hook fails.
        hub->navigate(origin + "/throws.html");
        check.expect_eq(g_reports.wait("navigation", 10s).value_or(Json()),
                        origin + "/throws.html", "the hook saw the address it failed on");
        std::this_thread::sleep_for(1s);
        check.expect_eq(hub->url().value_or(""), cloud, "a failed hook keeps the page");
        // A same-document change the page makes while it still loads is its address.
        hub->navigate(origin + "/moved.html");
        check.expect_eq(g_reports.wait("navigation", 10s).value_or(Json()),
                        origin + "/moved.html", "the hook saw the page that moves");
        std::string moved;
        for (int i = 0; i < 100 && !moved.ends_with("?step=2"); ++i) {
          std::this_thread::sleep_for(100ms);
          moved = hub->url().value_or("");
        }
        check.expect_eq(moved, origin + "/moved.html?step=2",
                        "a change made during the load is the address");

        // Calls made while a slow page of a more trusted origin loads are the old page's.
        hub->navigate(origin + "/race.html");
        check.expect(g_reports.wait("race-ready", 10s).has_value(), "race page loaded");
        std::this_thread::sleep_for(200ms);
        hub->navigate("http://127.0.0.1:" + std::to_string(slow_port) + "/slow.html");
        int refused = 0, allowed = 0;
        auto count = [&](const Json& answer) {
          (answer == "Command pc_call not allowed by ACL" ? refused : allowed)++;
        };
        // Until the slow page is the committed one (a loaded machine can pause the old page's
        // calls for longer than a gap between them), then what was still on its way.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!hub->url().value_or("").ends_with("/slow.html") &&
               std::chrono::steady_clock::now() < deadline) {
          if (auto answer = g_reports.wait("race", 100ms)) count(*answer);
        }
        for (auto answer = g_reports.wait("race", 500ms); answer;
             answer = g_reports.wait("race", 500ms)) {
          count(*answer);
        }
        check.expect(allowed == 0, "no call of the old page allowed during the load (" +
                                       std::to_string(allowed) + " were)");
        check.expect(refused >= 20, "the old page kept calling during the load (" +
                                        std::to_string(refused) + " refusals)");
        check.expect(hub->url().value_or("").ends_with("/slow.html"), "the slow page came");
        // The same page in a window the cloud grant does not name calls nothing (not even report).
        other->navigate(cloud);
        check.expect(!g_reports.wait("hub", 3s).has_value(),
                     "a cloud page in another window is refused");
        // Nor any framework command.
        other->navigate(origin + "/all.html");
        std::string url;
        for (int i = 0; i < 200 && url.find("#done-") == std::string::npos; ++i) {
          std::this_thread::sleep_for(100ms);
          url = other->url().value_or("");
        }
        check.expect(url.ends_with(e2e::refused_fragment(every_test_command().size())),
                     "a cloud page in another window is refused every command: " + url);
      });
      return {};
    });
  } else if (scenario == "commands") {
    builder.setup([](App& app) -> Result<void> {
      auto w = app.create_window(plain_window("main", "/t/commands.html"));
      if (!w) return unexpected(w.error());
      run_check(app, [w = *w](App& app, Check& check) {
        check.expect(g_reports.wait("loaded-commands", 20s).has_value(), "commands page loaded");
        // Every granted name reaches its operation, every refused one the ACL answer.
        Json names = step(app, "names",
                          {{"granted", framework_page_commands()},
                           {"refused", refused_page_commands()},
                           {"skip",
                            {"velq:window|close", "velq:window|minimize",
                             "velq:window|start_dragging", "velq:window|toggle_maximize",
                             "velq:window|internal_toggle_maximize",
                             "velq:webview|internal_toggle_devtools", "velq:autostart|enable",
                             "velq:autostart|disable", "velq:tray|new"}}});
        check.expect_eq(names.value("bad", Json()), Json::array(), "names");
        check.expect_eq(names.value("unknown", Json()),
                        Json{{"err", "Command velq:window|fly not found"}}, "unknown name");

        const std::string home = std::getenv("HOME");
        std::error_code error;
        Json paths = step(app, "path",
                          {{"home", home},
                           {"config", std::getenv("XDG_CONFIG_HOME")},
                           {"cwd", std::filesystem::current_path(error).string()}});
        check.expect_eq(paths.value("wrong", Json()), Json::array(), "path table");
        check.expect_eq(paths.value("errors", Json()), Json::parse(R"({
          "music": {"err": "the music folder is not set"},
          "nowhere": {"err": "unknown folder `nowhere`"},
          "absolute": {"err": "the path `/etc` under a known folder must be relative"},
          "join": {"err": "invalid args `paths` for command `velq:path|join`: invalid type: integer `3`, expected a string"}
        })"), "path errors");

        Json image = step(app, "image");
        check.expect_eq(image["size"], Json{{"width", 2}, {"height", 1}}, "PNG size");
        check.expect_eq(image["rgba"], Json::array({255, 0, 0, 255, 0, 0, 255, 128}), "PNG pixels");
        check.expect_eq(image["made"], Json::array({1, 2, 3, 4}), "image from RGBA");
        auto error_of = [](const Json& outcome) {
          return outcome.value("err", std::string("no error: ") + to_json_text(outcome));
        };
        check.expect(error_of(image["bad"]).starts_with("could not read the image: "),
                     "bad bytes: " + error_of(image["bad"]));
        check.expect_eq(image["short"],
                        Json{{"err", "the RGBA data holds 3 bytes, 1 by 1 pixels need 4"}},
                        "short RGBA");
        check.expect(error_of(image["notByte"]).find("expected a byte (0 to 255)") != std::string::npos,
                     "a value past 255: " + error_of(image["notByte"]));
        check.expect(error_of(image["missing"]).starts_with("could not read the image: "),
                     "missing file: " + error_of(image["missing"]));
        check.expect(error_of(image["closed"]).ends_with(" is unknown or closed"), "closed handle");
        check.expect(error_of(image["closeTwice"]).ends_with(" is unknown or closed"),
                     "closed twice");
        check.expect(error_of(image["wrongKind"]).ends_with(" is not a menu or menu item"),
                     "an image is no menu item: " + error_of(image["wrongKind"]));

        // A page's handles go with it.
        Json kept = step(app, "keep");
        w->navigate("/t/commands.html");
        check.expect(g_reports.wait("loaded-commands", 20s).has_value(), "page reloaded");
        check.expect(error_of(step(app, "old", kept)).ends_with(" is unknown or closed"),
                     "the old page's handle is closed");

        // Window queries against the X server.
        w->set_position({150, 120});
        std::this_thread::sleep_for(700ms);
        Json geometry = step(app, "geometry");
        check.expect_eq(geometry["outer"], Json{{"x", 150}, {"y", 120}}, "outer position");
        std::string info =
            output_of("xwininfo -id " + std::to_string(w->native_id().value_or(0)));
        check.expect_eq(geometry["inner"],
                        Json{{"x", xwininfo_value(info, "Absolute upper-left X:")},
                             {"y", xwininfo_value(info, "Absolute upper-left Y:")}},
                        "inner position as xwininfo");
        check.expect_eq(geometry["innerSize"],
                        Json{{"width", xwininfo_value(info, "Width:")},
                             {"height", xwininfo_value(info, "Height:")}},
                        "inner size as xwininfo");
        check.expect_eq(geometry["webviewSize"], geometry["innerSize"], "the web view fills it");
        for (const char* key : {"maximized", "minimized", "fullscreen"})
          check.expect_eq(geometry[key], false, key);
        for (const char* key : {"visible", "decorated"}) check.expect_eq(geometry[key], true, key);
        check.expect_eq(geometry["title"], "test main", "title");
        check.expect_eq(geometry["scale"], 1.0, "scale");
        check.expect_eq(geometry["windows"], Json::array({"main"}), "window list");
        check.expect_eq(geometry["webviews"], Json::array({"main"}), "web view list");
        check.expect_eq(geometry["other"], Json{{"err", "window not found: `nope`"}}, "unknown window");
        check.expect_eq(geometry["activity"], Json{{"err", "this desktop has no activities"}},
                        "activities");
        check.expect(geometry["monitors"].get<int>() >= 1 && !geometry["monitor"].is_null(),
                     "monitors");
        check.expect_eq(geometry["primary"], Json{{"width", 1920}, {"height", 1080}},
                        "primary monitor");
        check.expect(geometry["theme"] == "light" || geometry["theme"] == "dark", "theme");
        check.expect_eq(step(app, "maximize"), true, "maximised");
        check.expect(output_of("xprop -id " + std::to_string(w->native_id().value_or(0)) +
                               " _NET_WM_STATE")
                         .find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos,
                     "the window manager maximised it");
        check.expect_eq(step(app, "maximize"), false, "restored");
        std::this_thread::sleep_for(500ms);

        // A popped-up menu: its first item, clicked, comes back with its id.
        Json menu = step(app, "menu");
        check.expect_eq(menu["items"], Json::array({"first", "second", menu["items"][2]}),
                        "menu items");
        check.expect_eq(menu["accel"], "<Control>f", "accelerator");
        check.expect_eq(menu["checked"], true, "check mark");
        check.expect_eq(menu["found"], "second", "item by id");
        check.expect_eq(menu["badAccel"], Json{{"err", "invalid accelerator `<Nope>`"}},
                        "bad accelerator");
        check.expect(error_of(menu["sepText"]).ends_with("which has no such field"),
                     "separators have no text");
        check.expect_eq(menu["self"], Json{{"err", "a menu goes into another menu as a submenu"}},
                        "a menu in itself");
        check.expect_eq(menu["after"], 2, "removed at 2");
        std::this_thread::sleep_for(700ms);
        auto inner = w->inner_position().value_or(Point{});
        xdotool("mousemove " + std::to_string(inner.x + 40) + " " + std::to_string(inner.y + 32) +
                " click 1");
        check.expect_eq(g_reports.wait("menu-activated", 5s).value_or(Json()), "first",
                        "menu activation");

        // A second tray icon in the panel: it appears, reports a click and goes away.
        Json tray = step(app, "tray");
        check.expect_eq(tray, Json::parse(R"({"id": "second", "found": true,
          "twice": {"err": "a tray icon with the id `second` exists"}, "tooltip": {"ok": null}})"),
                        "tray icon");
        std::string icon;
        for (int i = 0; i < 50 && icon.empty(); ++i) {
          std::this_thread::sleep_for(100ms);
          icon = output_of("xdotool search --name '^Velquor second tray$' 2>/dev/null");
        }
        check.expect(!icon.empty(), "the tray icon is in the panel");
        if (!icon.empty()) {
          std::string id = icon.substr(0, icon.find('\n'));
          std::string geometry_text = output_of("xdotool getwindowgeometry --shell " + id);
          int x = xwininfo_value(geometry_text, "X="), y = xwininfo_value(geometry_text, "Y=");
          int width = xwininfo_value(geometry_text, "WIDTH="),
              height = xwininfo_value(geometry_text, "HEIGHT=");
          xdotool("mousemove " + std::to_string(x + width / 2) + " " +
                  std::to_string(y + height / 2) + " click 1");
          check.expect_eq(g_reports.wait("tray-click", 5s).value_or(Json()), "left", "tray click");
        }
        Json untray = step(app, "untray");
        check.expect(error_of(untray).ends_with(" is unknown or closed"), "a removed tray icon");
        std::this_thread::sleep_for(500ms);
        check.expect(output_of("xdotool search --name '^Velquor second tray$' 2>/dev/null").empty(),
                     "the tray icon left the panel");

        check.expect_eq(step(app, "devtools"), Json::array({true, false}), "developer tools");
      });
      return {};
    });
  } else if (scenario == "channel") {
    int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    builder.setup([count](App& app) -> Result<void> {
      auto w =
          app.create_window(plain_window("main", "/t/channel.html?count=" + std::to_string(count)));
      if (!w) return unexpected(w.error());
      run_check(app, [count](App&, Check& check) {
        auto got = g_reports.wait("channel", 30s);
        check.expect(got.has_value(), "the page reported");
        if (got) {
          check.expect_eq((*got)["count"], count, "messages received");
          check.expect_eq((*got)["bad"], nullptr, "first message out of order");
        }
      });
      return {};
    });
  } else if (scenario == "clickthrough") {
    builder.setup([](App& app) -> Result<void> {
      auto below = plain_window("below", "/t/below.html?who=below");
      below.width = 600;
      below.height = 400;
      auto over = plain_window("overlay", "/t/overlay.html?who=overlay");
      over.width = 300;
      over.height = 200;
      over.transparent = true;
      over.decorations = false;
      over.always_on_top = true;
      over.skip_taskbar = true;
      over.focusable = false;
      over.focus_on_show = false;
      over.click_through = true;
      auto b = app.create_window(below);
      auto o = app.create_window(over);
      if (!b || !o) return unexpected("no window");
      (*b)->set_position({100, 100});
      (*o)->set_position({200, 200});
      run_check(app, [b = *b, o = *o](App&, Check& check) {
        check.expect(g_reports.wait("loaded-below", 20s).has_value(), "below loaded");
        check.expect(g_reports.wait("loaded-overlay", 20s).has_value(), "overlay loaded");
        std::this_thread::sleep_for(800ms);
        auto inner = o->inner_position();
        check.expect(inner.has_value(), "overlay position known");
        if (!inner) return;
        std::string at = std::to_string(inner->x + 100) + " " + std::to_string(inner->y + 100);
        xdotool("mousemove " + at + " click 1");
        auto first = g_reports.wait("click", 5s);
        check.expect_eq(first.value_or(Json()), "below", "click through the overlay");
        o->set_click_through(false);
        std::this_thread::sleep_for(300ms);
        xdotool("mousemove " + at + " click 1");
        auto second = g_reports.wait("click", 5s);
        check.expect_eq(second.value_or(Json()), "overlay",
                        "click on the overlay without click-through");
      });
      return {};
    });
  } else if (scenario == "seethrough") {
    builder.setup([](App& app) -> Result<void> {
      auto over = plain_window("overlay", "/t/seethrough.html");
      over.width = 300;
      over.height = 200;
      over.transparent = true;
      over.decorations = false;
      over.always_on_top = true;
      over.skip_taskbar = true;
      over.focusable = false;
      over.focus_on_show = false;
      over.visible = false;
      auto o = app.create_window(over);
      if (!o) return unexpected(o.error());
      (*o)->set_position({300, 300});
      (*o)->show();
      run_check(app, [o = *o](App& app, Check& check) {
        check.expect(g_reports.wait("loaded-seethrough", 20s).has_value(), "page loaded");
        // What the page draws, one change after another, each from the state before: the
        // window's own pixels must hold the box and nothing outside it (its shadow's reach).
        struct Paint {
          const char* name;
          const char* style;
          int reach;
        };
        const Paint paints[] = {
            {"box with a halo",
             "left:20px;top:20px;width:120px;height:80px;border-radius:12px;"
             "box-shadow:0 0 14px 6px rgba(20,160,220,0.8)",
             20},
            {"hidden", "display:none", 0},
            {"shown elsewhere", "left:170px;top:100px;width:100px;height:60px;border-radius:30px",
             0},
            {"smaller, inside where the halo was",
             "left:40px;top:40px;width:60px;height:24px;border-radius:12px", 0},
            {"faded out",
             "left:40px;top:40px;width:60px;height:24px;border-radius:12px;opacity:0;"
             "transition:opacity 300ms",
             0},
            {"shown again", "left:200px;top:20px;width:40px;height:40px", 0},
            {"hidden again", "display:none", 0},
        };
        // Every change once the window is shown, and again once it was hidden and shown again
        // (its first picture comes later each time).
        auto draw_all = [&](const std::string& when) {
          bool first = true;
          for (const Paint& paint : paints) {
            app.emit_to("overlay", "paint", paint.style);
            auto at = g_reports.wait("painted", 10s);
            check.expect(at.has_value(), when + paint.name + ": the page drew it");
            if (!at) return false;
            std::string seen = "no picture";
            // Frames reach the window a little after the page has drawn them; the first later
            // still (bounds for a machine whose every core is busy).
            auto until = std::chrono::steady_clock::now() + (first ? 40s : 20s);
            first = false;
            bool held = false;
            while (!held && std::chrono::steady_clock::now() < until) {
              std::this_thread::sleep_for(200ms);
              auto pixels = e2e::read_window_pixels(o->native_id().value_or(0));
              if (!pixels) continue;
              int left = -1, top = -1, right = -1, bottom = -1;
              if (!at->is_null()) {
                int margin = paint.reach + 2;  // and the edges' smoothing
                left = (*at)[0].get<int>() - margin;
                top = (*at)[1].get<int>() - margin;
                right = (*at)[0].get<int>() + (*at)[2].get<int>() + margin;
                bottom = (*at)[1].get<int>() + (*at)[3].get<int>() + margin;
              }
              long stray = 0;
              std::string first_stray;
              for (int y = 0; y < pixels->height; ++y) {
                for (int x = 0; x < pixels->width; ++x) {
                  if ((pixels->at(x, y) >> 24) == 0) continue;
                  if (x >= left && x < right && y >= top && y < bottom) continue;
                  if (!stray++) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%08x at %d,%d", pixels->at(x, y), x, y);
                    first_stray = text;
                  }
                }
              }
              bool drawn = true;
              std::string centre;
              if (!at->is_null()) {
                int cx = (*at)[0].get<int>() + (*at)[2].get<int>() / 2;
                int cy = (*at)[1].get<int>() + (*at)[3].get<int>() / 2;
                std::uint32_t p =
                    cx < pixels->width && cy < pixels->height ? pixels->at(cx, cy) : 0;
                drawn = p == 0xff14a0dcu;
                char text[32];
                std::snprintf(text, sizeof text, "%08x", p);
                centre = text;
              }
              seen = std::to_string(stray) + " pixels outside the box" +
                     (stray ? " (first " + first_stray + ")" : "") +
                     (at->is_null() ? "" : ", its centre " + centre);
              held = stray == 0 && drawn;
            }
            check.expect(held, when + paint.name + ": " + seen);
          }
          return true;
        };
        // The page keeps its state, draws clean pixels again after a hide and a show, and once it
        // stops changing, its view stops being sized afresh.
        auto born = [&] {
          app.emit_to("overlay", "born", Json());
          return g_reports.wait("born", 10s).value_or(Json("no answer"));
        };
        // A first round that failed says it all (and a second would outlast the run's limit).
        if (!draw_all("") || check.failures) return;
        // A selection is drawn: the text's pixels differ once it is selected.
        using e2e::WindowPixels;
        const auto drawn_at = [](const WindowPixels& p, int x, int y) {
          return x < p.width && y < p.height && (p.at(x, y) >> 24);
        };
        // The window's pixels once they hold still and `ready` holds for them; none when that
        // does not come within 20 s.
        auto still_pixels = [&](auto ready) -> std::optional<WindowPixels> {
          std::optional<WindowPixels> last;
          const auto until = std::chrono::steady_clock::now() + 20s;
          while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(100ms);
            auto pixels = e2e::read_window_pixels(o->native_id().value_or(0));
            if (!pixels) continue;
            if (last && last->argb == pixels->argb && ready(*last)) return last;
            last = std::move(pixels);
          }
          return std::nullopt;
        };
        app.emit_to("overlay", "text", Json(false));
        check.expect(g_reports.wait("text", 10s).has_value(), "the page drew the text");
        const auto plain = still_pixels([](const WindowPixels& p) {
          const auto seen = [](std::uint32_t px) { return (px >> 24) != 0; };
          return std::any_of(p.argb.begin(), p.argb.end(), seen);
        });
        app.emit_to("overlay", "text", Json(true));
        check.expect(g_reports.wait("text", 10s).has_value(), "the page selected the text");
        const auto selected =
            still_pixels([&](const WindowPixels& p) { return plain && p.argb != plain->argb; });
        check.expect(plain.has_value(), "the text is shown");
        check.expect(selected.has_value(), "the selection is drawn");
        // A spinner on glass: the glass keeps its own alpha inside the ring and far from it (an
        // update laid over the last would darken it), and the ring stays a quarter of a ring
        // (laid over its old places it would close).
        app.emit_to("overlay", "spin", Json());
        auto at = g_reports.wait("spinning", 10s);
        check.expect(at.has_value(), "the page drew the spinner");
        if (at) {
          const int x = (*at)[0].get<int>(), y = (*at)[1].get<int>();
          const auto alpha = [](std::uint32_t p) { return static_cast<int>(p >> 24); };
          const auto read_spinner = [&]() -> std::optional<WindowPixels> {
            auto pixels = e2e::read_window_pixels(o->native_id().value_or(0));
            if (!pixels || pixels->width < x + 220 || pixels->height < y + 140) return {};
            return pixels;
          };
          // Sampled from the glass's first picture on, until 20 pictures with the ring seen in
          // five places (or 30 s).
          const auto glass_until = std::chrono::steady_clock::now() + 30s;
          for (;;) {
            const auto pixels = read_spinner();
            if (pixels && std::abs(alpha(pixels->at(x + 190, y + 110)) - 153) <= 2) break;
            if (std::chrono::steady_clock::now() > glass_until) break;
            std::this_thread::sleep_for(50ms);
          }
          int samples = 0, darker = 0, closed = 0;
          std::set<std::uint64_t> looks;  // the ring's pictures told apart
          std::string seen;
          const auto until = std::chrono::steady_clock::now() + 30s;
          while ((samples < 20 || looks.size() < 5) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(70ms);
            auto pixels = read_spinner();
            if (!pixels) continue;
            ++samples;
            const std::uint32_t inside = pixels->at(x + 60, y + 60);
            const std::uint32_t far = pixels->at(x + 190, y + 110);
            if (std::abs(alpha(inside) - 153) > 2 || std::abs(alpha(far) - 153) > 2) {
              if (!darker++) {
                char text[64];
                std::snprintf(text, sizeof text, "inside %08x, far %08x", inside, far);
                seen = text;
              }
            }
            int ring = 0;
            std::uint64_t look = 1469598103934665603ull;
            for (int ry = y + 30; ry < y + 90; ++ry)
              for (int rx = x + 30; rx < x + 90; ++rx) {
                if ((pixels->at(rx, ry) & 0xff) > 150) ++ring;
                look = (look ^ pixels->at(rx, ry)) * 1099511628211ull;
              }
            if (ring > 400) ++closed;
            looks.insert(look);
          }
          check.expect(samples >= 10, "the spinner's window could be read");
          check.expect(darker == 0, std::to_string(darker) + " of " + std::to_string(samples) +
                                        " pictures with darker glass (first " + seen + ")");
          check.expect(closed == 0, std::to_string(closed) + " of " + std::to_string(samples) +
                                        " pictures with the ring closed");
          check.expect(looks.size() >= 5, "the ring turns: " + std::to_string(looks.size()) +
                                              " pictures of it told apart");
        }
        // A page taller than the window, with classic scrollbars (the run asks for them): the
        // page's visible part, narrower than the view, is what the window shows.
        app.emit_to("overlay", "tall", Json(true));
        check.expect(g_reports.wait("tall", 10s).has_value(), "the page grew");
        app.emit_to("overlay", "paint", "left:60px;top:60px;width:50px;height:50px");
        check.expect(g_reports.wait("painted", 10s).has_value(), "the page drew on its scroller");
        const auto scrolled = still_pixels([](const WindowPixels& p) {
          return p.width > 85 && p.height > 85 && p.at(85, 85) == 0xff14a0dcu;
        });
        check.expect(scrolled.has_value(), "a page with scrollbars is shown");
        check.expect(scrolled && drawn_at(*scrolled, scrolled->width - 5, 100),
                     "its scrollbar is shown");
        app.emit_to("overlay", "tall", Json(false));
        check.expect(g_reports.wait("tall", 10s).has_value(), "the page shrank");
        // Hidden with one small mark on its page, its engine's picture still holding all laid
        // over it, then shown (within the time the engine keeps that picture): until the mark
        // comes, the window shows nothing of the page, and nothing but the mark after.
        app.emit_to("overlay", "paint", "left:10px;top:10px;width:10px;height:10px");
        check.expect(g_reports.wait("painted", 10s).has_value(), "the page drew the mark");
        const auto only_mark = [](const WindowPixels& p) {
          for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
              if ((p.at(x, y) >> 24) && (x < 10 || x >= 20 || y < 10 || y >= 20)) return false;
          return true;
        };
        check.expect(still_pixels([&](const WindowPixels& p) {
                       return drawn_at(p, 15, 15) && only_mark(p);
                     }).has_value(),
                     "the mark alone is shown");
        const Json before = born();
        o->hide();
        std::this_thread::sleep_for(1s);
        o->show();
        int stale = 0, reads = 0;
        std::string first_stale;
        bool marked = false;
        // Up to 20 s from the first picture read (the window is mapped a little after the ask).
        const auto asked = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> first;
        while (!marked) {
          const auto now = std::chrono::steady_clock::now();
          if (now > asked + 60s || (first && now > *first + 20s)) break;
          std::this_thread::sleep_for(3ms);
          auto pixels = e2e::read_window_pixels(o->native_id().value_or(0));
          if (!pixels) continue;
          if (!first) first = now;
          ++reads;
          // A wholly opaque picture is not the see-through page: it is what a new window holds
          // before its first drawing (its background, or what lay under it, under mutter).
          const auto& p = pixels->argb;
          const bool opaque =
              std::all_of(p.begin(), p.end(), [](std::uint32_t px) { return (px >> 24) == 0xff; });
          if (!opaque && !only_mark(*pixels) && !stale++) {
            char text[64];
            std::snprintf(text, sizeof text, " (the first with %08x at 0,0)", pixels->at(0, 0));
            first_stale = text;
          }
          marked = drawn_at(*pixels, 15, 15) && pixels->at(15, 15) == 0xff14a0dcu;
        }
        check.expect(marked, "the mark is shown again");
        check.expect(stale == 0, std::to_string(stale) + " of " + std::to_string(reads) +
                                     " pictures after showing hold old pixels" + first_stale);
        draw_all("shown again: ");
        check.expect_eq(born(), before, "the page was not loaded again");
        // Kept clean without sizing the view afresh: the page never saw its viewport change.
        app.emit_to("overlay", "resizes", Json());
        check.expect_eq(g_reports.wait("resizes", 10s).value_or(Json("no answer")), Json(0),
                        "the page's viewport never changed size");
        check.expect(!g_reports.wait("loaded-seethrough", 0ms), "the page loaded once");
      });
      return {};
    });
  } else if (scenario == "threads") {
    builder.setup([](App& app) -> Result<void> {
      auto a = app.create_window(plain_window("wa", "/t/listen.html?me=wa"));
      auto b = app.create_window(plain_window("wb", "/t/listen.html?me=wb"));
      if (!a || !b) return unexpected("no window");
      auto again = app.create_window(plain_window("wa", "/t/plain.html"));
      if (again || again.error() != "a window with the label `wa` already exists") {
        return unexpected("a second window with one label");
      }
      run_check(app, [](App& app, Check& check) {
        check.expect(!app.is_main_thread(), "checks run on a worker");
        // Posts from a worker run on the main thread in posting order.
        auto order = std::make_shared<std::vector<int>>();
        auto on_main = std::make_shared<std::atomic<bool>>(true);
        for (int i = 0; i < 1000; ++i) {
          app.post([&app, order, on_main, i] {
            if (!app.is_main_thread()) *on_main = false;
            order->push_back(i);
          });
        }
        std::vector<int> seen;
        check.expect(app.run_on_main([&] { seen = *order; }), "run_on_main ran");
        std::vector<int> want(1000);
        for (int i = 0; i < 1000; ++i) want[i] = i;
        check.expect(seen == want, "1000 posts in order");
        check.expect(*on_main, "posts ran on the main thread");
        // A post from the main thread never runs inline.
        bool inline_run = true;
        app.run_on_main([&] {
          auto ran = std::make_shared<bool>(false);
          app.post([ran] { *ran = true; });
          inline_run = *ran;
        });
        check.expect(!inline_run, "a post from the main thread waits for the loop");

        check.expect(g_reports.wait("loaded-wa", 20s).has_value(), "wa loaded");
        check.expect(g_reports.wait("loaded-wb", 20s).has_value(), "wb loaded");
        app.emit_to("wb", "ping", 5);
        check.expect_eq(g_reports.wait("ping-wb", 5s).value_or(Json()), 5, "event to one window");
        app.emit("ping", Json{{"all", true}});
        check.expect_eq(g_reports.wait("ping-wa", 5s).value_or(Json()), Json{{"all", true}},
                        "event to all (wa)");
        check.expect_eq(g_reports.wait("ping-wb", 5s).value_or(Json()), Json{{"all", true}},
                        "event to all (wb)");
        check.expect(!g_reports.wait("ping-wa", 300ms).has_value(), "wa got no event meant for wb");
        app.emit_to("wa", "go", nullptr);  // wa's page sends "hello" to wb
        check.expect_eq(g_reports.wait("hello-wb", 5s).value_or(Json()), Json{{"from", "wa"}},
                        "page to page");
        check.expect(!g_reports.wait("hello-wa", 300ms).has_value(),
                     "page to page reaches only its target");

        // A window made from a worker: requests on the handle wait for it to be built.
        auto made = app.create_window(plain_window("wworker", "/t/plain.html"));
        check.expect(made.has_value(), "window from a worker");
        if (!made) return;
        auto w = *made;
        w->set_size({321, 211});
        w->set_position({300, 250});
        w->show();
        check.expect(g_reports.wait("loaded-/t/plain.html", 20s).has_value(),
                     "worker window loaded");
        std::this_thread::sleep_for(500ms);
        auto size = w->inner_size().value_or(PhysicalSize{});
        check.expect(size == PhysicalSize{321, 211}, "inner size " + std::to_string(size.width) +
                                                         "x" + std::to_string(size.height));
        auto outer = w->outer_position();
        auto inner = w->inner_position();
        check.expect(
            outer && *outer == (Point{300, 250}),
            "outer position " +
                (outer ? std::to_string(outer->x) + "," + std::to_string(outer->y) : "none"));
        check.expect(outer && inner && inner->x >= outer->x && inner->y >= outer->y,
                     "client inside the frame");
        check.expect(w->is_visible() == true && w->native_id().value_or(0) != 0,
                     "visible, with an X id");
        w->eval("window.__VELQ__.invoke('report', { name: 'eval', value: location.pathname })");
        check.expect_eq(g_reports.wait("eval", 5s).value_or(Json()), "/t/plain.html",
                        "script evaluation");
        w->hide();
        app.run_on_main([] {});
        check.expect(w->is_visible() == false, "hidden");

        // Close requests: the hook may cancel; without a cancel the window goes.
        w->on_close_requested([] { return true; });
        w->close();
        app.run_on_main([] {});
        check.expect(app.window("wworker") != nullptr, "a cancelled close keeps the window");
        w->on_close_requested([] { return false; });
        w->close();
        app.run_on_main([] {});
        check.expect(app.window("wworker") == nullptr, "a close without cancel ends the window");
        check.expect(!w->is_visible().has_value(), "a gone window answers none");
        w->show();  // ignored

        // An answer large enough to be handed to the page, given just after its window went:
        // nothing is handed to the gone view, which only logs a critical and keeps the answer.
        auto late = app.create_window(plain_window("wlate", "/t/plain.html"));
        check.expect(late.has_value(), "window for a late answer");
        if (!late) return;
        check.expect(g_reports.wait("loaded-/t/plain.html", 20s).has_value(), "wlate loaded");
        (*late)->eval("window.__VELQ__.invoke('hold', {})");
        check.expect(g_reports.wait("held", 20s).has_value(), "the call is held");
        CallPtr held;
        {
          std::lock_guard<std::mutex> hold(g_held_mutex);
          held.swap(g_held);
        }
        static std::atomic<bool> critical{false};
        app.run_on_main([&] {
          GLogFunc before = g_log_set_default_handler(
              [](const char*, GLogLevelFlags level, const char* message, gpointer) {
                if (level & G_LOG_LEVEL_CRITICAL) {
                  critical = true;
                  std::fprintf(stderr, "critical: %s\n", message);
                }
              },
              nullptr);
          (*late)->destroy();
          if (held) held->resolve(std::string(9u << 20, 'x'));
          g_log_set_default_handler(before, nullptr);
        });
        check.expect(held && !critical, "a large answer to a gone window is let go");

        // Large answers are handed over one at a time: one whose window goes while it is
        // under way holds back no later one.
        const auto held_call = [&](const char* label) {
          std::pair<std::shared_ptr<Window>, CallPtr> got;
          auto w = app.create_window(plain_window(label, "/t/plain.html"));
          if (!w || !g_reports.wait("loaded-/t/plain.html", 20s)) return got;
          (*w)->eval(
              "window.__VELQ__.invoke('hold', {}).then((v) => "
              "window.__VELQ__.invoke('report', { name: 'big-held', value: v.length }))");
          if (!g_reports.wait("held", 20s)) return got;
          std::lock_guard<std::mutex> hold(g_held_mutex);
          got = {*w, std::move(g_held)};
          return got;
        };
        auto [going, going_call] = held_call("wgoing");
        auto [next, next_call] = held_call("wnext");
        check.expect(going_call && next_call, "two large answers held");
        if (going_call && next_call) {
          app.run_on_main([&] {
            going_call->resolve(std::string(1u << 20, 'y'));
            going->destroy();
            next_call->resolve(std::string(1u << 20, 'z'));
          });
          check.expect_eq(g_reports.wait("big-held", 20s).value_or(Json()), Json(1 << 20),
                          "the large answer after a gone window's arrives");
          next->destroy();
        }

        // Monitors and the pointer.
        auto monitors = app.monitors();
        check.expect(!monitors.empty(), "monitors");
        auto primary = app.primary_monitor();
        check.expect(
            primary && primary->monitor.area.width == 1920 && primary->monitor.scale == 1.0,
            "primary monitor of the test desktop");
        check.expect(primary && primary->monitor.work.height <= primary->monitor.area.height,
                     "work area");
        check.expect(app.monitor_from_point(5, 5).has_value(), "monitor at a point");
        check.expect(!app.monitor_from_point(-5, -5).has_value(), "no monitor off screen");
        xdotool("mousemove 123 45");
        auto pointer = app.cursor_position();
        check.expect(pointer && *pointer == (Point{123, 45}), "pointer position");
        app.follow_pointer([] { return std::optional<Point>(Point{700, 300}); });
        check.expect(app.cursor_position() == std::optional<Point>(Point{700, 300}),
                     "the pointer as the session's source tells it");
        app.follow_pointer({});
        check.expect(app.cursor_position() == std::optional<Point>(Point{123, 45}),
                     "the display's pointer again");
      });
      return {};
    });
  } else if (scenario == "picker") {
    // The folder picker from a worker: Escape answers none, its Select button the folder.
    builder.setup([](App& app) -> Result<void> {
      run_check(app, [](App& app, Check& check) {
        auto pick = [&app](const std::string& keys) {
          auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
          auto future = answer->get_future();
          std::filesystem::path start = std::string(std::getenv("HOME")) + "/project one";
          std::filesystem::create_directories(start);
          app.pick_folder("Pick a test folder", start,
                          [answer](std::optional<std::filesystem::path> folder) {
                            answer->set_value(std::move(folder));
                          });
          for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(100ms);
            if (std::system("xdotool search --name '^Pick a test folder$' >/dev/null 2>&1") == 0)
              break;
          }
          std::this_thread::sleep_for(500ms);
          // Keys apart from the window search: keys aimed at a window are synthetic, which GTK
          // ignores.
          xdotool("search --name '^Pick a test folder$' windowactivate --sync");
          xdotool("key " + keys);
          if (future.wait_for(10s) != std::future_status::ready)
            return std::optional<std::string>("no answer");
          auto folder = future.get();
          return folder ? std::optional<std::string>(folder->string()) : std::nullopt;
        };
        check.expect(pick("Escape") == std::nullopt, "a cancelled picker answers none");
        auto chosen = pick("alt+s");
        check.expect_eq(chosen.value_or("none"), std::string(std::getenv("HOME")) + "/project one",
                        "the chosen folder");
      });
      return {};
    });
  } else if (scenario == "tray" || scenario == "single") {
    // Driven from outside (tray.sh, single.sh): prints what happens and runs until told to quit.
    builder.single_instance([](App& app, std::vector<std::string> args, std::string) {
      std::cout << "second launch " << args.size() << std::endl;
      if (auto hub = app.window("hub")) {
        hub->unminimize();
        hub->show();
        hub->set_focus();
        app.post([hub] {
          std::cout << "hub visible " << hub->is_visible().value_or(false) << std::endl;
        });
      }
    });
    builder.setup([](App& app) -> Result<void> {
      if (!app.has_default_icon()) return unexpected(std::string(kNoIconError));
      auto hub = plain_window("hub", "/t/plain.html");
      hub.visible = false;
      hub.title = "framework test hub";
      auto w = app.create_window(hub);
      if (!w) return unexpected(w.error());
      (*w)->on_close_requested([w = *w] {
        w->hide();
        return true;
      });
      TrayOptions tray;
      tray.id = "velq";
      tray.tooltip = "Velquor Ziduviz test tray";
      tray.items = {{"open", "Open Velquor Ziduviz"}, {"quit", "Quit"}};
      tray.on_menu = [&app](const std::string& id) {
        std::cout << "menu " << id << std::endl;
        if (id == "quit") app.exit(0);
      };
      tray.on_left_release = [&app] {
        std::cout << "left release" << std::endl;
        (void)app;
      };
      auto made = app.create_tray(std::move(tray));
      if (!made) return unexpected(made.error());
      std::cout << "ready" << std::endl;
      return {};
    });
  } else if (scenario == "idle") {
    // One window, until the process is ended (for WebDriver).
    builder.setup([](App& app) -> Result<void> {
      auto w = app.create_window(plain_window("main", "/t/plain.html"));
      if (!w) return unexpected(w.error());
      std::cout << "ready" << std::endl;
      return {};
    });
  } else if (scenario == "noicon") {
    // No readable icon: setup fails the way the application's own does.
    builder.icon_png("not a png");
    builder.setup([](App& app) -> Result<void> {
      if (!app.has_default_icon()) return unexpected(std::string(kNoIconError));
      return {};
    });
  } else {
    std::cerr << "unknown scenario " << scenario << std::endl;
    return 2;
  }
  return builder.run(argc, argv, [](App&, RunEvent event) {
    if (event == RunEvent::kExit) std::cout << "exit event" << std::endl;
  });
}
