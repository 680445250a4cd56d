// A desktop gadget as a person opens one: VeltraneGadget showing the installed gadget of that folder
// name, its windows listed in `windows` as it prints them ({ address, rect }, told by
// emit('window')), its error output in `err`, and `ended` resolving with how it ended; its windows
// shown in the browser, and the frames of their pages.
'use strict';
const path = require('path');
const { spawn } = require('child_process');
const h = require('harness.js');

function openGadget(name, more = {}) {
  const p = h.track(spawn(path.join(h.home, 'install', 'bin', 'VeltraneGadget'), [name],
    { env: { ...h.env, VELTRANE_WINDOWS: 'print', ...more }, stdio: ['ignore', 'pipe', 'pipe'] }));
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

// The gadget's `n`th window as the browser shows it. The gadget's own (the first) and its flyout
// (the second) are windows of their own as a person has them, whose sizes the gadget can change;
// the others are pages of that size.
async function showWindow(context, gadget, n, ms = 30000) {
  if (gadget.windows.length < n) {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the gadget showed ${gadget.windows.length} windows, not ${n}`)), ms);
      const look = () => { if (gadget.windows.length >= n) { clearTimeout(timer); gadget.off('window', look); resolve(); } };
      gadget.on('window', look);
    });
  }
  const w = gadget.windows[n - 1];
  const [width, height] = [w.rect[2] - w.rect[0], w.rect[3] - w.rect[1]];
  let page;
  if (n <= 2) {
    const opener = context.opener || (context.opener = await context.newPage());
    [page] = await Promise.all([context.waitForEvent('page'),
      opener.evaluate(([a, wd, ht]) => { window.open(a, '_blank', `popup,width=${wd},height=${ht}`); }, [w.address, width, height])]);
    await page.waitForLoadState();
  } else {
    page = await context.newPage();
    await page.setViewportSize({ width, height });
    await page.goto(w.address);
  }
  page.on('close', () => {});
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

module.exports = { openGadget, showWindow, frameWith };

