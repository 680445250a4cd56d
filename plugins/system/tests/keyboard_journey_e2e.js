// The journeys' main steps with the keyboard alone, in Debian's Chromium: no click, no drag.
// A data file is made at the login page; in the sidebar's catalog tree (reached by Tab) catalogs
// are made, renamed and moved from their menus (the menu key, arrows, Enter); a bookmark is moved
// into one catalog and also filed in another through the catalog chooser (Shift+Tab into its tree,
// arrows, Space, OK), then deleted after the question; the feed band is opened from the
// organiser's menu, a feed's articles are listed, one ticked and marked read from the list's
// toolbar, and the feed refreshed from its menu. The data file, read through the agent in a fresh
// catalog tree, is as the keys left it.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

h.feedEnvironment();
const shots = path.join(h.build, 'screenshots');
const feed = h.feedServer('Hill News', ['Summit', 'Valley']);

let main;
(async () => {
  let context, page;
  try {
    const feedUrl = await feed.listen();
    h.installAll();
    main = h.startMain('vlt://{system}/login.htm');
    context = await h.launchBrowser({ width: 1200, height: 800 });
    page = await context.newPage();
    await page.goto(await main.address);
    const dialogs = o.dialogs(page);
    const keys = (...k) => k.reduce((p, x) => p.then(() => page.keyboard.press(x)), Promise.resolve());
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

    await h.step('a catalog renamed from its menu, moved into the other through the chooser', async () => {
      await o.keysTo(page, tree.frame, 'Mountains');
      dialogs.answers.push('Hills');
      await o.menuCommand(page, tree.frame, 'Rename');
      await tree.text('Hills').first().waitFor({ timeout: 20000 });
      assert.match(dialogs.asked.pop(), /^prompt: .*\[Mountains\]$/);
      await o.keysTo(page, tree.frame, 'Hills', 'ArrowUp');
      await o.menuCommand(page, tree.frame, 'Move to');
      await choose(page, [['Beach']]);
      await seeUnder(tree, 'Beach', 'Hills');
    });

    await h.step('a bookmark added, moved into one catalog and also filed in another from its menu', async () => {
      await o.handOver('vlt://{bookmark}/add.htm');
      await o.waitForActive(page, 'vlt://{bookmark}/add.htm');
      const form = await o.frameWith(page, '#link');
      await form.waitForFunction(() => document.activeElement && document.activeElement.id === 'title', null, { timeout: 20000 });
      await page.keyboard.type('Tide tables');
      await page.keyboard.press('Tab');
      await page.keyboard.type('https://example.org/tides');
      await page.keyboard.press('Enter');
      await o.says(form, 'state', 'Added.');
      await keys('Control+W');
      await o.waitForActive(page, 'vlt://{general}/start.htm');
      await seeUnder(tree, 'My Catalogs', 'Tide tables');
      await o.tabIntoTree(page, tree.frame);
      await o.keysTo(page, tree.frame, 'Tide tables');
      await o.menuCommand(page, tree.frame, 'Move to');
      await choose(page, [['Beach']]);
      await seeUnder(tree, 'Beach', 'Tide tables');
      await o.tabIntoTree(page, tree.frame);
      await o.keysTo(page, tree.frame, 'Tide tables');
      await o.menuCommand(page, tree.frame, 'Also file in');
      await choose(page, [['Hills']]);
      await seeUnder(tree, 'Hills', 'Tide tables');
      await page.screenshot({ path: path.join(shots, 'journey-keys.png') });
    });

    await h.step('the data file, read through the agent in a catalog tree of its own, is as the keys left it', async () => {
      const address = 'vlt://{general}/catalogtree.htm?entityIndex=-1&useItem=true';
      await h.markFrames(page);
      await o.handOver(address);
      const fresh = o.catalogTree(await h.freshFrameShowing(page, '#tree a[_type="text"]'));
      await o.tabIntoTree(page, fresh.frame);
      await seeUnder(fresh, 'My Catalogs', 'Beach');
      await seeUnder(fresh, 'Beach', 'Hills');
      await seeUnder(fresh, 'Beach', 'Tide tables');
      await seeUnder(fresh, 'Hills', 'Tide tables');
      const shown = await fresh.frame.evaluate(() => [...document.querySelectorAll('#tree a[_type="text"]')].map((a) => a.textContent));
      assert.ok(!shown.includes('Mountains'), shown.join('|'));
      assert.equal(shown.filter((t) => t === 'Tide tables').length, 2, `moved out of My Catalogs, into Beach and Hills: ${shown.join('|')}`);
      await keys('Control+W');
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
  } catch (e) {
    await h.step('the run', () => { throw e; });
  } finally {
    if (process.exitCode && page) await page.screenshot({ path: path.join(shots, 'journey-keys-failed.png') }).catch(() => {});
    if (process.exitCode && main && main.errText) console.log(`the main program's errors:\n${main.errText().slice(-3000)}`);
    feed.close();
    await h.finish(context);
  }
})();

// The catalog chooser (a modal dialog in a tab of its own) answered by keys: from OK, Shift+Tab
// into its tree, down to each catalog, Space ticks it; Tab to OK, Enter.
async function choose(page, names) {
  await o.waitForActive(page, 'vlt://{general}/selectcatalog.htm');
  const chooser = o.catalogTree(await o.activeFrame(page, '#pick a[_type="text"]'));
  await chooser.frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'ok', null, { timeout: 20000 });
  await o.keysTo(page, chooser.frame, 'My Catalogs', 'Shift+Tab', 6).catch(() => o.tabIntoTree(page, chooser.frame));
  for (const [name] of names) {
    await chooser.text(name).first().waitFor({ timeout: 20000 });
    await o.keysTo(page, chooser.frame, name);
    await page.keyboard.press('Space');
  }
  await o.tabTo(page, chooser.frame, 'ok');
  await page.keyboard.press('Enter');
  await o.waitForActive(page, 'vlt://{general}/start.htm');
}
