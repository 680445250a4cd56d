// The tray menu opens its pages in the main program: with none running it starts one showing the
// organiser; with one running, an item clicked in the tray's flagged items popup, the start page
// and the organiser open as new tabs of it. The agent runs as `VeltraneStart /tray` starts it, its
// icon registered with a tray host of the test's own.
'use strict';
const assert = require('assert/strict');
const { spawnSync } = require('child_process');
const http = require('http');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');
const t = require('tray.js');
const g = require('gadget.js');

// The custom list's web part, whose gadget the set-up step installs.
const LIST = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D510}';

// The bookmark's site: one page of its own.
const site = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end('<html><head><title>Hill walks</title></head><body><p id="route">Route one: over the ridge.</p></body></html>');
});

(async () => {
  let context;
  try {
    await new Promise((r) => site.listen(0, '127.0.0.1', r));
    const hill = `http://127.0.0.1:${site.address().port}/hill.html`;
    h.installAll();
    const tray = await t.trayHost();
    const more = { VELTRANE_WINDOWS: 'print', VELTRANE_WORK_AREA: '0,0,1280,1000' };
    const launch = (arg) => {
      const r = spawnSync(path.join(h.home, 'install', 'bin', 'VeltraneStart'), [arg], { env: { ...h.env, ...more }, encoding: 'utf8' });
      assert.equal(r.status, 0, `VeltraneStart ${arg}: ${r.stdout}${r.stderr}`);
    };
    // No main program: a desktop gadget is what keeps the agent (its client), as on a desktop where
    // the organiser's window was closed. The set-up step installs it, as after installation.
    launch('/setup_afterinstall');
    const gadget = g.openGadget(`Veltrane.${LIST}.Gadget`, more);
    context = await h.launchBrowser({ width: 1200, height: 800 });
    // Its window shows the web part once the gadget is the agent's client.
    const shown = await h.openWindow(context, gadget, () => true, 30000);
    for (const until = Date.now() + 40000; ;) {
      const frames = await Promise.all(shown.frames().map((f) => f.$('.webpartTitle').catch(() => null)));
      if (frames.some((x) => x)) break;
      if (Date.now() > until) throw new Error(`the gadget shows no web part: ${gadget.err.slice(-2000)}`);
      await shown.waitForTimeout(200);
    }
    // The tray as the session's start brings it up.
    const main = h.mainInLog(more);
    const mains = [];
    main.on('main', (address, pid) => mains.push(pid));
    launch('/tray');
    await tray.item();
    const page = await context.newPage();

    await h.step('With no main program running, the organiser entry starts one that shows the organiser', async () => {
      await tray.click(t.commands.organize);
      const address = await Promise.race([main.address,
        new Promise((_, reject) => setTimeout(() => reject(new Error('no main program was started')), 30000))]);
      await page.goto(address);
      await h.waitForActive(page, 'vlt://{general}/start.htm', 30000);
      assert.deepEqual((await h.tabs(page)).map((x) => x.url), ['vlt://{general}/start.htm'], 'the one tab it was started with');
      // Its content pane is not left empty: the sidebar's tree opens its current list (the
      // recent items, whose column heads show).
      for (const until = Date.now() + 30000; ;) {
        const texts = await Promise.all(page.frames().map((f) => f.innerText('body').catch(() => '')));
        if (texts.some((x) => /\bTitle\b/.test(x) && /\bRating\b/.test(x))) break;
        if (Date.now() > until) throw new Error(`the organiser's content pane stays empty: ${JSON.stringify(texts.map((x) => x.slice(0, 80)))}`);
        await page.waitForTimeout(200);
      }
    });

    // A fresh data file holds no item of the person's own: one, flagged, for the popup to list.
    await o.addBookmark(page, 'Hill walks', hill);
    await h.waitForActive(page, 'vlt://{general}/start.htm', 30000);
    await o.flagFromList(page, 'Hill walks');

    await h.step('An item clicked in the tray\'s flagged items popup opens in a new tab of the main program', async () => {
      const seen = new Set(main.windows.map((w) => w.address));
      await tray.click(t.commands.flagged);
      // The popup's window, not a notice that may come meanwhile: the one whose page lists the items.
      let w = null, content = null;
      while (!content) {
        w = await h.openWindow(context, main, (x) => !seen.has(x.address), 20000);
        for (const until = Date.now() + 10000; !content && Date.now() < until;) {
          for (const f of w.frames().filter((x) => x !== w.mainFrame()))
            if ((await f.innerText('body').catch(() => '')).includes('Flagged items')) content = f;
          if (!content) await w.waitForTimeout(100);
        }
        if (!content) await w.close();
      }
      const item = content.locator('#items button', { hasText: 'Hill walks' });
      await item.waitFor({ timeout: 10000 });
      await item.click();
      await w.ended();
      await o.opensInTab(page, hill, 0, '#route');
    });

    const opensNewTab = async (command, url) => {
      const before = (await h.tabs(page)).length;
      await tray.click(command);
      for (const until = Date.now() + 20000; ;) {
        const now = await h.tabs(page);
        if (now.length === before + 1 && now.some((x) => x.active && x.url.startsWith(url))) return;
        if (Date.now() > until) throw new Error(`no new tab of ${url}: ${JSON.stringify(now)}`);
        await page.waitForTimeout(100);
      }
    };
    await h.step('The start page entry opens the start page in a new tab of the running main program', async () => {
      await opensNewTab(t.commands.startPage, 'vlt://{page}/default.htm');
    });
    await h.step('The organiser entry opens the organiser in a new tab of the running main program', async () => {
      await opensNewTab(t.commands.organize, 'vlt://{general}/start.htm');
      assert.equal(mains.length, 1, 'one main program took every page');
    });

    // Quit with the organiser and the gadget still attached: the question is a window of its own,
    // its answer acted on.
    const running = () => ({ agent: o.programs('/VeltraneAgent').length, main: o.programs('/Veltrane').length,
      gadget: o.programs('/VeltraneGadget').length });
    const askQuit = async () => {
      const seen = new Set(main.windows.map((w) => w.address));
      await tray.click(t.commands.quit);
      const w = await h.openWindow(context, main, (x) => !x.notice && !seen.has(x.address), 20000);
      let q = null;
      for (const until = Date.now() + 20000; !q;) {
        for (const f of w.frames()) if (await f.$('#yes').catch(() => null)) q = f;
        if (!q && Date.now() > until) throw new Error('the window asks nothing');
        if (!q) await w.waitForTimeout(100);
      }
      assert.match(await q.innerText('#text'), /Quit anyway/);
      assert.equal(await q.title(), 'Quit Veltrane');
      return { w, q };
    };
    await h.step('Quit asks in a window of its own whether the open programs end too; No ends nothing', async () => {
      const { w, q } = await askQuit();
      await q.locator('#no').click();
      await w.ended();
      assert.deepEqual(running(), { agent: 1, main: 1, gadget: 1 });
      // The organiser still works, and the tray still answers.
      await opensNewTab(t.commands.startPage, 'vlt://{page}/default.htm');
    });
    await h.step('Asked again, Yes ends the organiser, the gadget and the agent with its icon', async () => {
      const { q } = await askQuit();
      await q.locator('#yes').click();
      for (const until = Date.now() + 30000; ;) {
        const now = running();
        if (!now.agent && !now.main && !now.gadget) break;
        if (Date.now() > until) throw new Error(`still running: ${JSON.stringify(now)}`);
        await new Promise((r) => setTimeout(r, 200));
      }
    });
  } catch (e) {
    await h.step('the run', () => { throw e; });
  } finally {
    await h.finish(context);
    site.close();
  }
})();
