// The scripts every top frame gets at document start. Internal.
//
// The message handler lives in the isolated world "velq", which only kRelay (top frame only)
// reaches: iframes, cross-origin ones included, cannot call the back end. The page world gets
// kPageRuntime, which talks to the relay through DOM events carrying JSON strings; the relay
// adds the frame's own address, and the back end still judges the committed address.
#pragma once

#include <cstddef>
#include <string_view>

namespace velq::framework {

inline constexpr const char kBridgeWorld[] = "velq";
inline constexpr const char kBridgeHandler[] = "velq";

// A body larger than this crosses by a request to the application's scheme instead of inside
// the script message (the runtime's own copy of the figure is in kPageRuntime). An answer larger
// than this is handed to the relay as the argument of a function call (kCarryScript): WebKit
// carries that whole in one message, where a scheme response crosses in many small pieces.
inline constexpr std::size_t kInlineBodyLimit = 65536;
// The answers of a script message that are not JSON: "the body goes to call/{token}" and "the
// answer was handed to the relay under {token}".
inline constexpr std::string_view kUploadMarker = "velq-upload:";
inline constexpr std::string_view kCarriedMarker = "velq-carried:";
inline constexpr std::string_view kCallPath = "/__velq__/call/";
// Run in the relay's world with `page` (the mark the message carried), `token` and `text`:
// true when the relay of that same document kept the text.
inline constexpr const char kCarryScript[] = "return window.__velqCarry(page, token, text);";

inline constexpr const char kPageRuntime[] = R"JS((() => {
  if (window.__VELQ__) return;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 0;
  let nextChannel = 0;
  const fire = (name, detail) => document.dispatchEvent(new CustomEvent(name, { detail }));
  const INLINE_LIMIT = 65536;
  const UPLOAD = 'velq-upload:';
  const SCHEME = 'velq://app/__velq__/';
  // A large body goes by a request of its own: its text is the answer on success and the error
  // otherwise.
  const fetched = async (path, init) => {
    const res = await fetch(SCHEME + path, init);
    const text = await res.text();
    if (!res.ok) throw text;
    return text;
  };
  const settle = async (p, r) => {
    if (!r.ok) { p.reject(String(r.error)); return; }
    let text = r.value;
    try {
      if (typeof text === 'string' && text.startsWith(UPLOAD)) {
        const body = p.body;
        p.body = null;
        text = await fetched('call/' + text.slice(UPLOAD.length), { method: 'POST', body });
      }
    } catch (err) { p.reject(typeof err === 'string' ? err : String(err && err.message !== undefined ? err.message : err)); return; }
    if (p.text) { p.resolve(typeof text === 'string' && text !== '' ? text : 'null'); return; }
    let value = null;
    try { value = JSON.parse(text); } catch { value = null; }
    p.resolve(value);
  };
  // A large answer's text comes as the event just before its reply.
  let carried = null;
  document.addEventListener('velq:answer', (e) => { carried = typeof e.detail === 'string' ? e.detail : null; });
  document.addEventListener('velq:reply', (e) => {
    const text = carried;
    carried = null;
    let r;
    try { r = JSON.parse(e.detail); } catch { return; }
    if (r && r.ok && r.carried) r.value = text;
    const p = r && pending.get(r.id);
    if (!p) return;
    pending.delete(r.id);
    settle(p, r);
  });
  const base64 = (bytes) => {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };
  // asText: `args` is the arguments' JSON text, and the answer is resolved as its JSON text.
  const call = (cmd, args, asText) => new Promise((resolve, reject) => {
    const id = ++nextCall;
    let msg;
    let body = null;
    try {
      if (!asText && (args instanceof ArrayBuffer || ArrayBuffer.isView(args))) {
        const u8 = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        if (u8.length > INLINE_LIMIT) { body = u8.slice(); msg = { id, cmd: String(cmd), upload: 'bytes' }; }
        else msg = { id, cmd: String(cmd), bytes: base64(u8) };
      } else {
        let text = asText ? String(args) : JSON.stringify(args === undefined ? {} : args);
        if (text === undefined) text = 'null';
        if (text.length > INLINE_LIMIT) { body = text; msg = { id, cmd: String(cmd), upload: 'args' }; }
        else msg = { id, cmd: String(cmd), args: text };
      }
    } catch (err) { reject(String(err && err.message !== undefined ? err.message : err)); return; }
    pending.set(id, { resolve, reject, body, text: asText });
    fire('velq:invoke', JSON.stringify(msg));
  });
  const invoke = (cmd, args) => call(cmd, args, false);
  const invokeText = (cmd, argsText) => call(cmd, argsText, true);
  const event = (name, payload) => {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of [...set]) {
      try { fn({ event: name, payload }); } catch (err) { setTimeout(() => { throw err; }); }
    }
  };
  const listen = (name, fn) => {
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = (e) => fn(e);
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const decoder = new TextDecoder();
  const channel = (onframe) => {
    const id = ++nextChannel;
    invoke('velq:channel|open', { id }).then(async (token) => {
      const res = await fetch('velq://app/__velq__/channel/' + id + '?token=' + encodeURIComponent(token));
      if (!res.ok || !res.body) return;
      const reader = res.body.getReader();
      let buf = new Uint8Array(0);
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        if (buf.length === 0) buf = value; else { const j = new Uint8Array(buf.length + value.length); j.set(buf); j.set(value, buf.length); buf = j; }
        let off = 0;
        while (buf.length - off >= 5) {
          const len = (buf[off + 1] | (buf[off + 2] << 8) | (buf[off + 3] << 16) | (buf[off + 4] << 24)) >>> 0;
          if (buf.length - off - 5 < len) break;
          const kind = buf[off];
          const body = buf.slice(off + 5, off + 5 + len);
          off += 5 + len;
          if (kind === 0) {
            let v;
            try { v = JSON.parse(decoder.decode(body)); } catch { continue; }
            try { onframe(v); } catch (err) { setTimeout(() => { throw err; }); }
          } else {
            try { onframe(body.buffer); } catch (err) { setTimeout(() => { throw err; }); }
          }
        }
        if (off > 0) buf = buf.slice(off);
      }
    }).catch(() => {});
    return id;
  };
  Object.defineProperty(window, '__VELQ__', {
    value: Object.freeze({ invoke, invokeText, listen, event, channel }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

inline constexpr const char kRelay[] = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velq;
  if (!handler) return;
  const reply = (r) => document.dispatchEvent(new CustomEvent('velq:reply', { detail: JSON.stringify(r) }));
  // This document's mark: a large answer handed to a later document of the window is not kept.
  const page = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
  const kept = new Map();
  Object.defineProperty(window, '__velqCarry', {
    value: (to, token, text) => {
      if (to !== page || typeof token !== 'string' || typeof text !== 'string') return false;
      kept.set(token, text);
      return true;
    },
    writable: false, configurable: false, enumerable: false,
  });
  const CARRIED = 'velq-carried:';
  const answered = (id, value) => {
    if (typeof value !== 'string' || !value.startsWith(CARRIED)) return reply({ id, ok: true, value });
    const token = value.slice(CARRIED.length);
    const text = kept.get(token);
    kept.delete(token);
    if (text === undefined) return reply({ id, ok: false, error: 'the answer did not arrive' });
    document.dispatchEvent(new CustomEvent('velq:answer', { detail: text }));
    reply({ id, ok: true, carried: true });
  };
  document.addEventListener('velq:invoke', (e) => {
    let q;
    try { q = JSON.parse(e.detail); } catch { return; }
    if (!q || typeof q !== 'object') return;
    const id = q.id;
    q.href = location.href;
    q.page = page;
    handler.postMessage(JSON.stringify(q)).then(
      (value) => answered(id, value),
      (err) => reply({ id, ok: false, error: err && typeof err.message === 'string' ? err.message : String(err) }));
  });
})();)JS";

}  // namespace velq::framework
