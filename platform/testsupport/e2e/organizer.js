// The organiser as the keyboard journeys drive it: the window's tabs, a tab's frame, hand-overs,
// tabbing to a field, and the main program closed and started again as the desktop starts it.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const h = require('harness.js');

const tabs = (page) => page.$$eval('#tabs .tab', (ts) => ts.map((t) => ({
  url: t.title, label: t.textContent.replace(/\u00d7$/, ''), active: t.classList.contains('active') })));
// The active tab shows the address, or the start page shows it in its frame (the tab takes its title).
// stop, when given, is asked on each look: a reason it gives ends the wait at once with it.
async function waitForActive(page, url, title, ms = 20000, stop) {
  const until = Date.now() + ms;
  let last;
  while (Date.now() < until) {
    last = (await tabs(page)).find((t) => t.active);
    if (last && (last.url.startsWith(url) || (title && /^vlt:\/\/\{[^}]+\}\/start\.htm(\?|$)/.test(last.url) && last.label === title)))
      return last;
    const why = stop ? await stop() : '';
    if (why) throw new Error(`the active tab shows ${JSON.stringify(last)}, not ${url}: ${why}`);
    await page.waitForTimeout(100);
  }
  throw new Error(`the active tab shows ${JSON.stringify(last)}, not ${url}`);
}
// The active tab's label comes to be the title (a page's title may follow its load by a moment).
async function waitForTitle(page, title, ms = 20000) {
  await page.waitForFunction((t) => {
    const tab = document.querySelector('#tabs .tab.active');
    return tab && tab.textContent.replace(/\u00d7$/, '') === t;
  }, title, { timeout: ms }).catch(async () => {
    throw new Error(`the tabs read ${JSON.stringify(await tabs(page))}, not the title ${title}`);
  });
}
function run(program, args) {
  return new Promise((resolve, reject) => {
    const p = h.track(spawn(program, args, { env: h.env, stdio: ['ignore', 'ignore', 'pipe'] }));
    let err = '';
    p.stderr.on('data', (d) => { err += d; });
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`${path.basename(program)} ${args} ended with ${code}: ${err}`))));
  });
}
// A second start hands its address to the running main program, as a link on the desktop does.
const handOver = (url) => run(h.bin('Veltrane'), [url]);
// The frame of a tab that shows the element (at any depth: framed pages sit inside the start page).
async function frameWith(page, selector, ms = 20000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    for (const f of h.tabFrames(page)) {
      if (await f.$(selector).catch(() => null)) return f;
    }
    await page.waitForTimeout(100);
  }
  throw new Error(`no tab shows ${selector}: ${JSON.stringify(await tabs(page))}`);
}
// The frame of the active tab, once it shows the element.
async function activeFrame(page, selector, ms = 20000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const n = await page.$$eval('#frames iframe', (fs) => fs.findIndex((f) => f.classList.contains('active')));
    const frame = n >= 0 ? await h.frameOf(page, n + 1) : null;
    if (frame && (await frame.$(selector).catch(() => null))) return frame;
    await page.waitForTimeout(100);
  }
  throw new Error(`the active tab shows no ${selector}: ${JSON.stringify(await tabs(page))}`);
}
// The frame of the active tab (at any depth: pages framed in the start page) that shows the element.
async function pageWith(page, selector, ms = 20000) {
  const inside = (f) => [f, ...f.childFrames().flatMap(inside)];
  for (const until = Date.now() + ms; ;) {
    const handle = await page.$('#frames iframe.active').catch(() => null);
    const top = handle && (await handle.contentFrame().catch(() => null));
    for (const f of top ? inside(top) : []) {
      // Shown: a page of a content tab given way to another stays in its hidden frame.
      const e = await f.$(selector).catch(() => null);
      if (e && (await e.isVisible().catch(() => false))) return f;
    }
    if (Date.now() >= until) throw new Error(`the active tab shows no ${selector}: ${JSON.stringify(await tabs(page))}`);
    await page.waitForTimeout(100);
  }
}
// The element's text comes to hold `text`. A page just loaded or reloaded may not hold the element
// yet: that is waited for too, not taken as the answer.
async function says(frame, id, text, ms = 20000) {
  await frame.waitForFunction(([i, t]) => {
    const e = document.getElementById(i);
    return !!e && (e.textContent || '').includes(t);
  }, [id, text], { timeout: ms })
    .catch(async (e) => { throw new Error(`#${id} reads "${await frame.textContent('#' + id).catch(() => '?')}", not ${text}: ${e.message}`); });
}
const focused = (frame) => frame.evaluate(() => (document.activeElement ? document.activeElement.id : ''));
// The element the keys go to, looked for through the frames of the window, as a number the
// window gives each element it is asked about (0: none).
const focusMark = (page) => page.evaluate(() => {
  let a = document.activeElement;
  try {
    while (a && a.contentDocument && a.contentDocument.activeElement) a = a.contentDocument.activeElement;
  } catch (_) { /* a frame of another origin: its element is the frame */ }
  if (!a) return 0;
  const marks = (window.__vltFocusMarks = window.__vltFocusMarks || new WeakMap());
  if (!marks.has(a)) marks.set(a, (window.__vltFocusCount = (window.__vltFocusCount || 0) + 1));
  return marks.get(a);
}).catch(() => 0);
// Tab, then the wait for the focus to move, as a person looks before pressing again: the engine
// answers each key, late on a busy machine, and keys pressed ahead of the answers run the focus
// past the element looked for between two looks.
async function tabOnce(page) {
  const before = await focusMark(page);
  await page.keyboard.press('Tab');
  for (const until = Date.now() + 2000; Date.now() < until && (await focusMark(page)) === before;) await page.waitForTimeout(20);
}
// Tab until the element has the focus, as a person does: at most `n` presses.
async function tabTo(page, frame, id, n = 12) {
  for (let i = 0; i < n; i++) {
    if ((await focused(frame)) === id) return;
    await tabOnce(page);
  }
  assert.equal(await focused(frame), id, `Tab never reached #${id}`);
}

// The processes of this home whose program's path ends so ("/Veltrane": the main program).
function programs(name) {
  const pids = [];
  for (const pid of h.leftOver()) {
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0].endsWith(name)) pids.push(pid);
    } catch (_) { /* ended */ }
  }
  return pids;
}
// VeltraneStart /organize, as the desktop's entry and scripts/run start the organiser.
function startOrganizer() {
  const p = h.track(spawn(path.join(h.home, 'install', 'bin', 'VeltraneStart'), ['/organize'],
    { env: h.env, stdio: ['ignore', 'pipe', 'pipe'] }));
  let out = '';
  let err = '';
  p.stderr.on('data', (d) => { err += d; });
  p.errText = () => err;
  p.address = new Promise((resolve, reject) => {
    // Cleared once shown: a pending timer would hold the test's end back for its whole length.
    const late = setTimeout(() => reject(new Error(`no window was shown: ${out}${err}`)), 60000);
    p.stdout.on('data', (d) => {
      out += d;
      const m = /main window is at (\S+)/.exec(out);
      if (m) {
        clearTimeout(late);
        resolve(m[1]);
      }
    });
  });
  return p;
}
// Closes the main program (and the given programs of the session) as the session's end does, and
// starts the organiser again; answers the new window's page and the new main program.
async function restart(context, page, others) {
  await page.close();
  const ended = (name) => programs(name).length === 0;
  for (const name of ['/Veltrane', ...others]) {
    for (const pid of programs(name)) process.kill(pid, 'SIGTERM');
    const until = Date.now() + 10000;
    while (!ended(name) && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
    assert.ok(ended(name), `${name} ended`);
  }
  const main = startOrganizer();
  const next = await context.newPage();
  await next.goto(await main.address);
  return { page: next, main };
}

// The feed band's import reminder: when the band first shows on a data file it opens the import
// page as a modal dialog of its own tab, and the organiser waits for it. Answered as a
// person does: "Remind me later" unticked (unless `later`), then Escape; the organiser's tab is
// shown again. Waits `ms` for it to come; a reminder that never comes fails.
async function dismissReminder(page, { later = false, ms = 20000 } = {}) {
  const reminder = 'vlt://{feed}/importfeeds.htm';
  // Its tab opens in front; a tab the organiser brought forward after it (a hand-over served
  // late on a busy machine) may stand over it, and a person then clicks the reminder's new tab.
  const had = (await tabs(page)).length;
  for (const until = Date.now() + ms; ;) {
    const now = await tabs(page);
    if (now.some((t) => t.active && t.url.startsWith(reminder))) break;
    const opened = now.findIndex((t, i) => i >= had && t.url.startsWith(reminder));
    if (opened >= 0) {
      await h.toTabAt(page, opened);
      break;
    }
    if (Date.now() >= until) break;
    await page.waitForTimeout(100);
  }
  await waitForActive(page, reminder, undefined, 1000);
  const before = (await tabs(page)).length;
  const dialog = await activeFrame(page, '#remind');
  if (!later) {
    await dialog.click('#remind');
    await dialog.waitForFunction(() => !document.getElementById('remind').checked, null, { timeout: 20000 });
  } else {
    await dialog.focus('#file');
  }
  await page.keyboard.press('Escape');
  await page.waitForFunction((n) => document.querySelectorAll('#tabs .tab').length === n - 1, before, { timeout: 20000 });
}

// Makes a data file at the login page, keys only: from the password of the open form down to the
// new file's form; lands on the start page. Answers the file's path.
async function createDataFile(page, name, password = 'pw') {
  const frame = await frameWith(page, '#createForm', 30000);
  await frame.waitForFunction(() => document.getElementById('newFolder').value !== '', null, { timeout: 20000 });
  await tabTo(page, frame, 'newName');
  await page.keyboard.press('Control+A');  // the suggested name
  await page.keyboard.type(name);
  await page.keyboard.press('Tab');  // the folder, filled in
  const folder = await frame.inputValue('#newFolder');
  await page.keyboard.press('Tab');
  await page.keyboard.type(password);
  await page.keyboard.press('Tab');
  await page.keyboard.type(password);
  await page.keyboard.press('Enter');
  // Making and opening the file, then loading the start page, take long on a busy machine: a
  // person waits for the start page as long as the login page reports no error.
  await waitForActive(page, 'vlt://{general}/start.htm', undefined, 120000, () => frame.evaluate(() => {
    const m = document.getElementById('message');
    return m && /\berror\b/.test(m.className) ? `the login page says "${m.textContent}"` : '';
  }).catch(() => ''));
  return path.join(folder, `${name}.vlt`);
}

// A bookmark added at its page handed to the main program, keys only: the title has the focus,
// Tab to the address, Enter; the page closes once it is added.
async function addBookmark(page, title, url) {
  await handOver('vlt://{bookmark}/add.htm');
  await waitForActive(page, 'vlt://{bookmark}/add.htm');
  const frame = await frameWith(page, '#link');
  await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'title', null, { timeout: 20000 });
  await page.keyboard.type(title);
  await page.keyboard.press('Tab');
  await page.keyboard.type(url);
  await page.keyboard.press('Enter');
  await closed(page, 'vlt://{bookmark}/add.htm', () => frame.textContent('#state').catch(() => ''));
}

// A file from disk added as a stored file of the top catalog at the file page handed to the main
// program, keys only: the path has the focus, Enter; the page says so and stays.
async function addFile(page, file) {
  await handOver('vlt://{file}/add.htm');
  await waitForActive(page, 'vlt://{file}/add.htm', 'Add files');
  const frame = await frameWith(page, '#path', 40000);
  await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'path', null, { timeout: 20000 });
  await page.keyboard.type(file);
  await page.keyboard.press('Enter');
  await says(frame, 'state', 'Added.');
  return frame;
}

const closed = h.closed;

// Flags the item of that title from its row in the list of My Catalogs, as a person flags it, and
// waits until the row shows the flag. Returns the organiser's catalog tree.
async function flagFromList(page, title) {
  const tree = catalogTree(await h.activeFrame(page, '.pageFrameSidebar'));
  await tree.text('My Catalogs').first().click();
  const list = await h.frameShowing(page, 'img[flag]', 30000);
  await list.locator('tr', { hasText: title }).locator('img[flag]').first().click();
  await list.waitForFunction((t) => [...document.querySelectorAll('tr')].some((r) => r.innerText.includes(t) &&
    r.querySelector('img[flag]') && r.querySelector('img[flag]').getAttribute('flag') !== '0'), title, { timeout: 20000 });
  return tree;
}

// An item opened as the organiser opens it: one more tab of `url` than `before`, the active one,
// showing `selector` in a page of its own, not in an organiser.
async function opensInTab(page, url, before, selector) {
  const ofUrl = async () => (await h.tabs(page)).filter((t) => decodeURIComponent(t.url) === url);
  for (const until = Date.now() + 20000; ;) {
    const shown = await ofUrl();
    if (shown.length > before && shown.some((t) => t.active)) break;
    if (Date.now() > until) throw new Error(`${url} did not open in a tab of its own: ${JSON.stringify(await h.tabs(page))}`);
    await page.waitForTimeout(100);
  }
  const frame = await (await page.$('#frames iframe.active')).contentFrame();
  await frame.waitForSelector(selector, { timeout: 20000 });
  assert.equal(await frame.$('.pageFrameSidebar'), null, 'the tab shows an organiser');
}

// The person's answers to the pages' own dialogs (prompt, confirm), in the order asked: a string
// is typed into a prompt, false cancels, anything else accepts. `asked` logs what was asked.
// `off()` stops answering (the browser's default, dismissing, is back); `askedTimes(n)` waits
// until n questions in all have been asked.
function dialogs(page) {
  const d = { answers: [], asked: [] };
  const listen = async (x) => {
    d.asked.push(`${x.type()}: ${x.message()}${x.defaultValue() ? ` [${x.defaultValue()}]` : ''}`);
    const a = d.answers.shift();
    const answered = a === false ? x.dismiss() : x.accept(typeof a === 'string' ? a : undefined);
    // A question a page asks while the browser closes after the last step has no one to answer it.
    await answered.catch((e) => { if (!/has been closed/.test(e.message)) throw e; });
  };
  page.on('dialog', listen);
  d.off = () => page.off('dialog', listen);
  d.askedTimes = async (n, ms = 20000) => {
    for (const until = Date.now() + ms; d.asked.length < n;) {
      if (Date.now() > until) throw new Error(`asked ${JSON.stringify(d.asked)}, not ${n} questions`);
      await page.waitForTimeout(100);
    }
  };
  return d;
}

// Escape on an add page that open() shows (returning its frame): at once over what the page was
// given; over text typed at the end of its field `id` it asks, "no" keeps the page taking the keys
// there, "yes" closes it. gone() waits until the page has closed.
async function escapeAsksOverTyped(page, open, id, gone) {
  const question = 'confirm: Close without adding what you typed?';
  const d = dialogs(page);
  try {
    await open();
    await page.keyboard.press('Escape');
    await gone();
    assert.deepEqual(d.asked, [], 'asked over nothing typed');
    const frame = await open();
    await frame.click(`#${id}`);
    await page.keyboard.press('End');
    const typed = `${await frame.inputValue(`#${id}`)}Typed on`;
    await page.keyboard.type('Typed');
    d.answers.push(false);
    await page.keyboard.press('Escape');
    await d.askedTimes(1);
    await page.keyboard.type(' on');
    await frame.waitForFunction(([i, t]) => document.getElementById(i).value === t, [id, typed], { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the page holds "${await frame.inputValue(`#${id}`).catch(() => '<gone>')}": ${e}`); });
    d.answers.push(true);
    await page.keyboard.press('Escape');
    await gone();
    assert.deepEqual(d.asked, [question, question]);
  } finally {
    d.off();
  }
}

// The catalog tree of a frame: a node by its text, a node under another, a node's menu command.
function catalogTree(frame) {
  const text = (t) => frame.locator('a[_type="text"]', { hasText: new RegExp('^' + t + '(\\(\\d+\\))?$') });
  const under = (parent, child) => text(parent).locator('xpath=ancestor::div[@nowrap][1]')
    .locator('a[_type="text"]', { hasText: new RegExp('^' + child + '$') });
  const command = (t) => frame.locator(`[id] >> text="${t}" >> visible=true`).first();
  const menu = async (node, name) => {
    await text(node).first().click({ button: 'right' });
    await command(name).waitFor({ state: 'visible', timeout: 20000 });
    await command(name).click();
  };
  // Opened by its junction when it is folded.
  const expand = async (node) => {
    const j = text(node).first().locator('xpath=preceding-sibling::img[@_type="junction"]');
    if (await j.count()) await j.click();
  };
  // Waits until the child shows under its parent, opening the parent when it stays folded. The
  // first wait is long enough for a loaded machine: opening is a toggle, and a child that came
  // late under an open parent would be folded away.
  const shownUnder = async (parent, child, ms = 20000) => {
    const node = under(parent, child);
    if (await node.first().waitFor({ state: 'visible', timeout: 8000 }).then(() => true, () => false)) return node;
    await expand(parent);
    await node.first().waitFor({ state: 'visible', timeout: ms }).catch(async (e) => {
      throw new Error(`${e.message}\nthe tree shows: ${(await frame.evaluate(() => document.body.innerText)).slice(0, 1500)}`);
    });
    return node;
  };
  return { frame, text, under, command, menu, expand, shownUnder };
}

// A catalog tree page handed to the main program, once its tab shows the tree afresh.
async function openCatalogTree(page, address, ms = 40000) {
  await h.markFrames(page);
  await handOver(address);
  return catalogTree(await h.freshFrameShowing(page, '#tree a[_type="text"]', ms));
}

// A drag with the mouse as a person makes it, step by step: pressed on `from` (a small first move
// starts the drag), moved over one element after another, given up with Escape (the button still
// held), released.
// A person presses on what lies still under the pointer. A tree still taking late changes (a
// catalog opening, a row that left) moves its rows after they were measured, and a press made then
// lands on the row that moved in, or on none: each element is pressed or moved to once its box has
// stayed where it was, with it under its own middle, for a while; and a press the browser sends to
// another element fails here, saying so, rather than dragging something else.
const kStillMs = 750;
async function dragFrom(page, from) {
  // hit: the element itself must be the one under its middle (a target may lie under the drop's
  // highlight).
  const box = async (l, what, hit) => {
    const until = Date.now() + 20000;
    for (;;) {
      const still = await l.evaluate((el, [ms, hit]) => new Promise((resolve) => {
        let last = '', since = performance.now();
        const step = () => {
          const r = el.getBoundingClientRect();
          const at = el.ownerDocument.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          const under = !hit || (!!at && el.contains(at));
          const now = `${r.left},${r.top},${r.width},${r.height},${under}`;
          if (now !== last || !el.isConnected) { last = now; since = performance.now(); }
          if (performance.now() - since >= ms) resolve(el.isConnected && r.width > 0 && under);
          else if (!el.isConnected) resolve(false);
          else setTimeout(step, 20);
        };
        step();
      }), [kStillMs, hit], { timeout: 20000 }).catch(() => false);
      const r = still && await l.boundingBox({ timeout: 20000 });
      if (r) return r;
      if (Date.now() > until) throw new Error(`the ${what} of the drag does not lie still under the pointer`);
      await page.waitForTimeout(100);
    }
  };
  const mid = (x) => [x.x + x.width / 2, x.y + x.height / 2];
  const a = mid(await box(from, 'source', true));
  await page.mouse.move(...a);
  // Where the browser's press goes, as its own capture sees it.
  await from.evaluate((el) => {
    const d = el.ownerDocument;
    d.__vltPressed = null;
    d.addEventListener('mousedown', (e) => {
      d.__vltPressed = { source: el.contains(e.target), what: `${e.target.tagName} ${(e.target.textContent || '').trim().slice(0, 60)}` };
    }, { capture: true, once: true });
  });
  await page.mouse.down();
  const pressed = await from.evaluate((el) => el.ownerDocument.__vltPressed).catch(() => null);
  if (!pressed || !pressed.source) {
    await page.mouse.up();
    throw new Error(`the drag's press went to ${pressed ? `"${pressed.what}"` : 'nothing of the page'}, not its source: the page moved under the pointer`);
  }
  await page.mouse.move(a[0] + 10, a[1] + 5, { steps: 3 });
  return {
    over: async (to) => page.mouse.move(...mid(await box(to, 'target', false)), { steps: 8 }),
    escape: () => page.keyboard.press('Escape'),
    release: () => page.mouse.up(),
  };
}
// Drags one element onto another with the mouse, as a person does.
async function drag(page, from, to) {
  const d = await dragFrom(page, from);
  await d.over(to);
  await d.release();
}

// The keyboard alone, as a person without a mouse goes: what has the focus in a frame (its text,
// without a tree node's count), Tab or an arrow pressed until the focus is on the named one, and
// a command of the focused element's menu (the menu key, arrows, Enter).
const focusedText = (frame) => frame.evaluate(() => {
  const a = document.activeElement;
  return a && a !== document.body ? a.textContent.trim().replace(/\(\d+\)$/, '') : '';
}).catch(() => '');
// A key pressed, then the wait for the focus to move: the page answers the key in the engine, and
// the browser's focus follows when the answer arrives. A key that opens a menu is waited for as a
// person waits for the menu, long on a busy machine.
async function pressAndWait(page, frame, key, ms = 20000) {
  const before = await focusedText(frame);
  await page.keyboard.press(key);
  const until = Date.now() + ms;
  while (Date.now() < until && (await focusedText(frame)) === before) await page.waitForTimeout(20);
}
// Down first; arrows that reach the end without finding it turn back up, and look again a little
// later, as a person does when a tree is still being redrawn. An arrow's answer comes from the
// engine, late on a busy machine: the end is where an arrow, waited for, moved nothing.
async function keysTo(page, frame, text, key = 'ArrowDown', n = 40) {
  const seen = [];
  const keys = key === 'ArrowDown' ? ['ArrowDown', 'ArrowUp', 'ArrowDown', 'ArrowUp'] : [key];
  for (const k of keys) {
    if (k !== keys[0] && k === 'ArrowDown') await page.waitForTimeout(500);
    for (let i = 0; i < n; i++) {
      const now = await focusedText(frame);
      if (now === text) return;
      seen.push(now);
      if (k.startsWith('Arrow') && i > 1 && seen[seen.length - 1] === seen[seen.length - 2]) break;  // at the end
      await pressAndWait(page, frame, k, k.startsWith('Arrow') ? 2000 : 300);
    }
  }
  const at = await frame.evaluate(() => {
    const a = document.activeElement;
    return a ? `${a.tagName} ${a.getAttribute('_type') || ''} "${a.textContent.slice(0, 40)}", the frame ${document.hasFocus() ? 'focused' : 'not focused'}` : 'nothing';
  }).catch((e) => e.message);
  throw new Error(`${key} never reached "${text}": ${seen.join(' | ')} (the focus at last: ${at})`);
}
// Tab until the focus in `frame` is on an element of the selector (in a table row that shows
// `row`, when given).
async function tabUntil(page, frame, selector, row = null, n = 60, what = selector) {
  for (let i = 0; i < n; i++) {
    if (await frame.evaluate(([s, r]) => {
      const e = document.activeElement;
      const tr = e && e.closest('tr');
      return !!e && e.matches(s) && (!r || (!!tr && tr.innerText.includes(r)));
    }, [selector, row]).catch(() => false)) return;
    await tabOnce(page);
  }
  throw new Error(`Tab never reached ${what}`);
}
// Tab until a node of the tree in `frame` has the focus (the tree's one tab stop).
const tabIntoTree = (page, frame, n = 40) => tabUntil(page, frame, 'a[_type="text"]', null, n, 'the tree');
async function menuCommand(page, frame, command) {
  const before = await focusedText(frame);
  const asker = await frame.evaluate(() => {
    const r = document.activeElement.getBoundingClientRect();
    return { x: r.left, y: r.bottom };
  });
  await page.keyboard.press('Shift+F10');
  await frame.waitForFunction(() => document.activeElement && document.activeElement.tagName === 'TD', null, { timeout: 20000 })
    .catch((e) => { throw new Error(`no menu took the focus from "${before}": ${e.message}`); });
  // The menu opens at what asked for it (as the mouse's opens at the pointer), not in a corner.
  const at = await frame.evaluate(() => {
    const r = document.activeElement.getBoundingClientRect();
    return { x: r.left, y: r.top };
  });
  assert.ok(Math.hypot(at.x - asker.x, at.y - asker.y) < 60,
    `the menu of "${before}" opened at ${JSON.stringify(at)}, away from it at ${JSON.stringify(asker)}`);
  await keysTo(page, frame, command, 'ArrowDown', 20);
  await page.keyboard.press('Enter');
}

// The page plug-in's start page handed to the main program, once its zone shows its regions; a
// page that says why it cannot show itself fails.
async function startPage(page) {
  await handOver('vlt://{page}/default.htm');
  await waitForActive(page, 'vlt://{page}/default.htm', undefined, 40000);
  const view = await activeFrame(page, '#zone', 40000);
  await view.waitForFunction(() => document.querySelector('#zone .frameRegion') || document.getElementById('message').textContent, null,
    { timeout: 40000 });
  assert.equal(await view.textContent('#message'), '');
  return view;
}

// Every web part of the page inside the region it stands in, at 1280x800 and at 900x700: its frame
// no wider than the region's inside, nothing of its caption or body showing past the frame.
// Answers what stood out; with `shots`, a picture of where.
async function partsInsideRegions(page, shots) {
  const out = [], was = page.viewportSize();
  // The window at a size, once the regions have followed it: the last ends at the page's margin,
  // twice alike.
  const sized = async (size) => {
    await h.resize(page, size);
    const view = await activeFrame(page, '#zone');
    await view.waitForFunction(() => {
      const boxes = [...document.querySelectorAll('#zone .frameRegion')].map((r) => r.getBoundingClientRect());
      const right = Math.max(...boxes.map((b) => b.right)), root = document.scrollingElement.clientWidth;
      const now = boxes.map((b) => Math.round(b.left) + ':' + Math.round(b.width)).join();
      const same = window.regionsSeen === now;
      window.regionsSeen = now;
      return same && right <= root && right >= root - 40;
    }, null, { timeout: 20000, polling: 200 });
    return view;
  };
  try {
    for (const [width, height] of [[1280, 800], [900, 700]]) {
      const view = await sized({ width, height });
      const seen = await view.evaluate(() => [...document.querySelectorAll('#zone .webpartContainer')].filter((c) => c.offsetWidth > 0).map((c) => {
        // The region's inside: less its scroll bar, where the browser draws one.
        const r = c.closest('.frameRegion'), outer = r.getBoundingClientRect(), box = c.getBoundingClientRect();
        const region = { left: outer.left + r.clientLeft, right: outer.left + r.clientLeft + r.clientWidth };
        const [caption, body] = c.children, inside = box.left + c.clientLeft + c.clientWidth;
        // What shows of an element: its box cut by every box that clips or scrolls between it and
        // the caption or the body; these two cut only by scrolling (a list cut off is no list).
        const cuts = (p) => getComputedStyle(p).overflowX !== 'visible' &&
          (p !== body && p !== caption || ['auto', 'scroll'].includes(getComputedStyle(p).overflowX));
        const shownRight = (e) => {
          let right = e.getBoundingClientRect().right;
          for (let p = e.parentElement; p && p !== c; p = p.parentElement) if (cuts(p)) right = Math.min(right, p.getBoundingClientRect().right);
          return right;
        };
        const past = [...c.querySelectorAll('*')].filter((e) => e.getClientRects().length && shownRight(e) > inside + 1)
          .map((e) => `${e.tagName}.${e.className} in ${(e.parentElement.closest('[class]') || {}).className}@${Math.round(shownRight(e))}`);
        return { title: c.querySelector('.webpartTitle').textContent, region: [Math.round(region.left), Math.round(region.right)],
          frame: [Math.round(box.left), Math.round(box.right)], past: past.slice(0, 4),
          out: box.left < region.left - 1 || box.right > region.right + 1 || past.length > 0 };
      }));
      out.push(...seen.filter((s) => s.out).map((s) => ({ width, ...s })));
      if (shots && seen.some((s) => s.out)) await page.screenshot({ path: path.join(shots, `regions-${width}-failed.png`) });
    }
  } finally {
    await sized(was);
  }
  return out;
}

// Adds a web part from the dialog, by keyboard: Tab to the add command, Enter, the part's
// button, Enter. Answers the start page's frame.
async function addWebPart(page, catalogId, count) {
  const frame = await activeFrame(page, '#add');
  await tabTo(page, frame, 'add', 40);
  await page.keyboard.press('Enter');
  await waitForActive(page, 'vlt://{page}/selectwebpart.htm');
  const dialog = await activeFrame(page, `button[catalogId="${catalogId}"]`);
  await dialog.focus(`button[catalogId="${catalogId}"]`);
  await page.keyboard.press('Enter');
  await waitForActive(page, 'vlt://{page}/default.htm');
  const view = await activeFrame(page, '#zone');
  await view.waitForFunction((n) => document.querySelectorAll('#zone .webpartContainer').length >= n, count, { timeout: 20000 })
    .catch(async () => {
      throw new Error(`the page shows ${await view.evaluate(() => document.querySelectorAll('#zone .webpartContainer').length)} web parts, not ${count}`);
    });
  return view;
}

module.exports = { pageWith, startPage, addWebPart, partsInsideRegions, openCatalogTree, addBookmark, addFile, closed, flagFromList, opensInTab, focusedText, pressAndWait, keysTo, tabUntil, tabIntoTree, menuCommand, drag, dragFrom, dialogs, escapeAsksOverTyped, catalogTree, createDataFile, tabs, waitForActive, waitForTitle, run, handOver, frameWith, activeFrame, says, focused, tabTo, programs, startOrganizer, restart, dismissReminder };
