// The one harness of the browser tests: a fresh VELTRANE_HOME, the built system installed into it,
// the main program as a real process, Debian's Chromium through playwright-core, named steps that
// report as "N passed, N failed", and a clean end (every process started here is ended).
'use strict';
const assert = require('assert/strict');
const { chromium } = require('playwright-core');
const { spawn, execFileSync } = require('child_process');
const { EventEmitter } = require('events');
const fs = require('fs');
const os = require('os');
const path = require('path');

const build = process.env.VLT_BUILD_DIR;
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vlt-e2e-'));
// The test's own HOME and XDG folders: nothing is written into the real home.
const env = { ...process.env, VELTRANE_HOME: home, HOME: home, XDG_DATA_HOME: path.join(home, 'xdg-data'),
  XDG_CONFIG_HOME: path.join(home, 'xdg-config'), XDG_CACHE_HOME: path.join(home, 'xdg-cache'),
  XDG_STATE_HOME: path.join(home, 'xdg-state'), XDG_DOCUMENTS_DIR: path.join(home, 'Documents') };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;
const bin = (n) => path.join(build, 'bin', n);
const children = [];
const watchers = [];  // of window logs read for processes the run did not start
const results = [];
let passed = 0;
let failed = 0;
let ending = false;

// The page script errors of the run: what the main program prints for a page ("page error (<url>):
// <message>") and what the browser's pages throw. Each one fails the step it came in, or the run
// when it came after the last step.
const scriptErrors = [];
let scriptErrorsSeen = 0;
const scriptError = (text) => {
  scriptErrors.push(text);
  console.log(`[${new Date().toISOString()}] script error: ${text}`);
};
// Reads a process's error output line by line for the main program's page errors, and for a
// sanitizer's report of a memory fault, which ends the process (a crash then reads as the lost
// frames and windows that follow it, or as a later start that finds no program to hand over to).
function watchErrors(p) {
  if (!p.stderr) return;
  let pending = '';
  p.stderr.on('data', (d) => {
    pending += d;
    for (let nl; (nl = pending.indexOf('\n')) >= 0; pending = pending.slice(nl + 1)) {
      const line = pending.slice(0, nl);
      if (/^page error \(/.test(line)) scriptError(line);
      else if (/: runtime error: |ERROR: AddressSanitizer/.test(line)) scriptError(`${path.basename(p.spawnfile)} failed: ${line}`);
    }
  });
}
// The errors come since the last look, as one text ('' when none).
function newScriptErrors() {
  const fresh = scriptErrors.slice(scriptErrorsSeen);
  scriptErrorsSeen = scriptErrors.length;
  return fresh.length ? `${fresh.length} page script error(s):\n  ${fresh.join('\n  ')}` : '';
}

function report(line) {
  results.push(line);
  console.log(`[${new Date().toISOString()}] ${line}`);
}

// One named step; a failure is reported and counted, and the run goes on.
// Each outcome is also printed at once: a run ended by its time limit still shows how far it got.
async function step(name, f) {
  const t = Date.now();
  newScriptErrors();  // those of an earlier step were told there
  try {
    await f();
    const errors = newScriptErrors();
    if (errors) throw new Error(errors);
    passed++;
    report(`ok   ${name} (${Date.now() - t} ms)`);
  } catch (e) {
    failed++;
    const errors = newScriptErrors();
    report(`FAIL ${name}: ${e.stack || e}${errors ? `\n${errors}` : ''}`);
    process.exitCode = 1;
  }
}

// The libraries a page of the main program needs when the test installs no plug-in: the core
// library (root behaviour, lists), the behaviours and the XML library.
const coreLibraries = ['libVeltraneCore.so', 'libVeltraneBehaviors.so', 'libvltmsxml.so'];

// Registers the given libraries (paths or names under <build>/lib) into the test's home.
function register(libs) {
  const paths = libs.map((l) => (l.includes('/') ? l : path.join(build, 'lib', l)));
  execFileSync(bin('vltregister'), ['--register', ...paths], { env, stdio: 'pipe' });
}

// The whole built system installed into the test's home, as scripts/run does.
function installAll() {
  execFileSync(bin('vltregister'), ['--install', build, home], { env, stdio: 'pipe' });
  execFileSync(path.join(home, 'install', 'bin', 'Veltrane'), ['/RegServer'], { env, stdio: 'pipe' });
}

// A process of the run: ended at the close, and its page errors (when its error output is a pipe)
// fail the run.
function track(p) {
  children.push(p);
  watchErrors(p);
  return p;
}

// The window log of the test's home (VELTRANE_WINDOWS: 'print' in `more`), read as it grows: the
// windows of their own of this home's processes (the agent's too, which has no output of its own)
// are listed in `p.windows` as they come ({ address, rect: [left, top, right, bottom], notice })
// and told by p.emit('window'); a main window is told by p.emit('main', address); pages' errors
// fail the step they come in, but those of the process p.pid, which are read from its error output.
// Returns the log's watcher (null without the log).
function watchWindowLog(p, more) {
  p.windows = [];
  if (more.VELTRANE_WINDOWS !== 'print') return null;
  // Notices (the start-up tip among them) sit on the work area's bottom-right corner.
  const [areaLeft, areaTop, areaWidth, areaHeight] = (more.VELTRANE_WORK_AREA || env.VELTRANE_WORK_AREA || '0,0,1280,1024')
    .split(',').map(Number);
  const log = path.join(home, 'windows.log');
  let logRead = 0;
  const readLog = () => {
    let text = '';
    try { text = fs.readFileSync(log, 'utf8'); } catch (_) { return; }
    const fresh = text.slice(logRead);
    const end = fresh.lastIndexOf('\n') + 1;
    logRead += end;
    for (const entry of fresh.slice(0, end).split('\n')) {
      const m = /^(\d+) (.*)$/.exec(entry);
      if (!m) continue;
      const line = m[2];
      const w = /a window is at (\S+) at (-?\d+),(-?\d+),(-?\d+),(-?\d+)$/.exec(line);
      if (w) {
        const rect = w.slice(2).map(Number);
        p.windows.push({ address: w[1], rect, notice: rect[2] === areaLeft + areaWidth && rect[3] === areaTop + areaHeight });
        p.emit('window');
      }
      // A window the program closed before a test took it is not handed out.
      const closed = /the window at (\S+) is closed$/.exec(line);
      if (closed) {
        const shown = p.windows.filter((x) => x.address === closed[1] && !x.closed).pop();
        if (shown) shown.closed = true;
      }
      const main = /the main window is at (\S+)$/.exec(line);
      if (main) p.emit('main', main[1], Number(m[1]));
      if (/^page error \(/.test(line) && Number(m[1]) !== p.pid) scriptError(line);
    }
  };
  return fs.watch(home, (_, name) => { if (name === 'windows.log') readLog(); });
}

// The main program showing `args` (a URL or a file); resolves `address` once its window is served.
// With `more` in its environment (VELTRANE_WINDOWS: 'print'), the windows of their own that it and
// the agent it starts show are listed in `windows` (watchWindowLog).
function startMain(args, programDir = path.join(build, 'bin'), more = {}) {
  const p = track(spawn(path.join(programDir, 'Veltrane'), [].concat(args), { env: { ...env, ...more }, stdio: ['ignore', 'pipe', 'pipe'] }));
  let err = '';
  p.stderr.on('data', (d) => { err += d; });
  p.errText = () => err;
  p.address = new Promise((resolve, reject) => {
    let out = '';
    p.stdout.on('data', (d) => {
      out += d;
      const m = /main window is at (\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
    p.on('exit', (code) => reject(new Error(`Veltrane ended (${code}) before it showed: ${out}${err}`)));
  });
  // The main program's own page errors are read from its error output.
  const watcher = watchWindowLog(p, more);
  if (watcher) p.on('exit', () => watcher.close());
  // A failing end is told at once: every later step would fail for it.
  p.on('exit', (code, signal) => {
    const asked = code === 0 || ['SIGTERM', 'SIGINT', 'SIGKILL'].includes(signal);
    if (!ending && !asked) console.log(`[${new Date().toISOString()}] the main program ended (${code}, ${signal}):\n${err.slice(-4000)}`);
  });
  return p;
}

// A main program another process of the home starts (the agent, from its tray menu), with
// VELTRANE_WINDOWS: 'print' in that process's environment: `address` resolves with the first main
// window the window log names from now on, `program` is then its process id; `windows` as startMain's.
// Its output goes nowhere the test sees: its page errors are read from the log. Ended at the close.
function mainInLog(more = { VELTRANE_WINDOWS: 'print' }) {
  const p = new EventEmitter();
  p.errText = () => '';
  p.address = new Promise((resolve) => p.once('main', (address, pid) => { p.program = pid; resolve(address); }));
  const watcher = watchWindowLog(p, more);
  if (watcher) watchers.push(watcher);
  return p;
}

// The first window of its own shown by the main program (or the agent it started) that `wanted`
// accepts (by default any but a notice) and no earlier call took, shown in a page of the browser at
// its size, as the desktop would show it.
async function openWindow(context, main, wanted = (w) => !w.notice, ms = 30000) {
  const next = () => main.windows.find((x) => !x.taken && !x.closed && wanted(x));
  if (!next()) {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no such window of its own was shown (${main.windows.length} so far)`)), ms);
      const look = () => {
        if (!next()) return;
        clearTimeout(timer);
        main.off('window', look);
        resolve();
      };
      main.on('window', look);
    });
  }
  const w = next();
  w.taken = true;
  const page = await context.newPage();
  await page.setViewportSize({ width: w.rect[2] - w.rect[0], height: w.rect[3] - w.rect[1] });
  await page.goto(w.address);
  page.desktop = w;
  // The program ended the window: the browser closed it, or (where it keeps a window script did
  // not open) the page says it closed, and it is closed here as the desktop would: a page left
  // open stays in front, and the browser then runs the main page's frames at a crawl.
  page.ended = async (timeout = 20000) => {
    await Promise.race([page.waitForEvent('close', { timeout }),
      page.waitForFunction(() => window.__vltClosed === true, null, { timeout })]);
    if (!page.isClosed()) await page.close();
  };
  return page;
}

// Closes a notice by its Close button, as a person does; a notice left alone gives way by itself
// after a while, so it may have gone meanwhile.
async function dismissNotice(notice) {
  await notice.locator('#close').click({ timeout: 5000 }).catch(() => {});
  await notice.ended();
}

// Sets a page's size and waits until its resize handlers ran (the browser fires resize at its
// next frame, after input already queued): what they tell the program is then told before any
// later key or click.
async function resize(page, size) {
  await page.setViewportSize(size);
  await page.waitForFunction(({ width, height }) => innerWidth === width && innerHeight === height, size);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
}

// A headless Chromium with a profile of its own under the test's home. Headless, playwright has
// it draw no scroll bars; with `scrollbars` it draws them, as a person's browser does.
async function launchBrowser(viewport = { width: 1200, height: 800 }, { scrollbars = false } = {}) {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');  // CI runs as root
  const profile = fs.mkdtempSync(path.join(home, 'chromium-'));
  const context = await chromium.launchPersistentContext(profile, { executablePath: process.env.VLT_CHROMIUM, headless: true, args, env, viewport,
    ignoreDefaultArgs: scrollbars ? ['--hide-scrollbars'] : [] });
  // A script error in any page or frame of the browser fails the step it came in, as the main
  // program's do.
  context.on('weberror', (e) => scriptError(`browser page ${e.page() ? e.page().url() : ''}: ${e.error().stack || e.error()}`));
  return context;
}

// The n-th (1-based) tab frame of the main window's page.
async function frameOf(page, n) {
  await page.waitForFunction((k) => document.querySelectorAll('#frames iframe').length >= k, n);
  const handle = await page.locator('#frames iframe').nth(n - 1).elementHandle();
  return handle.contentFrame();
}
// The frames of the tabs' pages, at any depth: the main window's own page and its toolbar area
// are not pages of a tab.
const TOOLBAR_FRAME = 'vlt-toolbar';
const tabFrames = (page) => page.frames().filter((f) => f !== page.mainFrame() && f.name() !== TOOLBAR_FRAME);
// The toolbar area's frame under the tab strip, once it shows its bar.
async function toolbarFrame(page, ms = 20000) {
  const handle = await page.waitForSelector('#toolbar iframe', { timeout: ms });
  const frame = await handle.contentFrame();
  await frame.waitForSelector('#bar', { timeout: ms });
  return frame;
}

// How the main toolbar lies in the window: the texts of its shown buttons that reach past the
// window's right edge (`out`), the bottom of its bar, the rows its buttons stand on and the height
// of the area the window gives it. Read again until `settled` holds of it (or 10 s passed), once a
// button reads `button`.
async function toolbarLayout(page, button, settled = (l) => !l.out.length && l.area >= l.bar) {
  const bar = await toolbarFrame(page);
  await bar.locator('td[tabindex]', { hasText: new RegExp(`^\\s*${button}\\s*$`) }).first().waitFor({ timeout: 20000 });
  let seen;
  for (const until = Date.now() + 10000; Date.now() < until; await page.waitForTimeout(100)) {
    seen = {
      ...(await bar.$$eval('#bar td[tabindex]', (tds) => {
        const width = document.documentElement.clientWidth;
        const shown = tds.filter((t) => t.getClientRects().length);
        const out = shown.filter((t) => t.getBoundingClientRect().right > width + 0.5);
        return { out: out.map((t) => t.innerText.trim()), bar: Math.ceil(document.getElementById('bar').getBoundingClientRect().bottom),
          // The bar's own tailer (its arrow at the row's end) is no button of a row.
          rows: new Set(shown.filter((t) => !t.classList.contains('toolbarTailer')).map((t) => Math.round(t.getBoundingClientRect().top))).size };
      })),
      area: await page.$eval('#toolbar', (e) => Math.ceil(e.getBoundingClientRect().height)),
    };
    if (settled(seen)) break;
  }
  return seen;
}

// The processes of this user whose environment names the test's home (agents and surrogates that
// activation started), this one excepted.
function leftOver() {
  const mark = Buffer.from(`VELTRANE_HOME=${home}\0`);
  const pids = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d) || Number(d) === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${d}/environ`).includes(mark)) pids.push(Number(d));
    } catch (_) { /* ended, or not ours */ }
  }
  return pids;
}

// Kills what this run started, and every process still running from the test's home (agents and
// surrogates started by activation), then prints the steps and the closing count.
async function finish(context) {
  ending = true;
  const late = newScriptErrors();
  if (late) {
    failed++;
    report(`FAIL no page script error after the last step: ${late}`);
    process.exitCode = 1;
  }
  if (context) await context.close().catch(() => {});
  for (const w of watchers) w.close();
  for (const p of children) if (p.exitCode === null) p.kill('SIGTERM');
  for (const pid of leftOver()) try { process.kill(pid, 'SIGKILL'); } catch (_) { /* gone */ }
  for (const r of results) console.log(r);
  console.log(`${passed} passed, ${failed} failed`);
  if (!process.env.VLT_KEEP_HOME) fs.rmSync(home, { recursive: true, force: true });
}

// One browser test of the main program from its start to its end, the start every test makes:
// - the test's home filled (`install`: the whole built system by default; a list of libraries to
//   register with the main program's class instead; false for neither);
// - `setUp()`: what the home needs before the main program starts;
// - the main program showing `show` (with `programDir` and `more` as startMain takes them), or
//   started by `start()`;
// - the browser at `viewport`, drawing scroll bars with `scrollbars` (handed to
//   `onBrowser(context)`), and the main window shown in a page of it (none with `window: false`);
// - `body(t)` runs the steps, t = { main, address (of its window), context, page }; a test that
//   starts the main program again sets t.main and t.page to the new ones.
// An error out of the start or the body fails the run; a failed run leaves a picture of t.page in
// `shot` (a file) and prints the end of the main program's error output. `end()` ends what the
// test started itself (its servers); then everything is ended and counted (finish).
async function run(options, body) {
  const o = { install: true, window: true, ...options };
  const t = {};
  try {
    if (Array.isArray(o.install)) {
      register(o.install);
      execFileSync(bin('Veltrane'), ['/RegServer'], { env, stdio: 'pipe' });
    } else if (o.install) {
      installAll();
    }
    if (o.setUp) await o.setUp();
    t.main = o.start ? o.start() : startMain(o.show, o.programDir, o.more);
    t.address = await t.main.address;
    t.context = await launchBrowser(o.viewport, { scrollbars: o.scrollbars });
    if (o.onBrowser) o.onBrowser(t.context);
    if (o.window) {
      t.page = await t.context.newPage();
      await t.page.goto(t.address);
    }
    await body(t);
  } catch (e) {
    await step('the run', () => { throw e; });
  } finally {
    if (process.exitCode && o.shot && t.page) await t.page.screenshot({ path: o.shot }).catch(() => {});
    if (process.exitCode && t.main && t.main.errText) console.log(`the main program's errors:\n${t.main.errText().slice(-3000)}`);
    if (o.end) await o.end();
    await finish(t.context);
  }
}

// The pictures of a test's steps: shot(page, name) leaves <build>/screenshots/<prefix>-<name>.png;
// shot.file(name) is that file (for a run's `shot`).
function screenshots(prefix) {
  const folder = path.join(build, 'screenshots');
  fs.mkdirSync(folder, { recursive: true });
  const file = (name) => path.join(folder, `${prefix}-${name}.png`);
  const shot = (page, name) => page.screenshot({ path: file(name) });
  shot.file = file;
  return shot;
}

// Where the open popup menu holding the entry titled `title` and its entries are drawn, in
// `frame`'s coordinates (null while it is closed).
const menuLayout = (frame, title) => frame.evaluate((t) => {
  const entry = [...document.querySelectorAll(`[title="${t}"]`)].find((e) => e.closest('.toolbarContainer_popup'));
  const table = entry && entry.closest('table');
  if (!table || !table.getBoundingClientRect().width) return null;
  const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  const entries = [...table.rows].filter((r) => getComputedStyle(r).display !== 'none').map((r) => {
    const body = r.querySelector('a') || r.cells[0];
    return { ...box(r.cells[0].getBoundingClientRect()), text: r.textContent.trim(), whole: body.scrollWidth <= body.clientWidth };
  });
  return { menu: box(table.getBoundingClientRect()), entries, window: { width: innerWidth, height: innerHeight } };
}, title);

// A menu is one column of whole entries inside the window, narrow beside what it opened on (not
// laid over it as a grid), its top left corner at (x, y) when they are given.
function assertMenuAt(l, x, y) {
  const what = JSON.stringify(l);
  assert.ok(l, 'no menu is shown');
  const { menu, entries } = l;
  assert.ok(entries.length >= 2, what);
  entries.forEach((e, i) => {
    assert.ok(Math.abs(e.left - entries[0].left) <= 1 && Math.abs(e.right - entries[0].right) <= 1, `entry ${i} beside another: ${what}`);
    if (i) assert.ok(e.top >= entries[i - 1].bottom - 1, `entry ${i} not below the one before: ${what}`);
    assert.ok(e.whole && e.left >= menu.left && e.right <= menu.right && e.bottom <= menu.bottom, `entry ${i} cut off: ${what}`);
  });
  assert.ok(menu.left >= 0 && menu.top >= 0 && menu.right <= l.window.width && menu.bottom <= l.window.height, `outside the window: ${what}`);
  assert.ok(menu.right - menu.left < l.window.width / 2, `as wide as the window: ${what}`);
  if (x !== undefined) assert.ok(Math.abs(menu.left - x) <= 8 && Math.abs(menu.top - y) <= 8, `not at ${x},${y}: ${what}`);
}

// A mono 8-bit tone of `seconds` as a WAV file, for the players to play.
function tone(file, seconds) {
  const rate = 8000, n = Math.round(rate * seconds);
  const b = Buffer.alloc(44 + n);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + n, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);  // PCM
  b.writeUInt16LE(1, 22);  // one channel
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate, 28);
  b.writeUInt16LE(1, 32);
  b.writeUInt16LE(8, 34);
  b.write('data', 36);
  b.writeUInt32LE(n, 40);
  for (let i = 0; i < n; i++) b[44 + i] = 128 + Math.round(40 * Math.sin((2 * Math.PI * 440 * i) / rate));
  fs.writeFileSync(file, b);
}

module.exports = { build, home, env, bin, step, register, installAll, startMain, mainInLog, openWindow, dismissNotice, resize, launchBrowser, frameOf, finish, track,
  run, coreLibraries, screenshots, menuLayout, assertMenuAt, leftOver, tabFrames, toolbarFrame, toolbarLayout, TOOLBAR_FRAME, tone };

// ---- the organiser as a person drives it: its tabs, addresses handed to it, the login page, a
// local feed server and subscribing to its feed.

// The main window's tabs: each one's address and whether it is the active one.
const tabs = (page) => page.$$eval('#tabs .tab', (ts) => ts.map((t) => ({ url: t.title, active: t.classList.contains('active') })));

async function waitForActive(page, url, ms = 20000) {
  const until = Date.now() + ms;
  let last;
  while (Date.now() < until) {
    last = (await tabs(page)).find((t) => t.active);
    if (last && last.url.startsWith(url)) return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`the active tab shows ${JSON.stringify(last)}, not ${url}`);
}

// The tab at `index` shown by a click on it: by place, for tabs that show the same address (where
// the active tab's address proves nothing).
async function toTabAt(page, index, ms = 20000) {
  const until = Date.now() + ms;
  for (;;) {
    await page.locator('#tabs .tab').nth(index).click();
    for (const retry = Date.now() + 3000; Date.now() < Math.min(retry, until); await page.waitForTimeout(100))
      if ((await tabs(page))[index]?.active) return;
    if (Date.now() >= until) throw new Error(`the tab at ${index} is not shown: ${JSON.stringify(await tabs(page))}`);
  }
}

// Back to the tab of `url` by a click on it; a click the strip lost while it was redrawn is made again.
async function toTab(page, url) {
  for (let attempt = 1; ; attempt++) {
    await page.click(`#tabs .tab[title^="${url}"]`);
    if (await waitForActive(page, url, attempt < 3 ? 3000 : 20000).then(() => true, () => false)) return;
    if (attempt >= 3) await waitForActive(page, url, 1);
  }
}

// A second start hands its address to the running main program, as a link on the desktop does.
// One that has not ended in `ms` is ended and fails the step (with no main program running it
// would become one, and the test would wait for it forever).
function handOver(url, ms = 60000) {
  return new Promise((resolve, reject) => {
    const p = track(spawn(bin('Veltrane'), [url], { env, stdio: ['ignore', 'ignore', 'pipe'] }));
    let err = '';
    p.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => { p.kill('SIGKILL'); reject(new Error(`the second start had not ended after ${ms} ms`)); }, ms);
    p.on('exit', (code) => {
      clearTimeout(timer);
      if (code === 0) resolve(); else reject(new Error(`the second start with ${url} ended with ${code}: ${err}`));
    });
  });
}

// The active tab's frame, once it holds `selector` (the active frame element itself: the frames
// of closed tabs leave the page's list of frames out of step with the tabs). The active frame is
// looked up afresh each time: the tab that was active when the wait began may have given way.
async function activeFrame(page, selector, ms = 20000) {
  const until = Date.now() + ms;
  let frame = null;
  for (;;) {
    const handle = await page.$('#frames iframe.active').catch(() => null);
    frame = handle && (await handle.contentFrame().catch(() => null));
    if (frame && (await frame.$(selector).catch(() => null))) return frame;
    if (Date.now() >= until) break;
    await page.waitForTimeout(100);
  }
  const shows = frame ? await frame.innerText('body').catch((e) => `(${e.message})`) : '(no active frame)';
  throw new Error(`the active tab shows no ${selector} after ${ms} ms: the tabs ${JSON.stringify(await tabs(page))}, ` +
    `the active frame ${frame && frame.url()} shows "${String(shows).slice(0, 300)}"`);
}

// The browser's frame (at any depth) that shows `selector`.
async function frameShowing(page, selector, ms = 20000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    for (const f of [page.mainFrame(), ...tabFrames(page)]) if (await f.$(selector).catch(() => null)) return f;
    await page.waitForTimeout(100);
  }
  throw new Error(`no frame shows ${selector}: the tabs ${JSON.stringify(await tabs(page))}, the frames ${JSON.stringify(await framesShown(page))}`);
}
// What each frame of the window's tabs shows, for a failure to tell: its view (the address
// without its secret), the frame it lies in, its title, and whether its view's link has closed.
const viewOf = (url) => url.replace(/[?#].*$/, '').replace(/^https?:\/\/[^/]+/, '');
function framesShown(page) {
  return Promise.all(tabFrames(page).map(async (f) => ({
    view: viewOf(f.url()), in: f.parentFrame() ? viewOf(f.parentFrame().url()) : '',
    ...(await f.evaluate(() => ({ title: document.title, closed: !!window.__vltClosed })).catch((e) => ({ error: String(e).slice(0, 80) }))),
  })));
}

// Marks every frame shown now: freshFrameShowing then finds only a page shown after it.
const markFrames = (page) => Promise.all(page.frames().map((f) => f.evaluate(() => { window.shownBefore = true; }).catch(() => {})));
// The frame (at any depth) of a page shown since markFrames whose document has the CSS `selector`.
async function freshFrameShowing(page, selector, ms = 20000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    for (const f of tabFrames(page)) {
      if (await f.evaluate((s) => !window.shownBefore && !!document.querySelector(s), selector).catch(() => false)) return f;
    }
    await page.waitForTimeout(100);
  }
  throw new Error(`no new frame shows ${selector}`);
}

// Waits until the frame's text holds `text`; the error says what it showed instead (and `more()`).
function shows(frame, text, ms = 20000, more = () => '') {
  return frame.waitForFunction((t) => !!document.body && document.body.innerText.includes(t), text, { timeout: ms })
    .catch(async (e) => {
      throw new Error(`the page shows "${await frame.innerText('body')}", not ${text}${more()}: ${e.message}`);
    });
}

// The text of the page's message line (#message) once it holds `text` (a page still loading may
// not hold the line yet); the error says what it read.
async function message(frame, text, ms = 30000) {
  await frame.waitForFunction((t) => {
    const m = document.getElementById('message');
    return !!m && m.textContent.includes(t);
  }, text, { timeout: ms })
    .catch(async (e) => { throw new Error(`the message reads "${await frame.textContent('#message')}": ${e}`); });
  return frame.textContent('#message');
}

// An entry of the start menu's list `list` ("Go to", "New") in the start page's frame, chosen as a
// person does: the menu opened, the list opened as the pointer rests on it (or on a click).
async function fromStartMenu(frame, list, name) {
  const opener = frame.locator(`text="${list}" >> visible=true`);
  for (let i = 0; i < 3 && !(await opener.count()); ++i) {
    await frame.locator('[title="The organiser\'s menu"]').click();
    await opener.first().waitFor({ timeout: 2000 }).catch(() => {});
  }
  // An entry of the menus (a tab of the organiser may bear the same label).
  const entry = frame.locator(`td[class*="_popup"] >> text="${name}" >> visible=true`);
  await opener.first().hover();
  await entry.last().waitFor({ timeout: 2000 }).catch(() => opener.first().click());
  await entry.last().click();
}
// The sidebar of the start page's frame switched to `band` ("Feeds", "Catalogs") from "Go to",
// once it shows it. A band is built before it is shown, and meanwhile the sidebar still shows the
// band before it, whose tree may hold the same items under another menu: the start menu's button
// names the band shown.
async function goToBand(frame, band, ms = 30000) {
  await fromStartMenu(frame, 'Go to', band);
  await frame.waitForFunction((b) => [...document.querySelectorAll('[title="The organiser\'s menu"]')]
    .some((e) => e.innerText.trim() === b), band, { timeout: ms })
    .catch(async (e) => {
      const shown = await frame.locator('[title="The organiser\'s menu"]').first().innerText().catch(() => '');
      throw new Error(`the sidebar shows the band "${shown.trim()}", not ${band}: ${e.message}`);
    });
}

// A data file made at the login page (the active tab) by keyboard, landing on the start page.
async function createDataFile(page, name, password = 'pw') {
  const frame = await activeFrame(page, '#createForm');
  await frame.waitForFunction(() => document.getElementById('newFolder').value !== '', null, { timeout: 20000 });
  await frame.click('#newName');
  await page.keyboard.press('Control+A');  // the suggested name
  await page.keyboard.type(name);
  await page.keyboard.press('Tab');  // the folder, filled in
  await page.keyboard.press('Tab');
  await page.keyboard.type(password);
  await page.keyboard.press('Tab');
  await page.keyboard.type(password);
  await page.keyboard.press('Enter');
  await waitForActive(page, 'vlt://{general}/start.htm', 30000);
  return path.join(home, 'Documents', 'Veltrane', `${name}.vlt`);
}

// The environment of a run that reads feeds from this machine: no keyring (the test's password
// reaches none of the machine's), local addresses allowed, and a processor statistics file that
// never moves, so that the machine's own load never holds the downloads back.
function feedEnvironment() {
  env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(home, 'no-session-bus')}`;
  env.VELTRANE_FEED_LOCAL = '1';
  env.VELTRANE_PROC_STAT = path.join(home, 'stat');
  fs.writeFileSync(env.VELTRANE_PROC_STAT, 'cpu  100 0 0 100 0 0 0 0\n');
}

// A local RSS server: `articles` (titles) can change between requests; `requests` counts the
// feed's. Each article links to a page of the server's own (/story<n>), whose requests
// `stories` lists. `comments[n]`, when set, lists the readers' comments of story n ({ id,
// author, content }), served as one JSON page at /story<n>/comments/1 (`commentRequests` lists
// the requests for them).
function feedServer(title = 'Local News', articles = []) {
  const http = require('http');
  const s = { articles, requests: 0, stories: [], comments: {}, commentRequests: [] };
  s.rss = () => {
    const site = `http://127.0.0.1:${s.server.address().port}`;
    let x = `<?xml version="1.0"?><rss version="2.0"><channel><title>${title}</title><link>${site}/</link>`;
    s.articles.forEach((a, i) => {
      const hour = String(i % 24).padStart(2, '0');
      x += `<item><title>${a}</title><link>${site}/story${i}</link><guid>story${i}</guid>` +
        `<pubDate>Sun, 27 Dec 2026 ${hour}:00:00 GMT</pubDate><description>Text of ${a}</description></item>`;
    });
    return x + '</channel></rss>';
  };
  s.server = http.createServer((req, res) => {
    const comments = /^\/story(\d+)\/comments\/(\d+)$/.exec(req.url);
    if (comments) {
      s.commentRequests.push(req.url);
      const list = s.comments[comments[1]] || [];
      const page = Number(comments[2]) === 1 ? list : [];
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ comments: page, totalcount: list.length, pagecount: 1, pagesize: Math.max(list.length, 1) }));
      return;
    }
    const story = /^\/story(\d+)$/.exec(req.url);
    if (story) {
      s.stories.push(req.url);
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<html><head><title>${s.articles[story[1]] || 'Gone'}</title></head><body><p>The whole story.</p></body></html>`);
      return;
    }
    s.requests++;
    res.writeHead(200, { 'Content-Type': 'application/rss+xml; charset=utf-8' });
    res.end(s.rss());
  });
  s.listen = () => new Promise((r) => s.server.listen(0, '127.0.0.1', r)).then(() => {
    s.url = `http://127.0.0.1:${s.server.address().port}/news.xml`;
    return s.url;
  });
  s.close = () => s.server.close();
  return s;
}

// Fills the field `field` (a locator) and waits until its page shows the text: Chromium puts text
// filled in at once into the page on a way of its own, which a key pressed next can overtake, and
// the engine would then hear an Enter before the text it submits.
async function fill(field, value, ms = 10000) {
  await field.fill(value);
  const e = await field.elementHandle();
  try {
    await e.ownerFrame().then((f) => f.waitForFunction(([n, v]) => n.value === v, [e, value], { timeout: ms }));
  } finally {
    await e.dispose();
  }
}

// Waits until no window tab shows `url` (the page closed itself); `why` tells what it said if not.
async function closed(page, url, why = async () => '') {
  for (const until = Date.now() + 20000; (await tabs(page)).some((t) => t.url.startsWith(url));) {
    if (Date.now() > until) throw new Error(`${url} stays open (it says "${await why()}"): ${JSON.stringify(await tabs(page))}`);
    await page.waitForTimeout(100);
  }
}

// Subscribes to `url` at the new-feed page handed to the main program, by keyboard: the page
// closes once the feed is subscribed.
async function subscribe(page, url) {
  const address = 'vlt://{feed}/edit.htm';
  await handOver(address);
  await waitForActive(page, address);
  const form = await activeFrame(page, '#url');
  await form.click('#url');
  await page.keyboard.type(url);
  await page.keyboard.press('Enter');
  await closed(page, address, () => form.textContent('#message').catch(() => ''));
}

// Boxes of the window's pages that clip their overflow and yet stand scrolled sideways: nothing
// there gives the person a way back.
async function sideways(page) {
  const found = [];
  for (const f of page.frames()) {
    found.push(...await f.evaluate(() => [...document.querySelectorAll('*')]
      .filter((e) => e.scrollLeft > 0 && ['hidden', 'clip'].includes(getComputedStyle(e).overflowX))
      .map((e) => `${e.tagName}.${e.className} ${e.scrollLeft}px: ${e.innerText.slice(0, 40)}`)).catch(() => []));
  }
  return found;
}

Object.assign(module.exports, { fill, tabs, waitForActive, toTab, toTabAt, handOver, activeFrame, frameShowing, markFrames, freshFrameShowing, shows, message, fromStartMenu, goToBand, createDataFile,
  feedEnvironment, feedServer, subscribe, closed, sideways });
