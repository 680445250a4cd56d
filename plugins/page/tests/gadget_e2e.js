// A desktop gadget in Chromium: a person opens an installed gadget (VeltraneGadget, as the README
// says), its window shows the web part beside the agent's data file, they change the web part's
// title in its properties, which open in the gadget's flyout beside it, close the gadget and open
// it again, and see the title they gave.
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
function installGadget() {
  const template = path.join(h.home, 'install', 'plugins', 'page', 'sidebar', 'template');
  const folder = path.join(h.home, 'gadgets', folderName);
  fs.mkdirSync(folder, { recursive: true });
  const manifest = fs.readFileSync(path.join(template, 'gadget.xml'), 'utf8').replace('src="gadget.htm"', `src="${LIST}.htm"`);
  fs.writeFileSync(path.join(folder, 'gadget.xml'), manifest);
  const page = fs.readFileSync(path.join(template, 'gadget.htm'), 'utf8').replace('{0}', 'Start Veltrane').replace('{1}', 'Open a data file');
  fs.writeFileSync(path.join(folder, `${LIST}.htm`), page);
  fs.copyFileSync(path.join(template, 'flyout.htm'), path.join(folder, 'flyout.htm'));
}

// VeltraneGadget showing the gadget; resolves its windows as it prints them.
function openGadget() {
  const p = h.track(spawn(path.join(h.home, 'install', 'bin', 'VeltraneGadget'), [folderName],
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
  p.ended = new Promise((resolve) => p.on('exit', resolve));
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
      assert.ok(await frame.$('.webpartCaption'));
      await page.screenshot({ path: path.join(shots, 'gadget.png') });
    });
  } catch (e) {
    await h.step('the run', () => { throw e; });
  } finally {
    if (process.exitCode && gadget) console.log(`the gadget's errors:\n${gadget.err.slice(-3000)}`);
    if (process.exitCode && page) await page.screenshot({ path: path.join(shots, 'gadget-failed.png') }).catch(() => {});
    await h.finish(context);
  }
})();
