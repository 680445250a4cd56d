// The pages a browser loads from the view server: the main window with its tab strip, and one
// document's page, whose client script mirrors the engine's document.
#include "internal.h"

namespace vlt::shdocvw {

namespace {

// Applies the engine's snapshot and batches, sends the person's input with node ids, reports the
// boxes after every applied batch (and after a resize, before the next input, so the engine
// handles input against the layout the person saw). The input of one task goes as one message.
// The browser's own default actions are prevented; text editing and focus movement stay the
// browser's, and their results go to the engine.
constexpr const char* kClient = R"js((function () {
  'use strict';
  const cfg = window.__vlt;
  const nodes = new Map();
  let ws = null, version = 0, rootId = 0, bodyId = 0, queued = [], open = false;
  let outbox = [], outDue = false, reportDue = false;
  const put = (t) => { if (open) ws.send(t); else queued.push(t); };
  const flushOut = () => {
    outDue = false;
    if (reportDue) report();
    const ms = outbox;
    outbox = [];
    for (let i = 0; i < ms.length; i += 256) {
      const part = ms.slice(i, i + 256);
      put(JSON.stringify(part.length === 1 ? part[0] : ['B', part]));
    }
  };
  const send = (m) => {
    outbox.push(m);
    if (!outDue) { outDue = true; queueMicrotask(flushOut); }
  };
  const idOf = (n) => { for (; n; n = n.parentNode) if (n.__v) return n.__v; return 0; };
  const setProp = (n, k, v) => {
    if (k === 'value') { if (n.value !== v) n.value = v; }
    else if (k === 'checked') n.checked = !!v;
    else if (k === 'selectedIndex') n.selectedIndex = v;
  };
  const build = (d) => {
    let n;
    if (d.x !== undefined) n = document.createTextNode(d.x);
    else if (d.m !== undefined) n = document.createComment('');
    else {
      try { n = document.createElement(d.n); } catch (e) { n = document.createElement('span'); }
      for (const [k, v] of d.a || []) { try { n.setAttribute(k, v); } catch (e) {} }
      if (d.s) n.style.cssText = d.s;
      for (const c of d.c || []) n.appendChild(build(c));
      if (d.p) for (const k in d.p) setProp(n, k, d.p[k]);
    }
    n.__v = d.i;
    nodes.set(d.i, n);
    return n;
  };
  const forget = (n) => { if (n.__v) nodes.delete(n.__v); for (let c = n.firstChild; c; c = c.nextSibling) forget(c); };
  const snapshot = (m) => {
    const html = document.documentElement;
    while (html.firstChild) html.removeChild(html.firstChild);
    for (const a of Array.from(html.attributes)) html.removeAttribute(a.name);
    nodes.clear();
    version = m.v || 0;
    if (m.root) {
      rootId = m.root.i;
      html.__v = rootId;
      nodes.set(rootId, html);
      for (const [k, v] of m.root.a || []) { try { html.setAttribute(k, v); } catch (e) {} }
      if (m.root.s) html.style.cssText = m.root.s;
      for (const c of m.root.c || []) html.appendChild(build(c));
    }
    let head = document.head;
    if (!head) { head = document.createElement('head'); html.insertBefore(head, html.firstChild); }
    const st = document.createElement('style');
    st.textContent = 'script,xml{display:none!important}';
    head.appendChild(st);
    bodyId = document.body ? document.body.__v || 0 : 0;
    if (m.title !== undefined) document.title = m.title;
  };
  const apply = (ops) => {
    for (const o of ops) {
      const n = nodes.get(o[1]);
      switch (o[0]) {
        case 'i': {
          if (!n) break;
          const old = nodes.get(o[3].i);
          if (old) { forget(old); old.remove(); }
          const b = o[2] ? nodes.get(o[2]) : null;
          n.insertBefore(build(o[3]), b && b.parentNode === n ? b : null);
          break;
        }
        case 'r': if (n && n !== document.documentElement) { forget(n); n.remove(); } break;
        case 'a':
          if (n && n.nodeType === 1) {
            if (o[3] === null) n.removeAttribute(o[2]); else { try { n.setAttribute(o[2], o[3]); } catch (e) {} }
          }
          break;
        case 't': if (n) n.data = o[2]; break;
        case 's': if (n && n.style) n.style.cssText = o[2]; break;
        case 'p': if (n) setProp(n, o[2], o[3]); break;
        case 'sc': if (n) { n.scrollLeft = o[2]; n.scrollTop = o[3]; } break;
      }
    }
    const t = document.querySelector('title');
    if (t) document.title = t.textContent;
  };
  const report = () => {
    const b = [];
    for (const [id, n] of nodes) {
      if (n.nodeType !== 1) continue;
      const r = n.getBoundingClientRect();
      const p = n.offsetParent ? n.offsetParent.__v || 0 : 0;
      b.push([id, p, n.offsetLeft | 0, n.offsetTop | 0, n.offsetWidth | 0, n.offsetHeight | 0,
              n.clientLeft | 0, n.clientTop | 0, n.clientWidth | 0, n.clientHeight | 0,
              n.scrollLeft | 0, n.scrollTop | 0, n.scrollWidth | 0, n.scrollHeight | 0,
              Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]);
    }
    reportDue = false;
    put(JSON.stringify(['b', version, innerWidth | 0, innerHeight | 0, b]));
  };
  const onMessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.op === 'snap') { snapshot(m); report(); window.__vltVersion = version; }
    else if (m.op === 'batch') { if (m.v) version = m.v; apply(m.m); report(); window.__vltVersion = version; }
    else if (m.op === 'error') { window.__vltErrors = (window.__vltErrors || 0) + 1; }
    else if (m.op === 'ask') {
      // The page's dialog as the browser's own; the engine waits for the answer.
      setTimeout(() => {
        let r = null;
        try {
          if (m.kind === 'alert') { alert(m.text); r = true; }
          else if (m.kind === 'confirm') r = confirm(m.text);
          else r = prompt(m.text, m.value);
        } catch (e) { r = null; }
        send(['d', m.id, r === undefined ? null : r]);
      }, 0);
    }
    if (window.__vltApplied) window.__vltApplied(m);
  };
  const mods = (e) => (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0);
  const button = (e) => e.button === 0 ? 1 : e.button === 2 ? 2 : e.button === 1 ? 4 : 0;
  // Moves are sent at most once a frame; a press sends the pending move first, so the engine
  // sees the pointer where the press is, in the order the browser saw them.
  let move = null;
  const flushMove = () => {
    const m = move;
    move = null;
    if (m && m[2]) send(m);
  };
  for (const t of ['click', 'dblclick', 'mousedown', 'mouseup', 'contextmenu', 'auxclick']) {
    document.addEventListener(t, (e) => {
      // Links, submit buttons, check boxes and menus act in the engine; the engine mirrors the result.
      if (t !== 'mousedown' && t !== 'mouseup') e.preventDefault();
      if (t === 'auxclick') return;
      flushMove();
      const id = idOf(e.target);
      if (id) send(['m', t, id, e.clientX | 0, e.clientY | 0, button(e), mods(e)]);
    }, true);
  }
  document.addEventListener('mousemove', (e) => {
    const first = !move;
    move = ['m', 'mousemove', idOf(e.target), e.clientX | 0, e.clientY | 0, 0, mods(e)];
    if (first) requestAnimationFrame(flushMove);
  }, true);
  for (const t of ['keydown', 'keypress', 'keyup']) {
    document.addEventListener(t, (e) => {
      const n = e.target;
      const field = n && (n.tagName === 'INPUT' || n.tagName === 'TEXTAREA' || n.tagName === 'SELECT');
      // Enter in a field submits through the engine; editing keys stay the browser's.
      if (t === 'keydown' && e.keyCode === 13 && n && n.tagName === 'INPUT') e.preventDefault();
      if (!field && t === 'keydown' && (e.keyCode === 13 || e.keyCode === 32)) e.preventDefault();
      const id = idOf(n) || bodyId || rootId;
      if (id) send(['k', t, id, t === 'keypress' ? e.charCode | 0 : e.keyCode | 0, mods(e)]);
    }, true);
  }
  document.addEventListener('input', (e) => {
    const id = idOf(e.target);
    if (id && 'value' in e.target) send(['v', id, String(e.target.value)]);
  }, true);
  document.addEventListener('change', (e) => {
    if (e.target.tagName === 'SELECT') send(['v', idOf(e.target), String(e.target.value)]);
  }, true);
  document.addEventListener('submit', (e) => e.preventDefault(), true);
  document.addEventListener('dragstart', (e) => e.preventDefault(), true);
  document.addEventListener('focusin', (e) => { const id = idOf(e.target); if (id) send(['f', id]); }, true);
  document.addEventListener('focusout', (e) => { if (!e.relatedTarget) send(['f', 0]); }, true);
  let scrolls = new Map();
  document.addEventListener('scroll', (e) => {
    const n = e.target === document ? document.scrollingElement || document.documentElement : e.target;
    const id = idOf(n) || rootId;
    if (!id) return;
    const first = scrolls.size === 0;
    scrolls.set(id, n);
    if (first) requestAnimationFrame(() => {
      for (const [i, s] of scrolls) send(['s', i, s.scrollLeft | 0, s.scrollTop | 0]);
      scrolls = new Map();
    });
  }, true);
  window.addEventListener('resize', () => { send(['z', innerWidth | 0, innerHeight | 0]); reportDue = true; });
  const connect = () => {
    ws = new WebSocket(cfg.ws);
    ws.onopen = () => { open = true; send(['z', innerWidth | 0, innerHeight | 0]); for (const t of queued) ws.send(t); queued = []; };
    ws.onmessage = onMessage;
    ws.onclose = () => { open = false; window.__vltClosed = true; };
  };
  connect();
})();
)js";

constexpr const char* kMain = R"js((function () {
  'use strict';
  const cfg = window.__vlt;
  const strip = document.getElementById('tabs'), frames = document.getElementById('frames');
  const shown = new Map();
  let ws;
  const render = (tabs) => {
    strip.textContent = '';
    const alive = new Set();
    let title = 'Veltrane';
    for (const t of tabs) {
      alive.add(t.id);
      const b = document.createElement('div');
      b.className = 'tab' + (t.active ? ' active' : '');
      b.title = t.url;
      const label = document.createElement('span');
      label.textContent = t.title || t.url || 'New tab';
      const x = document.createElement('span');
      x.className = 'close';
      x.textContent = '\u00d7';
      x.onclick = (e) => { e.stopPropagation(); ws.send(JSON.stringify({op: 'close', id: t.id})); };
      b.onclick = () => ws.send(JSON.stringify({op: 'activate', id: t.id}));
      b.append(label, x);
      strip.append(b);
      let f = shown.get(t.id);
      if (!f) {
        f = document.createElement('iframe');
        f.src = '/v/' + t.id + '?t=' + cfg.t;
        f.dataset.tab = t.id;
        frames.append(f);
        shown.set(t.id, f);
      }
      f.className = t.active ? 'active' : '';
      if (t.active) title = (t.title || t.url) + ' - Veltrane';
    }
    for (const [id, f] of shown) if (!alive.has(id)) { f.remove(); shown.delete(id); }
    document.title = title;
  };
  ws = new WebSocket(cfg.ws);
  ws.onmessage = (e) => { const m = JSON.parse(e.data); if (m.op === 'tabs') render(m.tabs); };
  ws.onclose = () => { document.body.classList.add('ended'); };
})();
)js";

std::string config(const ViewServer::Impl& s, std::uint64_t view, const std::string& nonce) {
  json c{{"t", s.token}, {"v", view},
         {"ws", "ws://127.0.0.1:" + std::to_string(s.port) + "/ws?t=" + s.token + "&v=" + std::to_string(view)}};
  return "<script nonce=\"" + nonce + "\">window.__vlt=" + c.dump() + ";</script>";
}

}  // namespace

const char* client_script() { return kClient; }

std::string main_page(const ViewServer::Impl& s, const std::string& nonce) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Veltrane</title><style>"
         "html,body{margin:0;height:100%;font:13px sans-serif;background:#f3f3f3}"
         "body{display:flex;flex-direction:column}"
         "#tabs{display:flex;gap:2px;padding:4px 4px 0;background:#dcdcdc;flex:none;overflow:hidden}"
         ".tab{display:flex;gap:6px;align-items:center;padding:5px 10px;background:#ececec;border-radius:6px 6px 0 0;"
         "cursor:default;max-width:220px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}"
         ".tab.active{background:#fff}.close{opacity:.6}.close:hover{opacity:1}"
         "#frames{flex:1;position:relative;background:#fff}"
         "iframe{position:absolute;inset:0;width:100%;height:100%;border:0;display:none}iframe.active{display:block}"
         "body.ended #frames{opacity:.5}"
         "</style>" +
         config(s, 0, nonce) + "</head><body><div id=\"tabs\"></div><div id=\"frames\"></div><script nonce=\"" + nonce +
         "\">" + kMain + "</script></body></html>";
}

std::string view_page(const ViewServer::Impl& s, std::uint64_t view, const std::string& nonce) {
  // No doctype: the engine's pages lay out as in quirks mode.
  return "<html><head><meta charset=\"utf-8\">" + config(s, view, nonce) + "<script nonce=\"" + nonce + "\">" + kClient +
         "</script></head><body></body></html>";
}

}  // namespace vlt::shdocvw
