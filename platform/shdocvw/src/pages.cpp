// The pages a browser loads from the view server: the main window with its tab strip, and one
// document's page, whose client script mirrors the engine's document.
#include "internal.h"

namespace vlt::shdocvw {

namespace {

// Windows declare no icon: the browser would otherwise ask every page's server for /favicon.ico.
constexpr const char* kNoIcon = "<link rel=\"icon\" href=\"data:,\">";

// Applies the engine's snapshot and batches, sends the person's input with node ids, and reports
// the boxes so that the engine handles input against the layout the person saw: a person sees a
// layout only once the browser paints it, and each painted frame runs its animation frame
// callbacks first, so a changed layout is reported from one of those (once a frame at most) and
// reaches the engine before any input that follows the paint. Input sent before the next paint
// forces no layout: it is handled against the last painted one, except where elements came in
// since the last report: the engine has no box of theirs at all, and its estimate could place,
// scroll or hit-test against one the browser never shows, so their report goes first. A document
// that gets no frames (a hidden frame) reports from a timer instead. A resize reports at once,
// before its own message. A report carries only the boxes that changed since the last one and the
// ids whose nodes went. The input of one task goes as one message; a long task's in parts of
// kMaxSent messages, each sent once full, so that the engine starts on it while the task goes on.
// The browser's own default actions are prevented; text editing and focus movement stay the
// browser's, and their results go to the engine.
constexpr const char* kClient = R"js((function () {
  'use strict';
  const cfg = window.__vlt;
  // The window's keys (Ctrl+W and the like) reach it from a frame inside a tab's page too.
  try { if (window.top !== window && window.top.__vltHookKeys) window.top.__vltHookKeys(window); } catch (e) { /* another origin */ }
  const nodes = new Map();
  // How long a due report waits for a frame before it is made anyway (no frames come to a
  // document not shown): the engine's geometry stays stale no longer than this.
  const kNoFrameMs = 40;
  let ws = null, version = 0, rootId = 0, bodyId = 0, queued = [], open = false;
  // The person's field edits so far: a batch answering fewer of them was made from a value the
  // person has typed past, and its value and selection for the focused field are dropped (the
  // engine hears the newer value and answers that).
  let edits = 0;
  // Subtrees the engine inserted so far: each inserted node carries its number (__b), and each
  // press the count at the time, so that a press on a node replaced meanwhile finds what took
  // its place.
  let builds = 0;
  // Presses begun (mouse-downs) and, for the last mouse messages sent, how many had begun when each
  // went: a press sent again once the person has pressed anew is stale (it would act after the
  // newer one, and a menu that one opened would close under it). The messages are kept as they
  // went and compared only when the engine asks for one again: a text key made for each message
  // sent weighed on a burst of clicks.
  let presses = 0;
  const kMiceKept = 64;
  const miceSent = new Array(kMiceKept), micePresses = new Array(kMiceKept);
  let miceCount = 0;
  // How many presses had begun when the newest mouse message equal to m went; undefined: none kept.
  const pressesAt = (m) => {
    for (let k = 1; k <= kMiceKept && k <= miceCount; k++) {
      const i = (miceCount - k) % kMiceKept, s = miceSent[i];
      if (s.length === m.length && s.every((v, j) => v === m[j])) return micePresses[i];
    }
    return undefined;
  };
  // The subtree count at the last mouse message sent (moves aside): a message sent after newer
  // nodes came went in on them, and a press still to be sent again for an older node would reach
  // the engine after it (a mouse-down after the click or the menu it was part of).
  let lastMouseAt = 0;
  // The engine's last selection move applied here: a selection reported before it is stale.
  let movesApplied = 0;
  let outbox = [], outDue = false, reportDue = false, frameAsked = false, frames = 0, fallback = 0;
  // What the engine was last told of each element's box, by id; ids of reported nodes since gone.
  // `seen` keeps each box's bounding and scroll rectangles: where they and the styles are as they
  // were, the box is, and its other values are not read again (each read costs the browser a
  // layout check). restyled: a batch changed styles, attributes or style sheets, which may move
  // borders alone.
  // added: elements came in since the last report.
  let reported = new Map(), seen = new Map(), gone = [], restyled = false, added = false, reportedSize = '';
  // A window whose document ended says nothing more: what it then shows is not the document's.
  let ended = false;
  const put = (t) => { if (ended) return; if (open) ws.send(t); else queued.push(t); };
  const kMaxSent = 256;  // messages in one input batch, as many as the engine takes
  const flushOut = () => {
    outDue = false;
    if (!outbox.length) return;  // sent already, once full
    if (reportDue && added) report(false);
    const ms = outbox;  // at most kMaxSent: a full part goes at once
    outbox = [];
    put(JSON.stringify(ms.length === 1 ? ms[0] : ['B', ms]));
  };
  const send = (m) => {
    // Of an editable element's contents sent within one task, the last says all.
    const last = outbox[outbox.length - 1];
    if (m[0] === 'h' && last && last[0] === 'h' && last[1] === m[1]) outbox.pop();
    outbox.push(m);
    if (outbox.length >= kMaxSent) flushOut();
    else if (!outDue) { outDue = true; queueMicrotask(flushOut); }
  };
  const idOf = (n) => { for (; n; n = n.parentNode) if (n.__v) return n.__v; return 0; };
  // Where this page's client area stands on the screen: the frames it lies in, then the window's
  // corner and the browser's own edges (its sides as wide as its bottom, the rest on top). The
  // engine's window answers screenLeft and screenTop with it; it goes before each press and key,
  // as a window moved meanwhile tells nothing.
  let placedAt = '';
  const placed = () => {
    let x = 0, y = 0, w = window;
    try {
      for (; w.frameElement; w = w.parent) {
        const f = w.frameElement, r = f.getBoundingClientRect();
        x += r.left + f.clientLeft;
        y += r.top + f.clientTop;
      }
    } catch (e) { /* a frame of another origin: its corner is not known */ }
    const side = Math.max(0, (w.outerWidth - w.innerWidth) / 2);
    x += w.screenX + side;
    y += w.screenY + Math.max(0, w.outerHeight - w.innerHeight - side);
    const at = [Math.round(x), Math.round(y)];
    if (at.join() === placedAt) return;
    placedAt = at.join();
    send(['o', at[0], at[1]]);
  };
  const setProp = (n, k, v) => {
    if (k === 'value') { if (n.value !== v) n.value = v; }
    else if (k === 'checked') n.checked = !!v;
    else if (k === 'selectedIndex') n.selectedIndex = v;
  };
  // A player control is the browser's audio or video element: it takes the engine's state (its
  // source, playing or not, rewound, muted, its volume, a move the page asked for, its controls),
  // and what the person does with it goes to the engine as the control's doing, with where the
  // element stood.
  const media = (n) => !!n && (n.tagName === 'AUDIO' || n.tagName === 'VIDEO');
  const at = (n) => Math.max(0, Math.round((n.currentTime || 0) * 1000));
  const player = (n, st) => {
    if (!n.__vltPlayer) {
      n.__vltPlayer = true;
      for (const t of ['play', 'pause', 'ended', 'error']) {
        n.addEventListener(t, () => {
          if (t === 'pause' && n.ended) return;  // the end pauses the element first: that pause is the end's
          if (n.__v) send(['pl', n.__v, t, at(n)]);
        });
      }
      n.addEventListener('seeked', () => { if (n.__v) send(['pl', n.__v, 'seeked', at(n)]); });
      n.addEventListener('timeupdate', () => {
        if (n.__v && !n.paused) send(['pl', n.__v, 'time', at(n), isFinite(n.duration) ? Math.round(n.duration * 1000) : 0]);
      });
      n.addEventListener('volumechange', () => {
        if (n.__v) send(['pl', n.__v, 'volume', n.muted ? 1 : 0, Math.round(n.volume * 100)]);
      });
      n.__vltSeeks = st.seek || 0;  // only moves asked from now on move the element
    }
    n.controls = !!st.ctl;
    if (n.muted !== !!st.mute) n.muted = !!st.mute;
    if (typeof st.vol === 'number' && Math.round(n.volume * 100) !== st.vol) n.volume = Math.min(1, Math.max(0, st.vol / 100));
    if (typeof st.seek === 'number' && st.seek !== n.__vltSeeks) {
      n.__vltSeeks = st.seek;
      n.currentTime = (st.at || 0) / 1000;
    }
    if ((n.getAttribute('src') || '') !== st.src) { if (st.src) n.setAttribute('src', st.src); else n.removeAttribute('src'); }
    if (st.play && st.src) {
      if (n.ended) n.currentTime = 0;
      if (n.paused) {
        // Where the browser lets nothing play before the person asks, it stays paused, and the
        // engine hears that.
        const p = n.play();
        if (p) p.catch((e) => { if (e && e.name === 'NotAllowedError' && n.paused && n.__v) send(['pl', n.__v, 'pause']); });
      }
    } else {
      if (!n.paused) n.pause();
      if (st.stop && n.currentTime) n.currentTime = 0;
    }
  };
  // The element of another kind (audio for video) in its place, with its id and content.
  const swap = (n, kind) => {
    const m = document.createElement(kind);
    for (const a of Array.from(n.attributes)) if (a.name !== 'src') m.setAttribute(a.name, a.value);
    m.style.cssText = n.style.cssText;
    while (n.firstChild) m.appendChild(n.firstChild);
    m.__v = n.__v;
    nodes.set(m.__v, m);
    n.replaceWith(m);
    return m;
  };
  const build = (d) => {
    let n;
    if (d.x !== undefined) n = document.createTextNode(d.x);
    else if (d.m !== undefined) n = document.createComment('');
    else {
      try { n = document.createElement(d.pl ? d.pl.k : d.n); } catch (e) { n = document.createElement('span'); }
      for (const [k, v] of d.a || []) { try { n.setAttribute(k, v); } catch (e) {} }
      if (d.s) n.style.cssText = d.s;
      for (const c of d.c || []) n.appendChild(build(c));
      if (d.p) for (const k in d.p) setProp(n, k, d.p[k]);
    }
    n.__v = d.i;
    nodes.set(d.i, n);
    if (d.pl) player(n, d.pl);
    return n;
  };
  // The engine's nodes for what the person typed in editable content (built from what the
  // browser sent): the browser's own nodes take their ids where they are the same kind, so that
  // the caret stays where it is; only what the engine shows otherwise (what it would not keep)
  // changes here.
  const adopt = (parent, list) => {
    let b = parent.firstChild;
    for (const d of list) {
      const kind = d.x !== undefined ? 3 : d.m !== undefined ? 8 : 1;
      if (!(b && b.nodeType === kind && (kind !== 1 || b.nodeName.toLowerCase() === d.n))) {
        parent.insertBefore(build(d), b);
        continue;
      }
      if (kind === 3 && b.data !== d.x) b.data = d.x;
      if (kind === 1) {
        const want = new Map((d.a || []).map(([k, v]) => [k.toLowerCase(), v]));
        for (const a of Array.from(b.attributes)) if (a.name !== 'style' && !want.has(a.name)) b.removeAttribute(a.name);
        for (const [k, v] of want) if (b.getAttribute(k) !== v) { try { b.setAttribute(k, v); } catch (e) {} }
        if (d.s) { if (b.style.cssText !== d.s) b.style.cssText = d.s; } else if (b.hasAttribute('style')) b.removeAttribute('style');
        adopt(b, d.c || []);
      }
      b.__v = d.i;
      nodes.set(d.i, b);
      b = b.nextSibling;
    }
    while (b) { const next = b.nextSibling; b.remove(); b = next; }
  };
  const forget = (n) => {
    if (n.__v) {
      nodes.delete(n.__v);
      seen.delete(n.__v);
      if (reported.delete(n.__v)) gone.push(n.__v);
    }
    for (let c = n.firstChild; c; c = c.nextSibling) forget(c);
  };
  const snapshot = (m) => {
    const html = document.documentElement;
    while (html.firstChild) html.removeChild(html.firstChild);
    for (const a of Array.from(html.attributes)) html.removeAttribute(a.name);
    nodes.clear();
    reported = new Map();
    seen = new Map();
    gone = [];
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
    st.textContent = 'script,xml{display:none!important}' +
      ':where(#__vltHeld){position:fixed;left:0;right:0;top:0;z-index:2147483645;padding:4px 10px;' +
      'background:#e8f2fd;border-bottom:1px solid #a0c0e0;color:#124;font:13px sans-serif}' +
      '#__vltHeld{pointer-events:none!important}';
    head.appendChild(st);
    // A window declares no icon, so the browser asks for no /favicon.ico.
    if (!head.querySelector('link[rel~="icon"]')) {
      const icon = document.createElement('link');
      icon.rel = 'icon';
      icon.href = 'data:,';
      head.appendChild(icon);
    }
    bodyId = document.body ? document.body.__v || 0 : 0;
    // The mirrored TITLE is the page's title; writing document.title would replace its text node,
    // and the engine's later edits of that node would then add to the title instead.
    if (m.title !== undefined && !document.querySelector('title')) document.title = m.title;
  };
  // A page in a tab not shown (its frame hidden) takes no focus from the one the person is in.
  const shown = () => {
    try {
      for (let w = window; w.frameElement; w = w.parent) {
        const f = w.frameElement;
        if (!f.getClientRects().length || w.parent.getComputedStyle(f).visibility === 'hidden') return false;
      }
    } catch (e) { /* a frame of another origin: shown as far as this page knows */ }
    return true;
  };
  // A page opened in a tab not yet shown (a dialog on its way to the front) takes the focus it
  // gave once the window shows its tab. A page shown again (its modal dialog closed, its tab
  // reached by key) takes back the focus the person left in it, else the one its script gave
  // meanwhile (what had it was drawn again), else the page itself: keys never stay with a page
  // out of sight, nor go nowhere.
  let pendingFocus = null, everShown = false, lastFocus = null;
  const focusTo = (n) => {
    if (!n || !n.focus || document.activeElement === n) return;
    if (shown()) { pendingFocus = null; everShown = true; n.focus(); } else pendingFocus = n;
  };
  // The person's focus is nowhere in sight: on no element of the window, or in a tab's page not
  // shown (whose dialog took its place, or whose tab was left by key).
  const focusLost = () => {
    try {
      const d = window.top.document, a = d.activeElement;
      if (!a || a === d.body) return true;
      return a.tagName === 'IFRAME' && (!a.getClientRects().length || window.top.getComputedStyle(a).visibility === 'hidden');
    } catch (e) { return false; }
  };
  // A tab's own page (or a window's), not a frame inside one nor the toolbar.
  const tabPage = () => {
    try { return window.frameElement ? !!window.frameElement.dataset.tab : window.top === window; } catch (e) { return false; }
  };
  // Gives this page the focus again where the person's is lost, unless it (or a frame of it) has it.
  const refocus = (wanted) => {
    if (document.hasFocus() || !focusLost()) return;
    // (an element hidden or disabled meanwhile takes no focus: the next one is tried)
    for (const n of [lastFocus, wanted]) {
      if (!n || !n.isConnected || !n.focus) continue;
      if (n.tagName === 'IFRAME') {
        try { if (n.contentWindow.__vltRefocus) n.contentWindow.__vltRefocus(); } catch (e) { /* another origin */ }
        if (document.hasFocus()) return;
      }
      n.focus();
      if (document.hasFocus()) return;
    }
    window.focus();
  };
  window.__vltRefocus = () => refocus(null);
  window.__vltShown = () => {
    if (!shown()) return;
    const again = everShown;
    everShown = true;
    const n = pendingFocus;
    pendingFocus = null;
    if (!again && n && n.isConnected) { if (document.activeElement !== n) n.focus(); } else refocus(n);
  };
  const apply = (ops, answered) => {
    const stale = answered !== undefined && answered !== edits;
    for (const o of ops) {
      const n = nodes.get(o[1]);
      if (o[0] === 'sl') movesApplied = o[4] || 0;  // known here also where dropped: later reports are not stale
      if (stale && n && n === document.activeElement && ((o[0] === 'p' && o[2] === 'value') || o[0] === 'sl')) continue;
      // Made from content the person has typed past: the answer to the newer content follows.
      if (stale && (o[0] === 'ed' || o[0] === 'rs')) continue;
      switch (o[0]) {
        case 'i': {
          if (!n) break;
          const old = nodes.get(o[3].i);
          if (old) { forget(old); old.remove(); }
          const b = o[2] ? nodes.get(o[2]) : null;
          if (o[3].n === 'style' || o[3].n === 'link' || n.nodeName === 'STYLE') restyled = true;
          if (o[3].n !== undefined) added = true;
          const made = build(o[3]);
          made.__b = ++builds;
          n.insertBefore(made, b && b.parentNode === n ? b : null);
          break;
        }
        case 'r': if (n && n !== document.documentElement) { forget(n); n.remove(); } break;
        case 'a':
          restyled = true;
          if (media(n) && o[2].toLowerCase() === 'src') break;  // a player's source is its state's
          if (n && n.nodeType === 1) {
            if (o[3] === null) n.removeAttribute(o[2]); else { try { n.setAttribute(o[2], o[3]); } catch (e) {} }
          }
          break;
        case 't':
          if (n) n.data = o[2];
          if (n && n.parentNode && n.parentNode.nodeName === 'STYLE') restyled = true;
          break;
        case 's': if (n && n.style) n.style.cssText = o[2]; restyled = true; break;
        case 'p': if (n) setProp(n, o[2], o[3]); break;
        case 'sc': if (n) { n.scrollLeft = o[2]; n.scrollTop = o[3]; } break;
        case 'pl': if (n && n.nodeType === 1) player(n.tagName.toLowerCase() === o[2].k ? n : swap(n, o[2].k), o[2]); break;
        case 'fo': focusTo(n); break;
        case 'sl':
          if (n && typeof n.setSelectionRange === 'function') { try { n.setSelectionRange(o[2], o[3]); } catch (e) {} }
          break;
        case 'ed':
          if (!n) break;
          for (let c = n.firstChild; c; c = c.nextSibling) forget(c);
          adopt(n, o[2]);
          added = true;
          break;
        case 'rs': {  // the engine moved the selection in editable content: the element's content, or a caret at its end
          if (!n || !n.isContentEditable) break;
          const r = document.createRange();
          r.selectNodeContents(n);
          if (o[2]) r.collapse(false);
          const sel = document.getSelection();
          sel.removeAllRanges();
          sel.addRange(r);
          break;
        }
      }
    }
  };
  // full: every box, replacing what the engine had (after a snapshot).
  const report = (full) => {
    const b = [];
    for (const [id, n] of nodes) {
      if (n.nodeType !== 1) continue;
      const r = n.getBoundingClientRect();
      const quick = [r.left, r.top, r.width, r.height, n.scrollLeft, n.scrollTop, n.scrollWidth, n.scrollHeight].join();
      if (!full && !restyled && seen.get(id) === quick) continue;
      seen.set(id, quick);
      const p = n.offsetParent ? n.offsetParent.__v || 0 : 0;
      const row = [id, p, n.offsetLeft | 0, n.offsetTop | 0, n.offsetWidth | 0, n.offsetHeight | 0,
              n.clientLeft | 0, n.clientTop | 0, n.clientWidth | 0, n.clientHeight | 0,
              n.scrollLeft | 0, n.scrollTop | 0, n.scrollWidth | 0, n.scrollHeight | 0,
              Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
      const key = row.join();
      if (!full && reported.get(id) === key) continue;
      reported.set(id, key);
      b.push(row);
    }
    reportDue = false;
    restyled = false;
    added = false;
    const size = (innerWidth | 0) + 'x' + (innerHeight | 0);
    // Nothing changed: nothing to say.
    if (!full && !b.length && !gone.length && size === reportedSize) return;
    reportedSize = size;
    const m = ['b', version, innerWidth | 0, innerHeight | 0, b];
    if (!full) m.push(gone);
    gone = [];
    put(JSON.stringify(m));
  };
  const onFrame = () => {
    frameAsked = false;
    ++frames;
    if (reportDue) report(false);
  };
  const reportSoon = () => {
    reportDue = true;
    if (!frameAsked) { frameAsked = true; requestAnimationFrame(onFrame); }
    if (!fallback) noFrame(frames);
  };
  // Reports what is due where no frame came since `at`; where one came, a shown document's
  // report waits for its paint, and the timer looks again in case the frames stop.
  const noFrame = (at) => {
    fallback = setTimeout(() => {
      fallback = 0;
      if (!reportDue) return;
      if (frames === at) report(false); else noFrame(frames);
    }, kNoFrameMs);
  };
  // The window's dock button (a gadget's window), outside the page at its bottom left corner:
  // the window's, not the page's, so its clicks and keys stay here and the host docks the window.
  let dockEl = null;
  const dockButton = (docked) => {
    if (typeof docked !== 'boolean' || window.top !== window) { if (dockEl) dockEl.remove(); dockEl = null; return; }
    if (!dockEl) {
      dockEl = document.createElement('button');
      dockEl.type = 'button';
      dockEl.id = '__vltDock';
      dockEl.style.cssText = 'position:fixed;z-index:2147483646;left:2px;bottom:2px;width:18px;height:18px;padding:0;' +
        'border:1px solid #b4b4b4;border-radius:3px;background:#f3f3f3;color:#333;font:12px/14px sans-serif;opacity:.75;cursor:default';
      dockEl.onmouseenter = dockEl.onfocus = () => { dockEl.style.opacity = '1'; };
      dockEl.onmouseleave = dockEl.onblur = () => { dockEl.style.opacity = '.75'; };
      dockEl.onclick = () => send(['g']);
    }
    if (!dockEl.isConnected) document.documentElement.append(dockEl);
    const what = docked ? 'Undock' : 'Dock';
    dockEl.textContent = docked ? '\u21F1' : '\u21F2';
    dockEl.title = what + ' the gadget';
    dockEl.setAttribute('aria-label', what);
    dockEl.dataset.docked = String(docked);
  };
  // While the page waits for a modal dialog, a strip over its top says which one: the theme's
  // style sheet gives it its look (class heldCue) over a plain one of no weight (the snapshot's
  // style). The window's, not the page's: it takes no focus and no pointer, and a reader hears it
  // as a status.
  let heldEl = null;
  const heldCue = (text) => {
    if (typeof text !== 'string') { if (heldEl) heldEl.remove(); heldEl = null; return; }
    if (!heldEl) {
      heldEl = document.createElement('div');
      heldEl.id = '__vltHeld';
      heldEl.className = 'heldCue';
      heldEl.setAttribute('role', 'status');
      heldEl.setAttribute('aria-live', 'polite');
    }
    heldEl.textContent = text;
    if (!heldEl.isConnected) document.documentElement.append(heldEl);
  };
  // The window takes the page size asked (only a window of its own can: a tab keeps its size). Its
  // frame's size is known only once it has resized, so a few resizes correct it; then the person's own stand.
  let sizeWanted = null;
  const fitSize = () => {
    if (!sizeWanted) return;
    const [w, h] = sizeWanted;
    if ((innerWidth === w && innerHeight === h) || sizeWanted[2]-- <= 0) { sizeWanted = null; return; }
    resizeTo(w + outerWidth - innerWidth, h + outerHeight - innerHeight);
    // A window still opening may not take the size (no resize follows): it is asked again.
    setTimeout(fitSize, 250);
  };
  // Every window of its own whose document ended says so in these words.
  const sayEnded = () => {
    ended = true;
    window.__vltClosed = true;
    document.title = 'Closed';
    (document.body || document.documentElement).replaceChildren(document.createTextNode('This window has closed.'));
  };
  const onMessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.op === 'dock') dockButton(m.docked);
    if (m.op === 'held') heldCue(m.text);
    if (m.op === 'size' && window.top === window) { sizeWanted = [m.width, m.height, 6]; fitSize(); }
    if (m.op === 'snap') { keyWait = 0; heldKeys = []; snapshot(m); dockButton(m.dock); heldCue(m.held); if (shown()) everShown = true; if (m.focus) focusTo(nodes.get(m.focus)); else if (shown() && tabPage()) refocus(null); report(true); window.__vltVersion = version; }
    else if (m.op === 'batch') {
      if (m.v) version = m.v;
      apply(m.m, m.e);
      reportSoon();
      window.__vltVersion = version;
      if (m.k !== undefined) releaseKeys(m.k);
    }
    else if (m.op === 'error') { window.__vltErrors = (window.__vltErrors || 0) + 1; releaseKeys(Infinity); }
    else if (m.op === 'hold' && Array.isArray(m.m) && (m.m[7] === -1 || pressesAt(m.m) === presses)) hold();
    else if (m.op === 'again' && Array.isArray(m.m) && m.m.length === 9) {
      // A press on a node the page replaced meanwhile: what was sent before this has come in, so
      // what now lies at the press's point, where it came in after the press, took the pressed
      // node's place. Where nothing came (a menu closed under the pointer) the press goes nowhere;
      // a release still goes, for the node it named (the engine gives it to the page), so that
      // what its press began ends. Once the person has pressed anew, that press's release ends it.
      const [, t, gone, x, y, b, k, at, count] = m.m;
      if (pressesAt(m.m) === presses) {
        let n = lastMouseAt <= at ? document.elementFromPoint(x, y) : null;
        while (n && !(n.__b > at)) n = n.parentNode;
        const id = (n && idOf(document.elementFromPoint(x, y))) || (t === 'mouseup' ? gone : 0);
        if (id) send(['m', t, id, x, y, b, k, -1, count]);
      }
    }
    else if (m.op === 'close' && window.top === window) {
      // The window's document ended: it closes where the browser lets it. Every window says it
      // ended, and tells the engine nothing of that (its boxes would lay the document, kept for
      // the next window, out at nothing).
      window.__vltCloseWindow();
      sayEnded();
    }
    // The window had ended before this browser came (its address opened again): said, not
    // closed, as the page is the person's.
    else if (m.op === 'ended' && window.top === window) sayEnded();
    else if (m.op === 'ask' && m.kind === 'menu') showMenu(m);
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
  // The window's own context menu, asked by the engine (which waits for the choice): entries at
  // the point of the right-click, walked with the arrows, chosen with Enter or a click, left with
  // Escape, Tab or a click elsewhere. While it is open the page's own input stays here.
  // Closed, it gives the focus back to what had it (the menu key's node), unless the person
  // clicked elsewhere meanwhile.
  let menuEl = null, menuDone = null, menuFrom = null;
  const closeMenu = (choice) => {
    if (!menuEl) return;
    const done = menuDone, from = menuFrom, inMenu = menuEl.contains(document.activeElement);
    menuEl.remove();
    menuEl = menuDone = menuFrom = null;
    if (inMenu && from && from.isConnected && from !== document.body) from.focus();
    done(choice);
  };
  const showMenu = (m) => {
    closeMenu(null);
    let asked;
    try { asked = JSON.parse(m.value); } catch (e) { asked = null; }
    // Nothing to show is answered at once: the engine waits for an answer.
    if (!asked || !Array.isArray(asked.items) || !asked.items.length) { send(['d', m.id, null]); return; }
    const el = document.createElement('div');
    el.setAttribute('role', 'menu');
    el.setAttribute('aria-label', m.text || 'Menu');
    el.id = '__vltMenu';
    el.style.cssText = 'position:fixed;z-index:2147483647;background:#fff;border:1px solid #b4b4b4;' +
      'box-shadow:2px 2px 6px rgba(0,0,0,.25);padding:2px 0;font:13px sans-serif;min-width:160px';
    asked.items.forEach((text, i) => {
      const item = document.createElement('div');
      item.setAttribute('role', 'menuitem');
      item.tabIndex = -1;
      item.textContent = text;
      item.style.cssText = 'padding:4px 16px;cursor:default;white-space:nowrap;outline:none';
      item.onmouseenter = () => item.focus();
      item.onfocus = () => { item.style.background = '#cde4f7'; };
      item.onblur = () => { item.style.background = ''; };
      item.onclick = () => closeMenu(String(i));
      el.append(item);
    });
    el.addEventListener('keydown', (e) => {
      const items = [...el.children], at = items.indexOf(document.activeElement);
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') items[(at + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length].focus();
      else if (e.key === 'Home' || e.key === 'End') items[e.key === 'Home' ? 0 : items.length - 1].focus();
      else if (e.key === 'Enter' || e.key === ' ') { if (at >= 0) closeMenu(String(at)); }
      else if (e.key === 'Escape' || e.key === 'Tab') closeMenu(null);
      else return;
      e.preventDefault();
    });
    document.documentElement.append(el);
    const w = el.offsetWidth, h = el.offsetHeight;
    el.style.left = Math.max(0, Math.min(asked.x | 0, innerWidth - w)) + 'px';
    el.style.top = Math.max(0, Math.min(asked.y | 0, innerHeight - h)) + 'px';
    menuFrom = document.activeElement;
    menuEl = el;
    menuDone = (choice) => send(['d', m.id, choice]);
    if (el.firstChild) el.firstChild.focus();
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
  // A button held down and carried out of the page (into another frame) keeps the moves and the
  // release here, aimed at the document's root: the body hears them, as the page's drag does.
  const pointedId = (e) => {
    // Held, the browser aims them all at the pressed element: what lies under the pointer is told.
    const n = holding ? document.elementFromPoint(e.clientX, e.clientY) : e.target;
    if (!n || n.nodeType !== 1 || n === document.documentElement) return bodyId || rootId;
    return idOf(n);
  };
  // A menu the keyboard asks for (the menu key, Shift+F10) follows no press of the right button:
  // it has no pointer, and opens at the focused element as the mouse's opens at the pointer.
  let rightPress = false;
  // Whether a press lands on a shown disabled element (one marked so for assistive tools): such
  // an element takes no pointer, so the event names what lies under it.
  const onDisabled = (e) => !!e.target.querySelectorAll && [...e.target.querySelectorAll('[aria-disabled="true"]')].some((d) => {
    const r = d.getBoundingClientRect();
    return e.clientX >= r.left && e.clientX < r.right && e.clientY >= r.top && e.clientY < r.bottom &&
      d.checkVisibility({ visibilityProperty: true });
  });
  for (const t of ['click', 'dblclick', 'mousedown', 'mouseup', 'contextmenu', 'auxclick']) {
    document.addEventListener(t, (e) => {
      // Links, submit buttons, check boxes and menus act in the engine; the engine mirrors the result.
      // A player's own controls are the browser's: what they do comes back as the player's doing.
      if (t !== 'mousedown' && t !== 'mouseup' && !(media(e.target) && t !== 'contextmenu')) e.preventDefault();
      if (t === 'mousedown') rightPress = e.button === 2;
      // A press on a disabled element moves no focus, as on the desktop: a menu's focused entry
      // keeps it, and the menu, which closes when the focus leaves it, stays.
      if (t === 'mousedown' && onDisabled(e)) e.preventDefault();
      if (menuEl) {  // the window's menu is open: a press elsewhere closes it and goes no further
        if (t === 'mousedown' && !menuEl.contains(e.target)) closeMenu(null);
        return;
      }
      if (t === 'auxclick') return;
      if (t === 'mousedown') placed();
      flushMove();
      const id = t === 'mouseup' ? pointedId(e) : idOf(e.target);
      let x = e.clientX | 0, y = e.clientY | 0;
      if (t === 'contextmenu') {
        if (!rightPress && e.target.getBoundingClientRect) {
          const r = e.target.getBoundingClientRect();
          x = r.left | 0;
          y = r.bottom | 0;
        }
        rightPress = false;
      }
      if (!id) return;
      if (t === 'mousedown') ++presses;
      // The press's count goes too: the second click of a double-click is told from a click.
      const sent = ['m', t, id, x, y, button(e), mods(e), builds, e.detail | 0];
      miceSent[miceCount % kMiceKept] = sent;
      micePresses[miceCount % kMiceKept] = presses;
      ++miceCount;
      lastMouseAt = builds;
      send(sent);
    }, true);
  }
  // A press whose mousedown the engine's page cancelled (a splitter's drag, a row's) is the page's
  // own: the pointer stays with the pressed element until the release, as with the engine's
  // capture, so that the moves and the release come here even over a frame within this page,
  // and no text is selected meanwhile. The engine says so once it has run the press.
  let pointerDown = null, holding = null;
  document.addEventListener('pointerdown', (e) => {
    if (!e.isPrimary) return;
    unhold();
    pointerDown = { id: e.pointerId, el: e.target };
  }, true);
  const hold = () => {
    const p = pointerDown;
    if (!p || holding || !p.el.isConnected) return;
    try { p.el.setPointerCapture(p.id); } catch (e) { return; }  // the button was let go meanwhile
    holding = document.createElement('style');
    holding.textContent = '*{user-select:none!important;-webkit-user-select:none!important}';
    (document.head || document.documentElement).appendChild(holding);
    const sel = getSelection();
    if (sel && sel.rangeCount && !sel.isCollapsed) sel.removeAllRanges();
  };
  function unhold() {
    pointerDown = null;
    if (holding) holding.remove();
    holding = null;
  }
  // After the release went (the listeners above run first): it was aimed by the point.
  document.addEventListener('mouseup', unhold, true);
  document.addEventListener('pointercancel', unhold, true);
  document.addEventListener('mousemove', (e) => {
    const first = !move;
    move = ['m', 'mousemove', pointedId(e), e.clientX | 0, e.clientY | 0, 0, mods(e)];
    if (first) requestAnimationFrame(flushMove);
  }, true);
  // The pointer gone from the page (into another frame, a menu's window, out of the window): the
  // engine hears only moves, so without this its element under the pointer kept its hover.
  document.addEventListener('mouseout', (e) => {
    const into = e.relatedTarget;
    // Into a frame of this page: the frame's document hears the moves from now on, and for this
    // page the pointer lies over the frame's element (a pane around it keeps its hover).
    if (into && (into.tagName === 'IFRAME' || into.tagName === 'FRAME')) {
      const id = holding ? 0 : idOf(into);
      if (!id) return;
      flushMove();
      send(['m', 'mousemove', id, e.clientX | 0, e.clientY | 0, 0, mods(e)]);
      return;
    }
    if (into) return;
    flushMove();
    send(['m', 'mouseleave', 0, e.clientX | 0, e.clientY | 0, 0, mods(e)]);
  }, true);
  // The selection in a text field, as the browser has it: the engine's ranges and script read it
  // (sent before a key, after the browser moved or typed).
  const caret = (n) => {
    if (!n || (n.tagName !== 'TEXTAREA' && n.tagName !== 'INPUT')) return;
    let a = null, b = null;
    try { a = n.selectionStart; b = n.selectionEnd; } catch (e) { return; }
    const id = idOf(n);
    if (id && typeof a === 'number' && typeof b === 'number') send(['c', id, a, b, movesApplied]);
  };
  // A field's own keys: the keys its `data-vlt-keys` lists, each a key code, "shift+" before it
  // where Shift is held (a text area with the tab assist: "9 shift+9 13"), are the engine's when
  // pressed without Ctrl or Alt, not the browser's (Tab would move on, Enter break the line
  // without the engine's indent).
  const ownKey = (n, e) => {
    const own = n && n.getAttribute ? n.getAttribute('data-vlt-keys') : null;
    const key = (e.shiftKey ? 'shift+' : '') + e.keyCode;
    return !!own && !e.ctrlKey && !e.altKey && own.split(' ').includes(key);
  };
  // Keys after one left to the engine (a field's own key) wait for the batch that answers it:
  // typed at once, they would change the field from its value before the engine's change, and
  // that value would then replace the engine's. Once answered they go on as typed.
  let keySeq = 0, keyWait = 0, heldKeys = [];
  // Sends one key (a live event or a held one) to the engine; false where the browser must not act on it.
  const onKey = (t, n, k) => {
    const field = n && (n.tagName === 'INPUT' || n.tagName === 'TEXTAREA' || n.tagName === 'SELECT');
    let act = true, own = false;
    // Enter in a field submits through the engine; editing keys stay the browser's.
    if (t === 'keydown' && k.keyCode === 13 && n && n.tagName === 'INPUT') act = false;
    // Enter and Space press a plain element in the engine; in editable content they are text.
    if (!field && !(n && n.isContentEditable) && !media(n) && t === 'keydown' && (k.keyCode === 13 || k.keyCode === 32)) act = false;
    if (t === 'keydown' && field && ownKey(n, k)) act = !(own = true);
    const id = idOf(n) || bodyId || rootId;
    if (t === 'keydown') placed();
    if (field && t === 'keydown') caret(n);
    if (id) {
      const m = ['k', t, id, t === 'keypress' ? k.charCode | 0 : k.keyCode | 0, mods(k)];
      if (own) m.push(keyWait = ++keySeq);
      send(m);
    }
    if (field && t === 'keyup') caret(n);
    return act;
  };
  // What the browser does for a held key, now that it goes on: text, deletion and caret moves.
  const editKey = (n, k) => {
    if (k.ctrlKey || k.altKey) return;
    if (n.focus && document.activeElement !== n) n.focus();
    const field = n.tagName === 'INPUT' || n.tagName === 'TEXTAREA';
    const editable = field || n.isContentEditable;
    if (editable && k.key.length === 1) document.execCommand('insertText', false, k.key);
    else if (editable && k.key === 'Backspace') document.execCommand('delete');
    else if (editable && k.key === 'Delete') document.execCommand('forwardDelete');
    else if (k.key === 'Enter' && n.tagName === 'TEXTAREA') document.execCommand('insertText', false, '\n');
    else if (k.key === 'Enter' && n.isContentEditable) document.execCommand(k.shiftKey ? 'insertLineBreak' : 'insertParagraph');
    else if (field && ['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(k.key)) {
      const v = n.value, at = n.selectionDirection === 'backward' ? n.selectionStart : n.selectionEnd;
      let to = at;
      if (k.key === 'ArrowLeft') to = Math.max(0, at - 1);
      else if (k.key === 'ArrowRight') to = Math.min(v.length, at + 1);
      else if (k.key === 'Home') to = v.lastIndexOf('\n', at - 1) + 1;
      else { const e = v.indexOf('\n', at); to = e < 0 ? v.length : e; }
      if (k.shiftKey) n.setSelectionRange(Math.min(n.selectionStart, to), Math.max(n.selectionStart, to));
      else n.setSelectionRange(to, to);
      caret(n);
    } else if (n.isContentEditable && ['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(k.key)) {
      const back = k.key === 'ArrowLeft' || k.key === 'Home';
      document.getSelection().modify(k.shiftKey ? 'extend' : 'move', back ? 'backward' : 'forward',
        k.key.startsWith('Arrow') ? 'character' : 'lineboundary');
    }
  };
  const releaseKeys = (answered) => {
    if (!keyWait || answered < keyWait) return;
    keyWait = 0;
    while (heldKeys.length && !keyWait) {
      const [t, n, k] = heldKeys.shift();
      if (n.isConnected && onKey(t, n, k) && t === 'keydown') editKey(n, k);
    }
  };
  for (const t of ['keydown', 'keypress', 'keyup']) {
    document.addEventListener(t, (e) => {
      if (menuEl) return;  // the window's menu has the keys
      if (dockEl && e.target === dockEl) return;  // the browser presses the dock button
      if (keyWait) {
        e.preventDefault();
        heldKeys.push([t, e.target, {key: e.key, keyCode: e.keyCode, charCode: e.charCode, shiftKey: e.shiftKey,
          ctrlKey: e.ctrlKey, altKey: e.altKey}]);
        return;
      }
      if (!onKey(t, e.target, e)) e.preventDefault();
    }, true);
  }
  // Editable content the person changed goes to the engine whole, from its outermost editable
  // element the engine knows; the engine keeps what it allows of it and answers with its nodes' ids.
  const edited = (t) => {
    let host = t && t.nodeType !== 1 ? t.parentNode : t;
    if (!host || !host.isContentEditable) return;
    while (host.parentElement && host.parentElement.isContentEditable) host = host.parentElement;
    if (host.__v) send(['h', host.__v, host.innerHTML, ++edits]);
  };
  document.addEventListener('input', (e) => {
    const id = idOf(e.target);
    if (id && 'value' in e.target) send(['v', id, String(e.target.value), ++edits]);
    else edited(e.target);
    caret(e.target);
  }, true);
  // The selection in editable content (a page's contentEditable part, an editor's document): the
  // element that holds the browser's range, the nearest one the engine knows, goes to the engine,
  // whose ranges hold whole elements. A selection that leaves the editable part says nothing.
  document.addEventListener('selectionchange', () => {
    const s = document.getSelection();
    if (!s || !s.rangeCount) return;
    const r = s.getRangeAt(0);
    let n = r.commonAncestorContainer;
    if (n && n.nodeType !== 1) n = n.parentNode;
    if (!n || !n.isContentEditable) return;
    const id = idOf(n);
    if (id) send(['r', id, r.collapsed ? 1 : 0]);
  });
  document.addEventListener('select', (e) => caret(e.target), true);
  document.addEventListener('mouseup', (e) => caret(e.target), true);
  document.addEventListener('change', (e) => {
    if (e.target.tagName === 'SELECT') send(['v', idOf(e.target), String(e.target.value)]);
  }, true);
  document.addEventListener('submit', (e) => e.preventDefault(), true);
  document.addEventListener('dragstart', (e) => e.preventDefault(), true);
  // UNSELECTABLE as the page means it: no selection starts in such an element (a press there
  // drags, or belongs to a widget); fields and editable content in it keep theirs.
  document.addEventListener('selectstart', (e) => {
    const n = e.target && e.target.nodeType !== 1 ? e.target.parentNode : e.target;
    if (!n || !n.closest || n.isContentEditable || n.tagName === 'INPUT' || n.tagName === 'TEXTAREA') return;
    if (n.closest('[unselectable="on" i]')) e.preventDefault();
  }, true);
  document.addEventListener('focusin', (e) => { lastFocus = e.target; const id = idOf(e.target); if (id) send(['f', id]); }, true);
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
      // What the scroll moved stands elsewhere now: the engine hit-tests against these boxes.
      reportSoon();
    });
  }, true);
  // The browser resizes as it renders a frame: the new boxes go first, so that the page's resize
  // handlers in the engine read them.
  window.addEventListener('resize', () => { restyled = true; report(false); send(['z', innerWidth | 0, innerHeight | 0]); placed(); fitSize(); });
  const connect = () => {
    ws = new WebSocket(cfg.ws);
    ws.onopen = () => { open = true; send(['z', innerWidth | 0, innerHeight | 0]); placedAt = ''; placed(); for (const t of queued) ws.send(t); queued = []; };
    ws.onmessage = onMessage;
    ws.onclose = () => { open = false; window.__vltClosed = true; };
  };
  connect();
})();
)js";

// The main window: back and forward, a strip of tabs that scrolls once the tabs are at their
// narrowest (a few letters of each title and its close button always shown), a new-tab button. Tab elements are kept
// and updated in place, so that the strip keeps its scroll position and the focus across
// updates; the tabs' frames keep their order (a new tab's frame comes last). The window's keys
// work in the tabs' pages too: they are taken before the page's own handlers see them.
constexpr const char* kMain = R"js((function () {
  'use strict';
  const cfg = window.__vlt;
  const strip = document.getElementById('tabs'), frames = document.getElementById('frames');
  const back = document.getElementById('back'), forward = document.getElementById('forward');
  const shown = new Map(), items = new Map();
  let ws, list = [], activeId = 0;
  const tell = (m) => { if (ws && ws.readyState === 1) ws.send(JSON.stringify(m)); };
  const active = () => list.find((t) => t.active);
  const go = (op) => { const t = active(); if (t) tell({op, id: t.id}); };
  const step = (by) => {
    const i = list.findIndex((t) => t.active);
    if (i >= 0 && list.length > 1) tell({op: 'activate', id: list[(i + by + list.length) % list.length].id});
  };
  const focusTab = (by, from) => {
    const tabs = [...strip.children];
    const i = tabs.indexOf(from);
    const to = tabs[Math.max(0, Math.min(tabs.length - 1, i + by))];
    if (to) { to.focus(); to.scrollIntoView({block: 'nearest', inline: 'nearest'}); }
  };
  const item = (t) => {
    let b = items.get(t.id);
    if (b) return b;
    b = document.createElement('div');
    b.className = 'tab';
    b.tabIndex = 0;
    b.setAttribute('role', 'tab');
    b.dataset.tab = t.id;
    const label = document.createElement('span');
    label.className = 'label';
    const x = document.createElement('button');
    x.className = 'close';
    x.tabIndex = -1;
    x.textContent = '\u00d7';
    x.setAttribute('aria-label', 'Close tab');
    x.title = 'Close tab (Ctrl+W)';
    x.onclick = (e) => { e.stopPropagation(); tell({op: 'close', id: t.id}); };
    b.onclick = () => tell({op: 'activate', id: t.id});
    b.onkeydown = (e) => {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); tell({op: 'activate', id: t.id}); }
      else if (e.key === 'Delete') { e.preventDefault(); tell({op: 'close', id: t.id}); }
      else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') { e.preventDefault(); focusTab(e.key === 'ArrowLeft' ? -1 : 1, b); }
      else if (e.key === 'Home' || e.key === 'End') { e.preventDefault(); focusTab(e.key === 'Home' ? -1e9 : 1e9, b); }
    };
    b.append(label, x);
    items.set(t.id, b);
    return b;
  };
  const render = (tabs) => {
    list = tabs;
    const alive = new Set();
    let title = 'Veltrane', now = null, at = strip.firstChild;
    for (const t of tabs) {
      alive.add(t.id);
      const b = item(t);
      if (b !== at) strip.insertBefore(b, at); else at = at.nextSibling;
      b.classList.toggle('active', !!t.active);
      b.setAttribute('aria-selected', t.active ? 'true' : 'false');
      b.title = t.url;
      b.firstChild.textContent = t.title || (t.url === 'about:blank' ? '' : t.url) || 'New tab';
      let f = shown.get(t.id);
      if (!f) {
        f = document.createElement('iframe');
        f.src = '/v/' + t.id + '?t=' + cfg.t;
        f.dataset.tab = t.id;
        f.addEventListener('load', () => { try { hookKeys(f.contentWindow); } catch (e) {} });
        frames.append(f);
        shown.set(t.id, f);
      }
      f.className = t.active ? 'active' : '';
      if (t.active) { now = t; title = (t.title || t.url) + ' - Veltrane'; }
    }
    for (const [id, b] of items) if (!alive.has(id)) {
      const focused = b.contains(document.activeElement);
      b.remove();
      items.delete(id);
      if (focused && now) items.get(now.id).focus();
    }
    for (const [id, f] of shown) if (!alive.has(id)) { f.remove(); shown.delete(id); }
    back.disabled = !(now && now.back);
    forward.disabled = !(now && now.forward);
    if (now && now.id !== activeId) {
      items.get(now.id).scrollIntoView({block: 'nearest', inline: 'nearest'});
      // The focus its page gave while hidden is taken now, unless the person is moving about the strip.
      if (!strip.contains(document.activeElement)) {
        try { const w = shown.get(now.id).contentWindow; if (w.__vltShown) w.__vltShown(); } catch (e) { /* not loaded yet */ }
      }
    }
    activeId = now ? now.id : 0;
    document.title = title;
  };
  // The window's own keys, in the strip and in every tab's page.
  const onKey = (e) => {
    const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    let act = null;
    if (e.ctrlKey && !e.altKey && k === 't') act = () => tell({op: 'new'});
    else if (e.ctrlKey && !e.altKey && (k === 'w' || k === 'F4')) act = () => go('close');
    else if (e.ctrlKey && (k === 'PageDown' || (k === 'Tab' && !e.shiftKey))) act = () => step(1);
    else if (e.ctrlKey && (k === 'PageUp' || (k === 'Tab' && e.shiftKey))) act = () => step(-1);
    else if (e.altKey && !e.ctrlKey && k === 'ArrowLeft') act = () => go('back');
    else if (e.altKey && !e.ctrlKey && k === 'ArrowRight') act = () => go('forward');
    if (!act) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    act();
  };
  const hookKeys = (w) => { if (w && !w.__vltKeys) { w.__vltKeys = true; w.addEventListener('keydown', onKey, true); } };
  hookKeys(window);
  // Frames inside a tab's page hook themselves: the focus may be in any of them.
  window.__vltHookKeys = hookKeys;
  back.onclick = () => go('back');
  forward.onclick = () => go('forward');
  document.getElementById('new').onclick = () => tell({op: 'new'});
  // A wheel turned over the strip scrolls it sideways.
  strip.addEventListener('wheel', (e) => {
    if (e.deltaY && !e.deltaX) { strip.scrollLeft += e.deltaY; e.preventDefault(); }
  }, {passive: false});
  ws = new WebSocket(cfg.ws);
  // The toolbar area: a document of its own under the strip, as tall as the tabs' pages so that
  // its menus open over them. Only its bar shows and takes the mouse until one of its menus is
  // open (anything shown beyond the bar); its document's own background is clear.
  const area = document.getElementById('toolbar');
  let toolbarFrame = null, barWatched = null;
  const fitToolbar = () => {
    try {
      const d = toolbarFrame.contentDocument, w = toolbarFrame.contentWindow;
      const bar = d.getElementById('bar');
      // A bar that wraps onto more lines (its style sheet come, the window narrowed) grows with no
      // change to its document.
      if (bar && bar !== barWatched) {
        barWatched = bar;
        new w.ResizeObserver(fitToolbar).observe(bar);
      }
      const barHeight = bar ? Math.ceil(bar.getBoundingClientRect().bottom) : 30;
      let open = false;
      for (const e of d.body.querySelectorAll('*')) {
        if (bar && (e === bar || bar.contains(e))) continue;
        const r = e.getBoundingClientRect();
        if (r.height > 0 && r.bottom > barHeight && w.getComputedStyle(e).visibility === 'visible') { open = true; break; }
      }
      area.style.height = barHeight + 'px';
      toolbarFrame.style.height = (frames.clientHeight + barHeight) + 'px';
      toolbarFrame.style.clipPath = open ? 'none' : 'inset(0 0 calc(100% - ' + barHeight + 'px) 0)';
      toolbarFrame.classList.toggle('menu', open);
    } catch (e) { /* not loaded yet */ }
  };
  const toolbar = (id) => {
    if (!id || toolbarFrame) return;
    toolbarFrame = document.createElement('iframe');
    toolbarFrame.name = 'vlt-toolbar';
    toolbarFrame.title = 'Toolbar';
    toolbarFrame.src = '/v/' + id + '?t=' + cfg.t;
    toolbarFrame.addEventListener('load', () => {
      try { hookKeys(toolbarFrame.contentWindow); } catch (e) {}
      const d = toolbarFrame.contentDocument;
      new MutationObserver(fitToolbar).observe(d, {subtree: true, childList: true, attributes: true});
      fitToolbar();
    });
    new ResizeObserver(fitToolbar).observe(frames);
    area.classList.add('shown');
    area.append(toolbarFrame);
  };
  ws.onmessage = (e) => { const m = JSON.parse(e.data); if (m.op === 'tabs') { toolbar(m.toolbar); render(m.tabs); } };
  // The program ended: the window closes, or, where the browser keeps it, says so.
  ws.onclose = () => {
    document.body.classList.add('ended');
    frames.textContent = '';
    const note = document.createElement('p');
    note.id = 'ended';
    note.textContent = 'Veltrane has ended. This window can be closed.';
    frames.append(note);
    window.__vltCloseWindow();
  };
})();
)js";

// Closes the window where the browser lets script close it (a window a script opened, or one
// whose history holds this page alone); elsewhere the browser would refuse with a warning. Whether
// it closed is the caller's to show.
constexpr const char* kCloseWindow =
    "window.__vltCloseWindow=()=>{if(window.opener||history.length<=1)window.close();};";

std::string config(const ViewServer::Impl& s, std::uint64_t view, const std::string& nonce) {
  json c{{"t", s.token}, {"v", view},
         {"ws", "ws://127.0.0.1:" + std::to_string(s.port) + "/ws?t=" + s.token + "&v=" + std::to_string(view)}};
  return "<script nonce=\"" + nonce + "\">window.__vlt=" + c.dump() + ";" + kCloseWindow + "</script>";
}

}  // namespace

const char* client_script() { return kClient; }

std::string main_page(const ViewServer::Impl& s, const std::string& nonce) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Veltrane</title>" + std::string(kNoIcon) + "<style>"
         "html,body{margin:0;height:100%;font:13px sans-serif;background:#f3f3f3}"
         "body{display:flex;flex-direction:column}"
         "#bar{display:flex;align-items:flex-end;gap:2px;padding:4px 4px 0;background:#dcdcdc;flex:none}"
         "#bar>button{flex:none;border:0;background:none;font:inherit;font-size:15px;width:28px;height:26px;"
         "border-radius:4px;margin-bottom:1px}"
         "#bar>button:hover:not(:disabled){background:#c8c8c8}#bar>button:disabled{opacity:.35}"
         "#tabs{display:flex;gap:2px;flex:1;min-width:0;overflow-x:auto;overflow-y:hidden;scrollbar-width:thin}"
         // At its narrowest a tab keeps a few letters of its title beside its close button: nine
         // fit a window of 900 px before the strip scrolls.
         ".tab{display:flex;gap:4px;align-items:center;padding:5px 4px 5px 10px;background:#ececec;"
         "border-radius:6px 6px 0 0;cursor:default;flex:0 1 200px;min-width:80px;box-sizing:border-box;"
         "white-space:nowrap;outline-offset:-2px}"
         ".tab.active{background:#fff}"
         ".tab .label{flex:1;min-width:0;overflow:hidden;text-overflow:ellipsis}"
         ".tab .close{flex:none;border:0;background:none;font:inherit;line-height:16px;width:18px;height:18px;"
         "padding:0;border-radius:9px;opacity:.6}.tab .close:hover{opacity:1;background:#d6d6d6}"
         "#toolbar{flex:none;position:relative;height:0;z-index:2}#toolbar.shown{height:30px}"
         "#toolbar iframe{position:absolute;left:0;top:0;right:auto;bottom:auto;width:100%;height:30px;border:0;"
         "visibility:visible;background:transparent;color-scheme:normal}"
         "#frames{flex:1;position:relative;background:#fff}"
         // Tabs not shown keep their size, hidden: their pages' layouts, which the engine measures,
         // stay those of the window, so a tab shown again is drawn as it was.
         "iframe{position:absolute;inset:0;width:100%;height:100%;border:0;visibility:hidden}iframe.active{visibility:visible}"
         "#ended{margin:24px;color:#444}"
         "</style>" +
         config(s, 0, nonce) +
         "</head><body><div id=\"bar\">"
         "<button id=\"back\" title=\"Back (Alt+Left)\" aria-label=\"Back\" disabled>&#x2190;</button>"
         "<button id=\"forward\" title=\"Forward (Alt+Right)\" aria-label=\"Forward\" disabled>&#x2192;</button>"
         "<div id=\"tabs\" role=\"tablist\"></div>"
         "<button id=\"new\" title=\"New tab (Ctrl+T)\" aria-label=\"New tab\">+</button>"
         "</div><div id=\"toolbar\"></div><div id=\"frames\"></div><script nonce=\"" +
         nonce + "\">" + kMain + "</script></body></html>";
}

std::string view_page(const ViewServer::Impl& s, std::uint64_t view, const std::string& nonce) {
  // No doctype: the engine's pages lay out as in quirks mode.
  return "<html><head><meta charset=\"utf-8\">" + std::string(kNoIcon) + config(s, view, nonce) + "<script nonce=\"" + nonce + "\">" + kClient +
         "</script></head><body></body></html>";
}

}  // namespace vlt::shdocvw
