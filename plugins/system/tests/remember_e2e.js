// The remembered password at a restart, as a person meets it: a session bus and a keyring of the
// test's own (gnome-keyring's secret service, unlocked for the test), the whole system installed
// into a fresh home, Debian's Chromium driven with the keyboard. A data file made at the login page
// with "Remember the password" ticked opens again without its password once the main program and
// the agent ended and the organiser was started anew: the password came from the keyring.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { spawn, spawnSync } = require('child_process');
const h = require('harness.js');

const login = 'vlt://{system}/login.htm';
const start = 'vlt://{general}/start.htm';

// The session's bus and keyring: both run with the test's home in their environment, so that the
// harness ends them with the rest.
function startKeyring() {
  h.env.XDG_RUNTIME_DIR = path.join(h.home, 'run');
  fs.mkdirSync(h.env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const bus = spawnSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--nopidfile'], { env: h.env, encoding: 'utf8' });
  assert.equal(bus.status, 0, `the session bus: ${bus.stderr}`);
  h.env.DBUS_SESSION_BUS_ADDRESS = bus.stdout.trim();
  const ring = spawnSync('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--daemonize'],
    { env: h.env, input: 'keyring password', encoding: 'utf8' });
  assert.equal(ring.status, 0, `the keyring: ${ring.stderr}`);
}

const tabs = (page) => page.$$eval('#tabs .tab', (ts) => ts.map((t) => ({
  url: t.title, label: t.textContent.replace(/\u00d7$/, ''), active: t.classList.contains('active') })));
// The active tab shows the address, or the start page shows it in its frame (the tab takes its title).
async function waitForActive(page, url, title, ms = 20000) {
  const until = Date.now() + ms;
  let last;
  while (Date.now() < until) {
    last = (await tabs(page)).find((t) => t.active);
    if (last && (last.url.startsWith(url) || (title && /^vlt:\/\/\{[^}]+\}\/start\.htm(\?|$)/.test(last.url) && last.label === title)))
      return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`the active tab shows ${JSON.stringify(last)}, not ${url}`);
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
    for (const f of page.frames()) {
      if (f === page.mainFrame()) continue;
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
async function says(frame, id, text, ms = 20000) {
  await frame.waitForFunction(([i, t]) => (document.getElementById(i).textContent || '').includes(t), [id, text], { timeout: ms })
    .catch(async (e) => { throw new Error(`#${id} reads "${await frame.textContent('#' + id).catch(() => '?')}", not ${text}: ${e.message}`); });
}
const focused = (frame) => frame.evaluate(() => (document.activeElement ? document.activeElement.id : ''));
// Tab until the element has the focus, as a person does: at most `n` presses.
async function tabTo(page, frame, id, n = 12) {
  for (let i = 0; i < n; i++) {
    if ((await focused(frame)) === id) return;
    await page.keyboard.press('Tab');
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
    p.stdout.on('data', (d) => {
      out += d;
      const m = /main window is at (\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
    setTimeout(() => reject(new Error(`no window was shown: ${out}${err}`)), 60000);
  });
  return p;
}
// Closes the main program (and the given programs of the session) as the session's end does, and
// starts the organiser again; answers the new window's page.
async function restart(context, page, others) {
  await page.close();
  const ended = (name) => programs(name).length === 0;
  for (const name of ['/Veltrane', ...others]) {
    for (const pid of programs(name)) process.kill(pid, 'SIGTERM');
    const until = Date.now() + 10000;
    while (!ended(name) && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
    assert.ok(ended(name), `${name} ended`);
  }
  main = startOrganizer();
  const next = await context.newPage();
  await next.goto(await main.address);
  return next;
}

let main;

(async () => {
  let context;
  try {
    startKeyring();
    h.installAll();
    const made = path.join(h.home, 'Documents', 'Veltrane', 'Kept.vlt');
    main = h.startMain(login);
    context = await h.launchBrowser({ width: 1100, height: 700 });
    let page = await context.newPage();
    await page.goto(await main.address);

    await h.step('a data file made with its password remembered, with the keyboard', async () => {
      const frame = await frameWith(page, '#createForm');
      await frame.waitForFunction(() => document.getElementById('newFolder').value !== '', null, { timeout: 20000 });
      await tabTo(page, frame, 'newName');
      await page.keyboard.press('Control+A');
      await page.keyboard.type('Kept');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await page.keyboard.type('pw');
      await page.keyboard.press('Tab');
      await page.keyboard.type('pw');
      await page.keyboard.press('Tab');
      assert.equal(await focused(frame), 'newRemember');
      await page.keyboard.press('Space');
      await frame.waitForFunction(() => document.getElementById('newRemember').checked, null, { timeout: 10000 });
      await page.keyboard.press('Tab');
      assert.equal(await focused(frame), 'create');
      await page.keyboard.press('Enter');
      // Remembered: the start page comes at once, with no word that it could not be.
      await waitForActive(page, start, undefined, 30000).catch(async (e) => {
        throw new Error(`${e.message}: the page says "${await frame.textContent('#message').catch(() => '?')}"`);
      });
      assert.ok(fs.statSync(made).size > 0, 'the data file exists');
    });

    await h.step('restart: after the main program and the agent ended, the file opens with the password from the keyring', async () => {
      page = await restart(context, page, ['/VeltraneAgent']);
      await waitForActive(page, start, undefined, 30000);
      await activeFrame(page, '.frameSplitterV');
      await handOver(login);
      await says(await activeFrame(page, '#current'), 'current', `Open now: ${made}`);
    });
  } catch (e) {
    await h.step('the run', () => { throw e; });
  } finally {
    if (process.exitCode && main && main.errText) console.log(`the main program's errors:\n${main.errText()}`);
    await h.finish(context);
  }
})();
