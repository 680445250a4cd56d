// The journeys' main steps with the keyboard alone, in Debian's Chromium: no click, no drag.
// A data file is made at the login page; in the sidebar's catalog tree (reached by Tab) catalogs
// are made, renamed and moved from their menus (the menu key, arrows, Enter); a bookmark is moved
// into one catalog and also filed in another through the catalog chooser (Shift+Tab into its tree,
// arrows, Space, OK), then deleted after the question; the data file, read through the agent in a
// fresh catalog tree, is as the keys left it. A feed is subscribed at its page, the feed band
// opened from the organiser's menu (its "Go to" menu by Right), the feed's articles listed from its
// node, one flagged from its flag cell, one ticked and marked read from the list's toolbar, and the
// feed refreshed from its menu, the counts following; an article is added to bookmarks from its
// list's toolbar into a catalog of the bookmarks made by keys; lists of feeds are imported and
// exported at the OPML pages.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

h.feedEnvironment();
const shots = path.join(h.build, 'screenshots');
const feed = h.feedServer('Hill News', ['Summit', 'Valley']);
// Articles are added to bookmarks in the bookmark plug-in's own catalogs.
const bookmarkPlugin = '{00000000-0000-0000-0002-000000000004}';

let feedUrl;
h.run({ setUp: async () => { feedUrl = await feed.listen(); }, show: 'vlt://{system}/login.htm', viewport: { width: 1200, height: 800 },
  shot: path.join(shots, 'journey-keys-failed.png'), end: () => feed.close() }, async ({ page }) => {
  const dialogs = o.dialogs(page);
  // A node shown under its parent: the parent opened by the keys (Right) when it is folded.
  const seeUnder = async (t, parent, child) => {
    const node = t.under(parent, child).first();
    if (await node.waitFor({ state: 'visible', timeout: 3000 }).then(() => true, () => false)) return;
    await o.keysTo(page, t.frame, parent);
    await page.keyboard.press('ArrowRight');
    await node.waitFor({ state: 'visible', timeout: 20000 });
  };

  await h.step('a data file made at the login page', async () => {
    await o.createDataFile(page, 'Keys', 'pw');
  });

  let tree;
  await h.step('the sidebar\'s catalog tree reached by Tab; two catalogs made from its menu', async () => {
    tree = o.catalogTree(await o.frameWith(page, '.pageFrameSidebar'));
    await tree.text('My Catalogs').waitFor({ timeout: 20000 });
    await o.tabIntoTree(page, tree.frame);
    await o.keysTo(page, tree.frame, 'My Catalogs');
    for (const name of ['Beach', 'Mountains']) {
      dialogs.answers.push(name);
      await o.menuCommand(page, tree.frame, 'New catalog');
      await seeUnder(tree, 'My Catalogs', name);
      assert.equal(await o.focusedText(tree.frame), 'My Catalogs', 'the focus came back to the node from its menu');
    }
  });

  // "Most used" has no menu of its own: the menu key opens the window's menu for its link, and
  // Escape gives the focus back to the node.
  await h.step('the menu key on "Most used" opens the window\'s link menu; Escape returns to the node', async () => {
    await o.keysTo(page, tree.frame, 'Most used', 'ArrowUp');
    await page.keyboard.press('Shift+F10');
    const menu = tree.frame.locator('#__vltMenu');
    await menu.waitFor({ timeout: 20000 });
    const items = await menu.locator('[role=menuitem]').allInnerTexts();
    assert.ok(items.includes('Veltrane:Bookmark this link'), `the link's entries: ${items}`);
    await tree.frame.waitForFunction(() => document.activeElement && document.activeElement.getAttribute('role') === 'menuitem', null, { timeout: 20000 });
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached', timeout: 20000 });
    assert.equal(await o.focusedText(tree.frame), 'Most used');
    await o.pressAndWait(page, tree.frame, 'ArrowUp');
    assert.equal(await o.focusedText(tree.frame), 'Recent', 'the arrows walk the tree again');
  });

  await h.step('a catalog renamed from its menu, moved into the other through the chooser', async () => {
    await o.keysTo(page, tree.frame, 'Mountains');
    dialogs.answers.push('Hills');
    await o.menuCommand(page, tree.frame, 'Rename');
    await tree.text('Hills').first().waitFor({ timeout: 20000 });
    assert.match(dialogs.asked.pop(), /^prompt: .*\[Mountains\]$/);
    await o.keysTo(page, tree.frame, 'Hills', 'ArrowUp');
    await o.menuCommand(page, tree.frame, 'Move to');
    await choose(page, ['Beach']);
    await seeUnder(tree, 'Beach', 'Hills');
  });

  await h.step('a bookmark added, moved into one catalog and also filed in another from its menu', async () => {
    // Escape leaves the add page as its Cancel does; Enter adds and closes it.
    await o.handOver('vlt://{bookmark}/add.htm');
    await o.waitForActive(page, 'vlt://{bookmark}/add.htm');
    const add = await o.frameWith(page, '#link');
    await add.waitForFunction(() => document.activeElement && document.activeElement.id === 'title', null, { timeout: 20000 });
    await page.keyboard.press('Escape');
    await o.closed(page, 'vlt://{bookmark}/add.htm');
    await o.addBookmark(page, 'Tide tables', 'https://example.org/tides');
    await o.waitForActive(page, 'vlt://{general}/start.htm');
    await seeUnder(tree, 'My Catalogs', 'Tide tables');
    await o.tabIntoTree(page, tree.frame);
    await o.keysTo(page, tree.frame, 'Tide tables');
    await o.menuCommand(page, tree.frame, 'Move to');
    await choose(page, ['Beach']);
    await seeUnder(tree, 'Beach', 'Tide tables');
    await o.tabIntoTree(page, tree.frame);
    await o.keysTo(page, tree.frame, 'Tide tables');
    await o.menuCommand(page, tree.frame, 'Also file in');
    await choose(page, ['Hills']);
    await seeUnder(tree, 'Hills', 'Tide tables');
    await page.screenshot({ path: path.join(shots, 'journey-keys.png') });
  });

  await h.step('the data file, read through the agent in a catalog tree of its own, is as the keys left it', async () => {
    const address = 'vlt://{general}/catalogtree.htm?entityIndex=-1&useItem=true';
    const fresh = await o.openCatalogTree(page, address);
    await o.tabIntoTree(page, fresh.frame);
    await seeUnder(fresh, 'My Catalogs', 'Beach');
    await seeUnder(fresh, 'Beach', 'Hills');
    await seeUnder(fresh, 'Beach', 'Tide tables');
    await seeUnder(fresh, 'Hills', 'Tide tables');
    const shown = await fresh.frame.evaluate(() => [...document.querySelectorAll('#tree a[_type="text"]')].map((a) => a.textContent));
    assert.ok(!shown.includes('Mountains'), shown.join('|'));
    assert.equal(shown.filter((t) => t === 'Tide tables').length, 2, `moved out of My Catalogs, into Beach and Hills: ${shown.join('|')}`);
    await page.keyboard.press('Control+W');
  });

  await h.step('the bookmark deleted from its menu after the question', async () => {
    await o.waitForActive(page, 'vlt://{general}/start.htm');
    await o.tabIntoTree(page, tree.frame);
    await o.keysTo(page, tree.frame, 'Tide tables');
    dialogs.answers.push(true);
    await o.menuCommand(page, tree.frame, 'Delete');
    await tree.text('Tide tables').first().waitFor({ state: 'detached', timeout: 20000 });
    assert.match(dialogs.asked.pop(), /^confirm: /);
  });
  let bands;
  await h.step('feeds: a feed subscribed at its page; the feed band opened from the organiser\'s menu', async () => {
    await o.handOver('vlt://{feed}/edit.htm');
    await o.waitForActive(page, 'vlt://{feed}/edit.htm');
    const form = await o.activeFrame(page, '#url');
    await o.tabTo(page, form, 'url');
    await page.keyboard.type(feedUrl);
    await page.keyboard.press('Enter');
    // Subscribed, the page closes: the organiser is back.
    await o.closed(page, 'vlt://{feed}/edit.htm', () => form.textContent('#message').catch(() => ''));
    await o.waitForActive(page, 'vlt://{general}/start.htm');
    bands = await o.activeFrame(page, '.frameSplitterV');
    // The menu's button shows the band's name.
    await o.keysTo(page, bands, 'Catalogs', 'Tab', 40);
    await o.pressAndWait(page, bands, 'Enter');
    await o.keysTo(page, bands, 'Go to');
    await o.pressAndWait(page, bands, 'ArrowRight');
    await o.keysTo(page, bands, 'Feeds');
    await page.keyboard.press('Enter');
    // The import reminder, answered by keys: "Remind me later" unticked, then Escape.
    await o.waitForActive(page, 'vlt://{feed}/importfeeds.htm');
    const reminder = await o.activeFrame(page, '#remind');
    await o.tabTo(page, reminder, 'remind');
    await page.keyboard.press('Space');
    await reminder.waitForFunction(() => !document.getElementById('remind').checked, null, { timeout: 20000 });
    await page.keyboard.press('Escape');
    await o.waitForActive(page, 'vlt://{general}/start.htm');
    await h.shows(bands, `Hill News(2)`);
  });

  await h.step('feeds: the articles listed from the feed\'s node; one flagged, one ticked and marked read; the feed refreshed from its menu', async () => {
    await o.tabIntoTree(page, bands);
    await o.keysTo(page, bands, 'Hill News');
    await page.keyboard.press('Enter');
    const list = await h.frameShowing(page, '#list');
    await list.waitForFunction(() => document.body.innerText.includes('Valley'), null, { timeout: 20000 });
    await o.tabUntil(page, list, 'img[flag]', 'Valley', 60, 'the flag of Valley');
    await page.keyboard.press('Enter');
    await list.waitForFunction(() => [...document.querySelectorAll('tr')]
      .some((r) => r.innerText.includes('Valley') && r.querySelector('img[flag]').getAttribute('flag') !== '0'), null, { timeout: 20000 });
    await o.tabUntil(page, list, 'input[type=checkbox]', 'Summit', 60, 'the box of Summit');
    await page.keyboard.press('Space');
    await o.keysTo(page, list, 'Mark as read', 'Shift+Tab', 60);
    await page.keyboard.press('Enter');
    await h.shows(bands, `Hill News(1)`);
    feed.articles.push('Ridge');
    await o.tabIntoTree(page, bands);
    await o.keysTo(page, bands, 'Hill News');
    await o.menuCommand(page, bands, 'Refresh the feed');
    await h.shows(bands, `Hill News(2)`);
  });

  await h.step('items: an article added to bookmarks from its list\'s toolbar, filed in a catalog of the bookmarks', async () => {
    const marks = `vlt://{general}/catalogtree.htm?pluginGuid=${bookmarkPlugin}&entityIndex=0`;
    const tree2 = await o.openCatalogTree(page, marks);
    await tree2.text('My Catalogs').first().waitFor({ timeout: 20000 });
    await o.tabIntoTree(page, tree2.frame);
    await o.keysTo(page, tree2.frame, 'My Catalogs');
    dialogs.answers.push('Reading');
    await o.menuCommand(page, tree2.frame, 'New catalog');
    await tree2.under('My Catalogs', 'Reading').first().waitFor({ timeout: 20000 });
    await page.keyboard.press('Control+W');
    await o.waitForActive(page, 'vlt://{general}/start.htm');
    await o.tabIntoTree(page, bands);
    await o.keysTo(page, bands, 'Hill News');
    await h.markFrames(page);
    await page.keyboard.press('Enter');
    const list = await h.freshFrameShowing(page, '#list');
    await list.waitForFunction(() => document.body.innerText.includes('Ridge'), null, { timeout: 20000 });
    await o.tabUntil(page, list, 'input[type=checkbox]', 'Ridge', 60, 'the box of Ridge');
    await page.keyboard.press('Space');
    await o.keysTo(page, list, 'Add to bookmarks', 'Shift+Tab', 60);
    await page.keyboard.press('Enter');
    await choose(page, ['Reading']);
    const fresh = `vlt://{general}/catalogtree.htm?pluginGuid=${bookmarkPlugin}&entityIndex=0&useItem=true`;
    const check = await o.openCatalogTree(page, fresh);
    await o.tabIntoTree(page, check.frame);
    await seeUnder(check, 'My Catalogs', 'Reading');
    await seeUnder(check, 'Reading', 'Ridge');
    await page.keyboard.press('Control+W');
  });

  await h.step('feeds: a list of feeds imported and all feeds exported at the OPML pages', async () => {
    const opml = path.join(h.home, 'more feeds.opml');
    fs.writeFileSync(opml, '<?xml version="1.0" encoding="UTF-8"?><opml version="2.0"><head><title>More</title></head><body>' +
      '<outline text="Tide Log" type="rss" xmlUrl="http://127.0.0.1:1/tide.xml"/></body></opml>');
    for (const [address, file, said] of [['vlt://{feed}/importopml.htm', opml, `Imported from ${opml}.`],
      ['vlt://{feed}/exportopml.htm', path.join(h.home, 'all feeds.opml'), `Exported to ${path.join(h.home, 'all feeds.opml')}.`]]) {
      await o.handOver(address);
      await o.waitForActive(page, address);
      const form = await o.activeFrame(page, '#file');
      await o.tabTo(page, form, 'file');
      await page.keyboard.press('Control+A');  // a suggested name is there to be typed over
      await page.keyboard.type(file);
      await page.keyboard.press('Enter');
      await h.shows(form, said);
    }
    const written = fs.readFileSync(path.join(h.home, 'all feeds.opml'), 'utf8');
    assert.ok(written.includes(`xmlUrl="${feedUrl}"`) && written.includes('tide.xml'), written);
  });
});

// The catalog chooser (a modal dialog in a tab of its own) answered by keys: from OK, Shift+Tab
// into its tree, down to each catalog, Space ticks it; Tab to OK, Enter.
async function choose(page, names) {
  await o.waitForActive(page, 'vlt://{general}/selectcatalog.htm');
  const chooser = o.catalogTree(await o.activeFrame(page, '#pick a[_type="text"]', 40000));
  await chooser.frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'ok', null, { timeout: 20000 });
  await o.keysTo(page, chooser.frame, 'My Catalogs', 'Shift+Tab', 6).catch(() => o.tabIntoTree(page, chooser.frame));
  for (const name of names) {
    await chooser.text(name).first().waitFor({ timeout: 20000 });
    await o.keysTo(page, chooser.frame, name);
    await page.keyboard.press('Space');
  }
  await o.tabTo(page, chooser.frame, 'ok');
  await page.keyboard.press('Enter');
  await o.waitForActive(page, 'vlt://{general}/start.htm');
}
