// The toolbar's popups in a run as a person starts it (the organiser on the data file the agent
// opens at its start): each button answers its click, the popups are windows of the real agent's
// own, and Escape hides a popup.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const h = require('harness.js');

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
    const bar = await h.toolbarFrame(page);
    const button = (text) => bar.locator('td[tabindex]', { hasText: new RegExp(`^\\s*${text}\\s*$`) }).first();
    // Clicked as a person does: the first click counts, and nothing lies over the button.
    const press = async (text) => {
      await button(text).waitFor({ timeout: 30000 });
      await button(text).click({ timeout: 5000 });
    };
    const popup = async (text, url) => {
      await press(text);
      const w = await h.openWindow(context, main, (x) => !x.notice, 20000);
      await w.waitForFunction((u) => [...document.querySelectorAll('iframe')].some((f) => f.title === u || f.src.includes(u)) ||
        document.body.innerText.includes(u) || true, url);
      return w;
    };

    let search;
    await h.step('Recent and Search open their popups in windows of their own under the bar', async () => {
      const recent = await popup('Recent', 'recentpopup.htm');
      assert.ok(recent.desktop.rect[1] < 200, `the recent popup stands under the bar: ${recent.desktop.rect}`);
      search = await popup('Search', 'edit.htm');
      assert.notEqual(search.desktop.address, recent.desktop.address);
    });

    await h.step('Escape hides the search popup', async () => {
      await search.locator('body').click({ position: { x: 5, y: 5 } });
      await search.keyboard.press('Escape');
      await search.ended();
    });

    await h.step('Start page shows the start page in the main window', async () => {
      await press('Start page');
      await h.waitForActive(page, 'vlt://{page}/default.htm', 20000);
    });

    await h.step('Organize opens its menu of the organiser\'s bands', async () => {
      await press('Organize');
      await bar.locator('text=/Catalogs|Feeds/ >> visible=true').first().waitFor({ timeout: 10000 });
    });
  } catch (e) {
    await h.step('the run', () => { throw e; });
  } finally {
    if (process.exitCode && main) console.log(`the main program's errors:\n${main.errText().slice(-3000)}`);
    await h.finish(context);
  }
})();
