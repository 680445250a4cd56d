// A list of 1,000 items on a page of the main program, shown in Debian's Chromium: it pages
// through its pager, orders by a click on a column header and opens its menu on a row.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const { step, run, home, frameOf, screenshots, menuLayout, assertMenuAt } = require('harness');

const pageUrl = 'file://' + path.join(__dirname, 'pages', 'listview.htm');
const shot = screenshots('listview');

run({ show: pageUrl, programDir: path.join(home, 'install', 'bin') }, async ({ context, page }) => {
  const tab = await frameOf(page, 1);
  const firstTitle = () => tab.evaluate(() => {
    const row = document.querySelector('tr[id="lv:row:0"]') || document.querySelector('tr[id^="lv:row:"]');
    return row ? row.cells[1].textContent.trim() : null;
  });
  const state = () => tab.evaluate(() => document.getElementById('state').textContent);

  await step('the list shows the rows that fit and the page counter', async () => {
    // The rows and the pager's counter arrive in the view's batches: wait until both are shown
    // and agree (the counter counts pages of the rows that fit).
    const counter = () => {
      const rows = document.querySelectorAll('tr[id^="lv:row:"]').length;
      const info = document.getElementById('lv:pager:info');
      return rows > 0 && info && info.textContent === `1/${Math.ceil(1000 / rows)}(1000)`;
    };
    await tab.waitForFunction(counter, null, { timeout: 20000 })
      .catch(async (e) => {
        const seen = await tab.evaluate(() => [document.querySelectorAll('tr[id^="lv:row:"]').length,
          (document.getElementById('lv:pager:info') || {}).textContent]);
        throw new Error(`${e.message}; rows and counter: ${seen}`);
      });
    const rows = await tab.evaluate(() => document.querySelectorAll('tr[id^="lv:row:"]').length);
    assert.ok(rows >= 5 && rows <= 12, `${rows} rows`);
    assert.equal(await firstTitle(), 'Item 000');
  });

  await step('the pager moves to the next page', async () => {
    const rows = await tab.evaluate(() => document.querySelectorAll('tr[id^="lv:row:"]').length);
    await tab.locator('[id="lv:pager"] [title="Next page"]').first().click();
    await tab.waitForFunction(() => document.getElementById('state').textContent.startsWith('page 2'), null, { timeout: 10000 })
      .catch(async (e) => { throw new Error(`${e.message}; the page says: ${await state()}`); });
    assert.equal(await firstTitle(), 'Item ' + String(rows).padStart(3, '0'));
  });

  await step('a click on the title header orders the list, a second click reverses it', async () => {
    const header = tab.locator('.listViewHeader span').filter({ hasText: /^Title$/ }).first();
    await header.click();
    await tab.waitForFunction(() => document.getElementById('state').textContent.includes('ItemTitle'));
    await header.click();
    await tab.waitForFunction(() => document.getElementById('state').textContent.endsWith('ItemTitle desc'));
    const t = await firstTitle();
    assert.ok(t > 'Item 900', `first row ${t}`);
  });

  await step('a right click on a row opens the list menu with the paging commands, one under another at the pointer', async () => {
    const row = await tab.locator('tr[id="lv:row:1"]').evaluate((r) => r.getBoundingClientRect().toJSON());
    await tab.click('tr[id="lv:row:1"]', { button: 'right', position: { x: 150, y: 10 } });
    await tab.waitForFunction(() => [...document.querySelectorAll('[title="First page"]')]
      .some((e) => !e.closest('[id="lv:pager"]') && e.getBoundingClientRect().width > 0));
    await shot(page, 'row-menu');
    assertMenuAt(await menuLayout(tab, 'First page'), row.left + 150, row.top + 10);
  });

  await step('the menu is as wide as its longest entry needs, and stays inside the window', async () => {
    // An entry's text made longer where the browser lays it out (the page has the theme's look):
    // the menu widens for it, up to the window's width.
    const widen = (text) => tab.evaluate((t) => {
      const body = [...document.querySelectorAll('a')].find((a) => !a.closest('[id="lv:pager"]') &&
        a.getBoundingClientRect().width > 0 && a.textContent.trim() === 'Previous page' || a.__long);
      body.__long = true;
      body.firstElementChild.textContent = t;
      const menu = body.closest('table').getBoundingClientRect();
      return { need: body.scrollWidth, has: body.clientWidth, left: menu.left, right: menu.right, window: innerWidth };
    }, text);
    const some = await widen('Previous page of the items listed here, in the order chosen above');
    assert.ok(some.has >= some.need && some.right <= some.window, JSON.stringify(some));
    const very = await widen('A very long entry '.repeat(40));
    // Past the window's width it ends in an ellipsis (where it stands is the popup's own placing).
    assert.ok(very.right - very.left < very.window && very.has < very.need, JSON.stringify(very));
  });

  await step('the menu key on a row opens the same menu under the title of the row', async () => {
    await page.keyboard.press('Escape');
    await tab.waitForFunction(() => ![...document.querySelectorAll('[title="First page"]')]
      .some((e) => !e.closest('[id="lv:pager"]') && e.getBoundingClientRect().width > 0));
    await page.mouse.move(1100, 700);  // away from the list: the key, not the pointer, places it
    const title = tab.locator('tr[id="lv:row:3"] a[tabindex]').first();
    await title.focus();
    const at = await title.evaluate((a) => a.getBoundingClientRect().toJSON());
    await page.keyboard.press('ContextMenu');
    await tab.waitForFunction(() => [...document.querySelectorAll('[title="First page"]')]
      .some((e) => !e.closest('[id="lv:pager"]') && e.getBoundingClientRect().width > 0));
    await shot(page, 'row-menu-key');
    const l = await menuLayout(tab, 'First page');
    assert.ok(l && l.menu.top >= at.top && l.menu.top <= at.bottom + 8, `not under the title ${JSON.stringify(at)}: ${JSON.stringify(l)}`);
    assertMenuAt(l);
    assert.ok(l.menu.left >= at.left - 8 && l.menu.left <= at.right, `not at the title ${JSON.stringify(at)}: ${JSON.stringify(l)}`);
  });
});
