// A desktop gadget in Chromium: a person opens an installed gadget (VeltraneGadget, as the README
// says), its window shows the web part of the agent's data file, they change the web part's title
// in its properties, which open in the gadget's flyout beside it, close the gadget and open it
// again, and see the title they gave; a gadget of a web part no plug-in declares says so.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const h = require('harness.js');

h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;
const shots = path.join(process.env.VLT_BUILD_DIR, 'screenshots');
const LIST = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D510}';
const folderName = `Veltrane.${LIST}.Gadget`;

// The gadget's folder as the page plug-in's installer writes it from its template.
function installGadget(kind = LIST) {
  const template = path.join(h.home, 'install', 'plugins', 'page', 'sidebar', 'template');
  const folder = path.join(h.home, 'gadgets', `Veltrane.${kind}.Gadget`);
  fs.mkdirSync(folder, { recursive: true });
  const manifest = fs.readFileSync(path.join(template, 'gadget.xml'), 'utf8').replace('src="gadget.htm"', `src="${kind}.htm"`);
  fs.writeFileSync(path.join(folder, 'gadget.xml'), manifest);
  const page = fs.readFileSync(path.join(template, 'gadget.htm'), 'utf8').replace('{0}', 'Start Veltrane').replace('{1}', 'Open a data file');
  fs.writeFileSync(path.join(folder, `${kind}.htm`), page);
  fs.copyFileSync(path.join(template, 'flyout.htm'), path.join(folder, 'flyout.htm'));
}

// VeltraneGadget showing the gadget; resolves its windows as it prints them.
function openGadget(name = folderName) {
  const p = h.track(spawn(path.join(h.home, 'install', 'bin', 'VeltraneGadget'), [name],
    { env: { ...h.env, VELTRANE_WINDOWS: 'print' }, stdio: ['ignore', 'pipe', 'pipe'] }));
  p.windows = [];
  let out = '';
  p.stdout.on('data', (d) => {
    out += d;
    for (const m of out.matchAll(/a window is at (\S+) at (-?\d+),(-?\d+),(-?\d+),(-?\d+)\n/g)) {
      if (p.windows.some((w) => w.address === m[1])) continue;
      p.windows.push({ address: m[1], rect: m.slice(2).map(Number) });
      p.emit('window');
    }
  });
  p.err = '';
  p.stderr.on('data', (d) => { p.err += d; });
  p.ended = new Promise((resolve) => p.on('exit', (code, signal) => resolve({ code, signal })));
  return p;
}

async function showWindow(context, gadget, n, ms = 30000) {
  if (gadget.windows.length < n) {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the gadget showed ${gadget.windows.length} windows, not ${n}`)), ms);
      const look = () => { if (gadget.windows.length >= n) { clearTimeout(timer); gadget.off('window', look); resolve(); } };
      gadget.on('window', look);
    });
  }
  const w = gadget.windows[n - 1];
  const page = await context.newPage();
  page.on('close', () => {});
  await page.setViewportSize({ width: w.rect[2] - w.rect[0], height: w.rect[3] - w.rect[1] });
  await page.goto(w.address);
  page.desktop = w;
  return page;
}

// The frame of the gadget's page that shows `selector`.
async function frameWith(page, selector, ms = 40000) {
  const end = Date.now() + ms;
  for (;;) {
    for (const f of page.frames()) if (await f.$(selector).catch(() => null)) return f;
    if (Date.now() > end) {
      const texts = [];
      for (const f of page.frames()) texts.push(`${f.url()}: ${(await f.evaluate(() => document.body ? document.body.innerHTML : '').catch(() => '?')).slice(0, 400)}`);
      throw new Error(`nothing shows ${selector}: ${texts.join(' | ')}`);
    }
    await page.waitForTimeout(200);
  }
}

(async () => {
  let context, gadget, page;
  try {
    h.installAll();
    installGadget();
    context = await h.launchBrowser();

    await h.step('the installed gadget opens and its window shows the web part', async () => {
      gadget = openGadget();
      page = await showWindow(context, gadget, 1);
      const frame = await frameWith(page, '.webpartBody');
      await frame.waitForSelector('.webpartTitle', { timeout: 20000 });
      await page.screenshot({ path: path.join(shots, 'gadget.png') });
    });

    let guid;
    await h.step('its properties open in its flyout beside it, and a new title is kept', async () => {
      const frame = await frameWith(page, '.webpartCaption');
      await frame.dblclick('.webpartTitle');
      const flyout = await showWindow(context, gadget, 2);
      const [g, f] = [gadget.windows[0].rect, gadget.windows[1].rect];
      assert.ok(f[2] <= g[0], `the flyout ${f} stands left of the gadget ${g}`);
      const props = await frameWith(flyout, '#edit-title');
      await props.click('#edit-title');
      const dialog = await showWindow(context, gadget, 3);
      const edit = await frameWith(dialog, '#text');
      await edit.fill('#text', 'My links');
      await edit.click('#ok');
      // The dialog closed: its opener's page went on and shows the new value.
      await props.waitForFunction(() => (document.getElementById('value-title') || {}).textContent === 'My links', null, { timeout: 20000 });
      await frame.waitForFunction(() => (document.querySelector('.webpartTitle') || {}).textContent === 'My links', null, { timeout: 20000 });
      guid = /guid=(\S+)/.exec(fs.readFileSync(path.join(h.home, 'gadget-settings', folderName), 'utf8'))[1];
    });

    await h.step('a gadget of a web part no plug-in declares says so in its window', async () => {
      await page.close();
      await gadget.ended;
      const gone = '{0A0B0C0D-0000-4000-8000-00000000DEAD}';
      installGadget(gone);
      gadget = openGadget(`Veltrane.${gone}.Gadget`);
      page = await showWindow(context, gadget, 1);
      const frame = await frameWith(page, '#gadgetError');
      assert.match(await frame.textContent('#gadgetError'), /could not be shown/);
      assert.equal(await frame.$('.webpartContainer'), null);
    });

    await h.step('closed and opened again, the gadget shows the title given', async () => {
      await page.close();
      await gadget.ended;
      gadget = openGadget();
      page = await showWindow(context, gadget, 1);
      const frame = await frameWith(page, '.webpartTitle');
      await frame.waitForFunction(() => (document.querySelector('.webpartTitle') || {}).textContent === 'My links', null, { timeout: 20000 });
      // The same placement: the gadget kept its identity in its settings.
      assert.equal(/guid=(\S+)/.exec(fs.readFileSync(path.join(h.home, 'gadget-settings', folderName), 'utf8'))[1], guid);
      await page.screenshot({ path: path.join(shots, 'gadget-reopened.png') });
    });

  } catch (e) {
    await h.step('the run', () => { throw e; });
  } finally {
    if (process.exitCode && gadget) console.log(`the gadget's errors:\n${gadget.err.slice(-3000)}`);
    if (process.exitCode && page) await page.screenshot({ path: path.join(shots, 'gadget-failed.png') }).catch(() => {});
    await h.finish(context);
  }
})();
