// The item list and its editor as a person uses them: the whole system installed into a fresh
// home, a data file made in the login page, an item made in the general plug-in's edit page,
// then the items of their catalog in its item list page. The person opens an item from the list,
// changes its title in the editor below it, saves, and the list shows the new title. Debian's
// Chromium drives it with the mouse and the keyboard.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const h = require('harness.js');
const shot = h.screenshots('policy-items');

h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;

const login = 'vlt://{system}/login.htm';
const start = 'vlt://{general}/start.htm';
// Feeds of the feed plug-in: an item kind the install ships.
const kind = 'pluginGuid={00000000-0000-0000-0002-000000000006}&entityIndex=0';
const root = '{00000000-0000-0000-0000-000000000000}';
const edit = `vlt://{general}/edit.htm?${kind}&catalogId=${root}`;
const list = `vlt://{general}/itemlist.htm?${kind}&catalogId=${root}`;

const { waitForActive, handOver, frameWith, createDataFile } = require('organizer.js');
const log = (m) => console.log(`[${new Date().toISOString()}] ${m}`);
// The titles the list shows, in its order.
const titles = (frame) => frame.$$eval('#items .listViewRow, #items .listViewAlternatingRow',
  (rs) => rs.map((r) => r.textContent.trim()).filter((t) => t));
async function waitForTitles(frame, want) {
  const until = Date.now() + 20000;
  let got;
  while (Date.now() < until) {
    got = await titles(frame);
    if (JSON.stringify(got.map((t) => t.replace(/\s+\d+$/, ''))) === JSON.stringify(want)) return;
    await frame.waitForTimeout(100);
  }
  throw new Error(`the list shows ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);
}

h.run({ show: login }, async ({ page }) => {
  log('start');
  await h.step('a data file is made in the login page', async () => {
    await createDataFile(page, 'Items', 's3cret');
  });

  log('made the file');
  await h.step('an item is made in the edit page', async () => {
    for (const title of ['Alpha']) {
      // An address of its own for each, so that each opens a tab of its own.
      const url = `${edit}&n=${title}`;
      await handOver(url);
      const frame = await frameWith(page, '#title');
      await frame.waitForSelector('#basic a', { timeout: 20000, state: 'attached' });
      // The editor in a tab of its own takes the keys at once: its first field has them.
      await frame.waitForFunction(() => document.hasFocus() && document.activeElement.id === 'title', null, { timeout: 20000 })
        .catch(async (e) => { throw new Error(`the keys are with "${await frame.evaluate(() => document.activeElement.outerHTML)}": ${e}`); });
      await page.keyboard.type(title);
      await frame.click('#save');
      await frame.waitForFunction(() => document.getElementById('message').textContent !== '', null, { timeout: 20000 })
        .catch(async (e) => { throw new Error(`the edit page shows "${await frame.innerHTML('body')}": ${e}`); });
      log(`${title}: ${await frame.textContent('#message')} ${await frame.inputValue('#title')}`);
      assert.equal(await frame.textContent('#message'), 'Saved.');
    }
  });

  await h.step('an editor that names no kind of item says so, offers no Save, and Escape closes it', async () => {
    const url = `vlt://{general}/edit.htm?catalogId=${root}`;
    await handOver(url);
    // The editor shown inside the organiser of its tab: the frame that tells it cannot open.
    let frame;
    for (const until = Date.now() + 20000; !frame; await page.waitForTimeout(100)) {
      for (const f of page.frames())
        if (await f.evaluate(() => /cannot be opened/.test((document.getElementById('message') || {}).textContent)).catch(() => false)) frame = f;
      if (!frame && Date.now() > until) throw new Error(`no editor tells it cannot open: ${JSON.stringify(await h.tabs(page))}`);
    }
    assert.equal(await frame.textContent('#message'), 'The item cannot be opened: The page names no item and no kind of item to make.');
    assert.equal(await frame.isDisabled('#save'), true);
    assert.equal(await frame.isDisabled('#saveClose'), true);
    await frame.waitForFunction(() => document.hasFocus() && document.activeElement.id === 'title', null, { timeout: 20000 });
    const shown = async () => (await h.tabs(page)).some((t) => decodeURIComponent(t.url).includes(url));
    assert.equal(await shown(), true, 'the editor has a tab');
    await page.keyboard.press('Escape');
    for (const until = Date.now() + 20000; await shown(); await page.waitForTimeout(100))
      if (Date.now() > until) throw new Error(`Escape left the editor open: ${JSON.stringify(await h.tabs(page))}`);
  });

  let frame;
  log('made the item');
  await h.step('the item list of the catalog shows it', async () => {
    // The list's own page: the editor's tab, given way to it, may show a list of its own.
    await h.markFrames(page);
    await handOver(list);
    frame = await h.freshFrameShowing(page, '#items');
    await waitForTitles(frame, ['Alpha']).catch(async (e) => { throw new Error(`${e}: ${await frame.innerHTML('body')}`); });
    // The root catalog has no name in the file; its tab is titled as the tree shows it.
    await page.waitForFunction(() => document.querySelector('#tabs .tab.active').textContent.includes('Feed - My Catalogs'),
      null, { timeout: 20000 }).catch(async (e) => { throw new Error(`${e}: ${await page.textContent('#tabs .tab.active')}`); });
  });

  log('listed');
  await h.step('a right click on the row opens its menu as one column at the pointer', async () => {
    const row = frame.locator('#items .listViewRow, #items .listViewAlternatingRow').first();
    const at = await row.evaluate((r) => r.getBoundingClientRect().toJSON());
    await row.click({ button: 'right', position: { x: 150, y: 8 } });
    await frame.waitForFunction(() => [...document.querySelectorAll('[title="Delete the item"]')]
      .some((e) => e.closest('.toolbarContainer_popup') && e.getBoundingClientRect().width > 0), null, { timeout: 20000 });
    await shot(page, 'row-menu');
    const l = await h.menuLayout(frame, 'Delete the item');
    h.assertMenuAt(l, at.left + 150, at.top + 8);
    assert.ok(l.entries.some((e) => e.text === 'Export'), JSON.stringify(l));
    await page.keyboard.press('Escape');
    await frame.waitForFunction(() => ![...document.querySelectorAll('[title="Delete the item"]')]
      .some((e) => e.closest('.toolbarContainer_popup') && e.getBoundingClientRect().width > 0), null, { timeout: 10000 });
  });

  await h.step('an item opened from the list, retitled and saved, is retitled in the list', async () => {
    await frame.click('#items >> text=Alpha');
    await frame.waitForSelector('#title1', { timeout: 20000 });
    await frame.waitForFunction(() => document.getElementById('title1').value === 'Alpha', null, { timeout: 20000 });
    await frame.fill('#title1', '');
    await frame.click('#title1');
    await page.keyboard.type('Gamma');
    await page.keyboard.press('Tab');
    await frame.click('#save');
    await frame.waitForFunction(() => document.getElementById('message').textContent === 'Saved.', null, { timeout: 20000 });
    // The row follows the change record.
    await waitForTitles(frame, ['Gamma']);
  });
});
