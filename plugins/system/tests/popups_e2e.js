// The toolbar's popups in a run as a person starts it (the organiser on the data file the agent
// opens at its start): each button answers its click, the popups are windows of the real agent's
// own, and Escape hides a popup.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

let main;
(async () => {
  let context;
  try {
    h.installAll();
    main = h.startMain('vlt://{general}/start.htm?mode=organize', path.join(h.build, 'bin'),
      { VELTRANE_WINDOWS: 'print', VELTRANE_WORK_AREA: '0,0,1280,1000' });
    const address = await main.address;
    context = await h.launchBrowser({ width: 1200, height: 800 });
    const page = await context.newPage();
    await page.goto(address);
    await h.waitForActive(page, 'vlt://{general}/start.htm?mode=organize', 30000);
    // A fresh data file holds no item of the person's own (its system feeds are hidden): one to list.
    const added = await o.addBookmark(page, 'Hill walks', 'http://127.0.0.1:9/hill');
    await added.click('#cancel');
    await h.waitForActive(page, 'vlt://{general}/start.htm?mode=organize', 30000);
    const bar = await h.toolbarFrame(page);
    const button = (text) => bar.locator('td[tabindex]', { hasText: new RegExp(`^\\s*${text}\\s*$`) }).first();
    // Clicked as a person does: the first click counts, and nothing lies over the button.
    const press = async (text) => {
      await button(text).waitFor({ timeout: 30000 });
      await button(text).click({ timeout: 5000 });
    };
    const popup = async (text, shows) => {
      await press(text);
      const w = await h.openWindow(context, main, (x) => !x.notice, 20000);
      if (!shows) return w;
      // The popup's page is the frame of its window's view that shows the document.
      const until = Date.now() + 20000;
      for (;;) {
        for (const f of w.frames().filter((x) => x !== w.mainFrame())) {
          if ((await f.innerText('body').catch(() => '')).includes(shows)) {
            w.content = f;
            return w;
          }
        }
        if (Date.now() > until) throw new Error(`the ${text} popup does not show "${shows}"`);
        await w.waitForTimeout(100);
      }
      return w;
    };

    let search, recent;
    await h.step('Recent and Search open their popups in windows of their own', async () => {
      recent = await popup('Recent', 'Recent items');
      search = await popup('Search', 'New filter');
      // At the toolbar's corner point at their own size, not over the whole work area.
      for (const w of [recent, search]) assert.equal(w.desktop.rect[2] - w.desktop.rect[0], 520, JSON.stringify(w.desktop.rect));
      assert.notEqual(search.desktop.address, recent.desktop.address);
    });

    await h.step('Escape hides the search popup, which shows its page again at the next click', async () => {
      await search.content.locator('body').click({ position: { x: 5, y: 5 } });
      await search.keyboard.press('Escape');
      await search.ended();
      const again = await popup('Search', 'New filter');
      assert.equal(again.desktop.address, search.desktop.address, 'a hidden popup keeps its page');
    });

    await h.step('Start page shows the start page in a tab of its own, the organiser keeping its tab', async () => {
      const before = await h.tabs(page);
      await press('Start page');
      await h.waitForActive(page, 'vlt://{page}/default.htm', 20000);
      const after = await h.tabs(page);
      assert.equal(after.length, before.length + 1, JSON.stringify(after));
      assert.ok(after.some((t) => !t.active && t.url.startsWith('vlt://{general}/start.htm?mode=organize')), JSON.stringify(after));
      await page.click('#tabs .tab[title^="vlt://{general}/start.htm?mode=organize"]');
      await h.waitForActive(page, 'vlt://{general}/start.htm?mode=organize', 20000);
    });

    await h.step('Organize opens its menu of the organiser\'s bands', async () => {
      await press('Organize');
      await bar.locator('text=/Catalogs|Feeds/ >> visible=true').first().waitFor({ timeout: 10000 });
    });

    await h.step('The recent items popup lists the items used last; a click opens one and hides it', async () => {
      const item = recent.content.locator('#items button', { hasText: 'Hill walks' });
      await item.waitFor({ timeout: 10000 });
      assert.equal(await recent.content.evaluate(() => document.activeElement && document.activeElement.tagName), 'BUTTON',
        'the first item has the focus');
      await item.click();
      await recent.ended();
      const until = Date.now() + 20000;
      // A bookmark opens its address in a tab of its own.
      const opened = () => page.$$eval('#tabs .tab', (ts) => ts.some((t) => t.classList.contains('active') &&
        decodeURIComponent(t.title) === 'http://127.0.0.1:9/hill'));
      while (!(await opened())) {
        if (Date.now() > until) throw new Error('the item did not open in the organiser');
        await page.waitForTimeout(100);
      }
    });

    await h.step('The flagged items page reads the items that carry a flag', async () => {
      await h.handOver('vlt://{general}/flagpopup.htm');
      const f = await h.frameShowing(page, '#items', 30000);
      await h.shows(f, 'No item carries a flag.');
    });
  } catch (e) {
    await h.step('the run', () => { throw e; });
  } finally {
    if (process.exitCode && main) console.log(`the main program's errors:\n${main.errText().slice(-3000)}`);
    await h.finish(context);
  }
})();
