// Exchange and restart as a person makes them, with the keyboard alone, in Debian's Chromium: the
// whole system installed into a fresh home, the main program as a real process. A data file made
// at the login page gets a bookmark and a stored file; the top catalog is exported into a .vltx
// file from the export page, a second data file is made, and the document that the desktop hands
// to the launcher is imported there; the second file's top catalog, read through the agent, holds
// both. Then the main program is closed and started again: the same data file is open, with the
// sidebar as wide as it was; and after the whole session ended, the same file opens after its
// password.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const h = require('harness.js');

// No keyring for this run: the test's passwords reach no keyring of the machine's.
h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;

const login = 'vlt://{system}/login.htm';
const start = 'vlt://{general}/start.htm';
const top = '{00000000-0000-0000-0000-000000000000}';
const exportPage = `vlt://{general}/export.htm?type=catalog&source=${encodeURIComponent(top)}`;
const shots = path.join(h.build, 'screenshots');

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
const sidebarWidth = (frame) => frame.evaluate(() => document.querySelector('.frameSplitterV').parentElement.offsetWidth);

// Makes a data file at the login page, keys only: from the password of the open form down to the
// new file's form.
async function createDataFile(page, name, password) {
  const frame = await frameWith(page, '#createForm');
  await frame.waitForFunction(() => document.getElementById('newFolder').value !== '', null, { timeout: 20000 });
  await tabTo(page, frame, 'newName');
  await page.keyboard.press('Control+A');  // the suggested name
  await page.keyboard.type(name);
  await page.keyboard.press('Tab');  // the folder, filled in
  await page.keyboard.press('Tab');
  await page.keyboard.type(password);
  await page.keyboard.press('Tab');
  await page.keyboard.type(password);
  await page.keyboard.press('Enter');
  await waitForActive(page, start, undefined, 30000);
}

let main;
(async () => {
  let context;
  try {
    fs.mkdirSync(shots, { recursive: true });
    h.installAll();
    const disk = path.join(h.home, 'disk');
    fs.mkdirSync(disk, { recursive: true });
    const report = path.join(disk, 'Trip plan.txt');
    fs.writeFileSync(report, 'day one: the coast');
    const docs = path.join(h.home, 'Documents', 'Veltrane');
    const first = path.join(docs, 'Home.vlt');
    const second = path.join(docs, 'Office.vlt');
    const exported = path.join(docs, 'Trip.vltx');
    main = h.startMain(login);
    const address = await main.address;
    context = await h.launchBrowser({ width: 1100, height: 700 });
    let page = await context.newPage();
    await page.goto(address);

    await h.step('first start: a data file made at the login page with the keyboard', async () => {
      await createDataFile(page, 'Home', 'pw1');
      assert.ok(fs.statSync(first).size > 0, 'the data file exists');
      const frame = await frameWith(page, '.frameSplitterV');
      // The sidebar's catalog tree.
      await frame.locator('a[_type="text"]', { hasText: /^My Catalogs$/ }).first().waitFor({ timeout: 20000 });
      await page.waitForTimeout(1000);  // the frame's own page drawn too
      await page.screenshot({ path: path.join(shots, 'journey1-start.png') });
    });

    await h.step('a bookmark and a stored file are added with the keyboard', async () => {
      await handOver('vlt://{bookmark}/add.htm');
      await waitForActive(page, 'vlt://{bookmark}/add.htm');
      let frame = await frameWith(page, '#link');
      // The title has the focus when the page opens.
      await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'title', null, { timeout: 20000 });
      await page.keyboard.type('Coast weather');
      await page.keyboard.press('Tab');
      await page.keyboard.type('https://example.org/coast');
      await page.keyboard.press('Enter');
      await says(frame, 'state', 'Added.');

      await handOver('vlt://{file}/add.htm');
      await waitForActive(page, 'vlt://{file}/add.htm', 'Add files');
      frame = await frameWith(page, '#path');
      await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'path', null, { timeout: 20000 });
      await page.keyboard.type(report);
      await page.keyboard.press('Enter');
      await says(frame, 'state', 'Added.');
      await frame.waitForFunction(() => document.querySelectorAll('#items li').length === 2, null, { timeout: 20000 });
      await page.screenshot({ path: path.join(shots, 'journey3-items.png') });
    });

    await h.step('exchange: the top catalog is exported into a .vltx file from the export page', async () => {
      await handOver(exportPage);
      await waitForActive(page, 'vlt://{general}/export.htm', 'Export items');
      const frame = await frameWith(page, '#fileName');
      await says(frame, 'what', 'The catalog holds ');
      const held = /holds (\d+) items/.exec(await frame.textContent('#what'));
      assert.ok(held && Number(held[1]) >= 2, await frame.textContent('#what'));
      await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'fileName', null, { timeout: 20000 });
      await page.keyboard.press('Control+A');
      await page.keyboard.type('Trip');
      await page.keyboard.press('Tab');
      assert.equal(await frame.inputValue('#folder'), docs, 'the folder of the open data file is offered');
      await page.keyboard.press('Enter');
      await says(frame, 'message', `Exported ${held[1]} items to ${exported}.`);
      const xml = fs.readFileSync(exported, 'utf8');
      assert.match(xml, /^(<\?xml[^>]*\?>\s*)?<veltrane>/);
      for (const title of ['Coast weather', 'Trip plan']) assert.ok(xml.includes(title), `${title} is in the document`);
    });

    await h.step('exchange: a second data file is made and the document opened from the desktop is imported', async () => {
      await handOver(login);
      await waitForActive(page, login);
      await createDataFile(page, 'Office', 'pw2');
      assert.ok(fs.statSync(second).size > 0, 'the second data file exists');
      // What a .vltx file opened on the desktop starts.
      await run(path.join(h.home, 'install', 'bin', 'VeltraneStart'), ['/vltx', exported]);
      await waitForActive(page, 'vlt://{general}/import.htm');
      const frame = await frameWith(page, '#start');
      await says(frame, 'state', 'Ready to import.');
      // The import button takes the focus once the document was read.
      await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'start', null, { timeout: 20000 });
      await page.keyboard.press('Enter');
      await says(frame, 'state', 'Imported.', 30000);
    });

    await h.step('exchange: the second data file, read through the agent, holds the exported items', async () => {
      await handOver('vlt://{file}/add.htm?check=office');
      await waitForActive(page, 'vlt://{file}/add.htm?check=office', 'Add files');
      const frame = await activeFrame(page, '#items');
      await frame.waitForFunction(() => document.querySelectorAll('#items li').length >= 2, null, { timeout: 20000 })
        .catch(async (e) => { throw new Error(`the top catalog shows "${await frame.textContent('#items')}": ${e.message}`); });
      const titles = await frame.$$eval('#items li', (ls) => ls.map((l) => l.textContent));
      for (const t of ['Coast weather', 'Trip plan']) assert.ok(titles.includes(t), `${t} is in ${titles.join('|')}`);
    });

    let width;
    await h.step('restart: the main program closed and started again shows the same data file, the sidebar as wide as it was', async () => {
      await handOver(start);
      const frame = await activeFrame(page, '.frameSplitterV');
      // The sidebar made wider with its splitter, so that the restart has a width to keep.
      const s = await frame.locator('.frameSplitterV').first().boundingBox();
      const at = await page.locator('#frames iframe.active').boundingBox();
      await page.mouse.move(s.x + s.width / 2, s.y + 20);
      await page.mouse.down();
      await page.mouse.move(at.x + 260, s.y + 20, { steps: 5 });
      await page.mouse.up();
      await frame.waitForFunction(() => document.querySelector('.frameSplitterV').parentElement.offsetWidth !== 178, null,
        { timeout: 10000 });
      width = await sidebarWidth(frame);
      page = await restart(context, page, []);
      await waitForActive(page, start, undefined, 30000);
      const again = await activeFrame(page, '.frameSplitterV');
      await again.waitForFunction((w) => document.querySelector('.frameSplitterV').parentElement.offsetWidth === w, width,
        { timeout: 10000 }).catch(async (e) => { throw new Error(`the sidebar is ${await sidebarWidth(again)} wide, not ${width}: ${e.message}`); });
      await page.waitForTimeout(1000);
      await page.screenshot({ path: path.join(shots, 'journey5-restart.png') });
      // The login page names the open file: the second one.
      await handOver(login);
      const form = await activeFrame(page, '#current');
      await says(form, 'current', `Open now: ${second}`);
    });

    await h.step('restart: after the session ended too, the same data file opens after its password', async () => {
      page = await restart(context, page, ['/VeltraneAgent']);
      const form = await activeFrame(page, '#openForm', 30000);
      // The last data file is the one asked for; its password has the focus.
      await form.waitForFunction(() => document.activeElement && document.activeElement.id === 'openPassword', null, { timeout: 20000 });
      assert.equal(await form.inputValue('#openFile'), second);
      await page.keyboard.type('pw2');
      await page.keyboard.press('Enter');
      await waitForActive(page, start, undefined, 30000);
      const again = await activeFrame(page, '.frameSplitterV');
      await again.waitForFunction((w) => document.querySelector('.frameSplitterV').parentElement.offsetWidth === w, width,
        { timeout: 10000 }).catch(async (e) => { throw new Error(`the sidebar is ${await sidebarWidth(again)} wide, not ${width}: ${e.message}`); });
      await handOver(login);
      await says(await activeFrame(page, '#current'), 'current', `Open now: ${second}`);
    });
  } catch (e) {
    await h.step('the run', () => { throw e; });
  } finally {
    if (process.exitCode && main && main.errText) console.log(`the main program's errors:\n${main.errText()}`);
    await h.finish(context);
  }
})();
