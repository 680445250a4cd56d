// The items journey as a person makes it, in Debian's Chromium: the whole system installed into a
// fresh home, the main program as a real process. A bookmark and a stored file are added and
// dragged into catalogs of the sidebar's catalog tree (a row of a catalog's list too), an item's title is changed in the editor
// below a catalog's list, a catalog is renamed and moved into the other; the items are found again
// from the tree and from its recent list, one is deleted; the bookmark is filed in the second
// catalog too from its menu in the tree, through the catalog chooser; then a catalog tree of its
// own, read through the agent, shows the data file as the journey left it. Last, an article of a
// local feed is added to bookmarks from its list's toolbar, filed in two catalogs of the bookmark
// plug-in (made in that plug-in's catalog tree) through the chooser. The main steps go by keyboard.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

h.feedEnvironment();
const shots = path.join(h.build, 'screenshots');
const root = '{00000000-0000-0000-0000-000000000000}';
// Articles are added to bookmarks in the bookmark plug-in's own catalogs, not in the sidebar's.
const bookmarkPlugin = '{00000000-0000-0000-0002-000000000004}';
const feed = h.feedServer('Trail News', ['Ridge walk', 'River crossing']);

// The frame of a group's list (a catalog's, the recent one) whose rows show the title.
async function listShowing(page, title, ms = 20000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    for (const f of page.frames()) {
      const shown = await f.evaluate((t) => !!document.getElementById('toolbar') && !!document.getElementById('items') &&
        [...document.querySelectorAll('#items *')].some((e) => e.textContent.trim() === t), title).catch(() => false);
      if (shown) return f;
    }
    await page.waitForTimeout(100);
  }
  // What each list shows, for the failure's report.
  const lists = [];
  for (const f of page.frames()) {
    const rows = await f.evaluate(() => (document.getElementById('toolbar') && document.getElementById('items')
      ? `${document.URL}: ${document.getElementById('items').innerText.replace(/\s+/g, ' ').slice(0, 200)}` : ''), null).catch(() => '');
    if (rows) lists.push(rows);
  }
  throw new Error(`no list shows ${title}; the lists show: ${lists.join(' | ') || 'nothing'}`);
}

const disk = path.join(h.home, 'disk');
const stored = path.join(disk, 'Packing list.txt');
let feedUrl;
h.run({
  setUp: async () => {
    fs.mkdirSync(shots, { recursive: true });
    feedUrl = await feed.listen();
    fs.mkdirSync(disk, { recursive: true });
    fs.writeFileSync(stored, 'boots, map');
  },
  show: 'vlt://{system}/login.htm', viewport: { width: 1200, height: 800 }, shot: path.join(shots, 'journey3-failed.png'),
  end: () => feed.close(),
}, async ({ context, page }) => {
  const dialogs = o.dialogs(page);

  await h.step('a data file made at the login page', async () => {
    await o.createDataFile(page, 'Trips', 'pw');
  });

  await h.step('a bookmark and a stored file added with the keyboard', async () => {
    await o.addBookmark(page, 'Coast weather', 'https://example.org/coast');
    await o.addFile(page, stored);
  });

  await h.step('the bookmark\'s title changed in the editor below the top catalog\'s list', async () => {
    await o.handOver(`vlt://{general}/itemlist.htm?catalogId=${root}`);
    const list = await o.frameWith(page, '#editorArea');
    await list.locator('#items >> text=Coast weather').click();
    await list.waitForFunction(() => document.getElementById('title1') && document.getElementById('title1').value === 'Coast weather',
      null, { timeout: 20000 });
    // The form filled in whole (its catalogs link the last), the title with the focus: its text
    // is chosen whole and typed over, and looked at before the save.
    await list.locator('#basic1 a').first().waitFor({ timeout: 20000 });
    await list.waitForFunction(() => document.activeElement && document.activeElement.id === 'title1', null, { timeout: 20000 });
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Coast forecast');
    await list.waitForFunction(() => document.getElementById('title1').value === 'Coast forecast', null, { timeout: 5000 })
      .catch(async (e) => { throw new Error(`the title reads "${await list.inputValue('#title1')}": ${e.message}`); });
    await o.tabTo(page, list, 'save');
    await page.keyboard.press('Enter');
    await o.says(list, 'message', 'Saved.');
    await list.locator('#items >> text=Coast forecast').waitFor({ timeout: 20000 });
  });

  let tree;
  await h.step('two catalogs made in the sidebar\'s catalog tree', async () => {
    await page.locator(`#tabs .tab[title^="vlt://{general}/start.htm"]`).first().click();
    tree = o.catalogTree(await o.frameWith(page, '.pageFrameSidebar'));
    await tree.text('My Catalogs').waitFor({ timeout: 20000 });
    dialogs.answers.push('Beach');
    await tree.menu('My Catalogs', 'New catalog');
    await tree.under('My Catalogs', 'Beach').waitFor({ timeout: 20000 });
    dialogs.answers.push('Mountains');
    await tree.menu('My Catalogs', 'New catalog');
    await tree.under('My Catalogs', 'Mountains').waitFor({ timeout: 20000 });
  });

  await h.step('the editor\'s catalogs link, on a list of every kind of item, opens the chooser on the file\'s catalogs', async () => {
    // The list names no kind: the editor takes the item's own, which the chooser loads catalogs for.
    await page.locator('#tabs .tab[title*="itemlist.htm"]').first().click();
    const list = await o.frameWith(page, '#editorArea');
    await list.locator('#basic1 > a[name="CatalogEdit"]').click();
    await o.waitForActive(page, 'vlt://{general}/selectcatalog.htm');
    const chooser = o.catalogTree(await o.activeFrame(page, '#pick a[_type="text"]'));
    await chooser.shownUnder('My Catalogs', 'Beach');
    await chooser.shownUnder('My Catalogs', 'Mountains');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => /itemlist\.htm/.test((document.querySelector('#tabs .tab.active') || {}).title), null, { timeout: 20000 });
    await page.locator(`#tabs .tab[title^="vlt://{general}/start.htm"]`).first().click();
    await tree.text('My Catalogs').waitFor({ timeout: 20000 });
  });

  await h.step('the bookmark and the file dragged into one catalog, the file on into the other', async () => {
    for (const item of ['Coast forecast', 'Packing list']) {
      await tree.under('My Catalogs', item).waitFor({ timeout: 20000 });
      await o.drag(page, tree.under('My Catalogs', item), tree.text('Beach').first());
      await tree.shownUnder('Beach', item);
    }
    // Dropped from one catalog onto another, an item leaves the one it came from.
    await o.drag(page, tree.under('Beach', 'Packing list'), tree.text('Mountains').first());
    await tree.shownUnder('Mountains', 'Packing list');
    await tree.under('Beach', 'Packing list').waitFor({ state: 'detached', timeout: 20000 });
  });

  await h.step('a catalog renamed from its menu and moved into the other by dragging', async () => {
    dialogs.answers.push('Hills');
    await tree.menu('Mountains', 'Rename');
    await tree.text('Hills').first().waitFor({ timeout: 20000 });
    assert.match(dialogs.asked.pop(), /^prompt: .*\[Mountains\]$/);
    await o.drag(page, tree.text('Hills').first(), tree.text('Beach').first());
    await tree.shownUnder('Beach', 'Hills');
    await tree.shownUnder('Hills', 'Packing list');
  });

  await h.step('a catalog chosen in the tree by keyboard opens its list, which shows the new title', async () => {
    await tree.text('My Catalogs').first().click();
    // Down to the catalog (looking again while the tree is redrawn after the moves), then Enter.
    await o.keysTo(page, tree.frame, 'Beach');
    await page.keyboard.press('Enter');
    const list = await listShowing(page, 'Coast forecast');
    assert.equal(await list.locator('#items >> text=Packing list').count(), 0, 'the file went on to the other catalog');
    await page.screenshot({ path: path.join(shots, 'journey3-catalogs.png') });
  });

  await h.step('a row of a catalog\'s list dragged with the mouse over the tree marks the catalog under it; dropped, it moves its item there, selecting no text', async () => {
    await tree.text('Hills').first().click();
    const list = await listShowing(page, 'Packing list');
    const row = list.locator('#items >> text=Packing list').first();
    // The catalogs of the tree marked as the drop's target (their text's dashed border), by name.
    const marked = () => tree.frame.evaluate(() => [...document.querySelectorAll('a[_type="text"]')]
      .filter((a) => a.getClientRects().length && getComputedStyle(a).borderTopStyle === 'dashed')
      .map((a) => a.textContent.trim().replace(/\(\d+\)$/, '')));
    const markedAre = async (want, when) => {
      let last;
      for (const until = Date.now() + 10000; JSON.stringify(last = await marked()) !== JSON.stringify(want) && Date.now() < until;)
        await page.waitForTimeout(100);
      assert.deepEqual(last, want, `the marked catalogs ${when}`);
    };
    // Moved about and given up with Escape: one mark at a time, under the pointer, gone once the
    // pointer leaves the tree and after Escape; nothing moves.
    let drag = await o.dragFrom(page, row);
    await drag.over(tree.text('My Catalogs').first());
    await markedAre(['My Catalogs'], 'over My Catalogs');
    await drag.over(tree.text('Beach').first());
    await markedAre(['Beach'], 'over Beach, after My Catalogs');
    await drag.over(row);
    await markedAre([], 'back over the list');
    await drag.over(tree.text('Beach').first());
    await markedAre(['Beach'], 'over Beach again');
    await drag.escape();
    await markedAre([], 'after Escape');
    await drag.release();
    await page.waitForTimeout(500);
    assert.equal(await tree.under('Hills', 'Packing list').count(), 1, 'a drag given up moves nothing');
    // Released over a catalog: the item moves there, and the mark goes.
    drag = await o.dragFrom(page, row);
    await drag.over(tree.text('Beach').first());
    await markedAre(['Beach'], 'over Beach');
    await page.screenshot({ path: path.join(shots, 'journey3-rowdrag.png') });
    await drag.release();
    await markedAre([], 'after the drop');
    await tree.shownUnder('Beach', 'Packing list');
    await tree.under('Hills', 'Packing list').waitFor({ state: 'detached', timeout: 20000 });
    const selected = [];
    for (const f of page.frames()) selected.push(await f.evaluate(() => String(document.getSelection())).catch(() => ''));
    assert.deepEqual(selected.filter(Boolean), [], 'no text is selected by the drag');
  });

  await h.step('the items found again from the recent list', async () => {
    await tree.text('Recent').first().click();
    const recent = await listShowing(page, 'Coast forecast');
    // Only what was opened: the file, added and never opened, is left out.
    assert.equal(await recent.locator('#items tr[id*=":row:"]', { hasText: 'Packing list' }).count(), 0, 'a file never opened is not recent');
  });

  await h.step('deleting ticked items from a list asks about as many as are ticked; cancelled, none goes', async () => {
    await tree.text('My Catalogs').first().click();
    await o.keysTo(page, tree.frame, 'Beach');
    await page.keyboard.press('Enter');
    const list = await listShowing(page, 'Packing list');
    const rows = list.locator('#items tr[id*=":row:"]');
    await rows.nth(1).waitFor({ timeout: 20000 });
    const count = await rows.count();
    const tick = (n) => rows.nth(n).locator('input[type=checkbox]').first().click();
    const del = list.locator('#toolbar td[tabindex]', { hasText: /^\s*Delete\s*$/ }).first();
    for (const [ticked, question] of [[[0, 1], 'Delete these 2 items?'], [[1], 'Delete this item?']]) {
      // Every question of the step is cancelled (the editor below may ask about its item too).
      dialogs.answers.push(false, false, false);
      for (const n of ticked) await tick(n);
      const from = dialogs.asked.length;
      await del.click();
      const deleting = () => dialogs.asked.slice(from).filter((q) => /^confirm: Delete/.test(q));
      for (const until = Date.now() + 10000; !deleting().length && Date.now() < until;) await page.waitForTimeout(100);
      assert.deepEqual(deleting(), [`confirm: ${question}`], `${ticked.length} ticked; asked ${JSON.stringify(dialogs.asked.slice(from))}`);
      dialogs.answers.length = 0;
    }
    await page.waitForTimeout(500);
    assert.equal(await rows.count(), count, 'no row goes');
  });

  await h.step('an item deleted from its menu in the tree, after the question', async () => {
    // A menu opened by mistake goes with Escape.
    await tree.text('Coast forecast').first().click({ button: 'right' });
    await tree.command('Also file in').waitFor({ timeout: 20000 });
    await page.keyboard.press('Escape');
    await tree.frame.locator('text="Also file in" >> visible=true').waitFor({ state: 'detached', timeout: 10000 });
    dialogs.answers.push(true);
    await tree.menu('Packing list', 'Delete');
    await tree.text('Packing list').first().waitFor({ state: 'detached', timeout: 20000 });
    assert.match(dialogs.asked.pop(), /^confirm: /);
  });

  // The catalog chooser is a modal dialog in a tab of its own: the catalogs ticked in its tree
  // (clicking a name ticks it), then OK by keyboard; the opener's tab is shown again.
  const choose = async (tick) => {
    await o.waitForActive(page, 'vlt://{general}/selectcatalog.htm');
    const chooser = o.catalogTree(await o.activeFrame(page, '#pick a[_type="text"]'));
    await chooser.frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'ok', null, { timeout: 20000 });
    for (const [parent, name] of tick) await (await chooser.shownUnder(parent, name)).first().click();
    await o.tabTo(page, chooser.frame, 'ok');
    await page.keyboard.press('Enter');
  };

  await h.step('the bookmark also filed in the second catalog from its menu in the tree, through the catalog chooser', async () => {
    await tree.menu('Coast forecast', 'Also file in');
    await choose([['Beach', 'Hills']]);
    await o.waitForActive(page, 'vlt://{general}/start.htm');
    await tree.shownUnder('Hills', 'Coast forecast');
    await tree.shownUnder('Beach', 'Coast forecast');
  });

  await h.step('the data file, read through the agent in a catalog tree of its own, is as the journey left it', async () => {
    const address = 'vlt://{general}/catalogtree.htm?entityIndex=-1&useItem=true';
    await o.handOver(address);
    await o.waitForActive(page, address, 'Catalogs');
    const fresh = o.catalogTree(await o.frameWith(page, '#tree a[_type="text"]'));
    await fresh.shownUnder('My Catalogs', 'Beach');
    await fresh.shownUnder('Beach', 'Coast forecast');
    await fresh.shownUnder('Beach', 'Hills');
    // Filed in both catalogs: each lists the bookmark.
    await fresh.shownUnder('Hills', 'Coast forecast');
    await page.waitForTimeout(500);
    const shown = await fresh.frame.evaluate(() => [...document.querySelectorAll('#tree a[_type="text"]')].map((a) => a.textContent));
    for (const gone of ['Mountains', 'Coast weather', 'Packing list']) assert.ok(!shown.includes(gone), `${gone} is not in ${shown}`);
    assert.equal(shown.filter((t) => t === 'Coast forecast').length, 2, shown.join('|'));
  });
  await h.step('two catalogs made in the bookmark plug-in\'s catalog tree', async () => {
    const address = `vlt://{general}/catalogtree.htm?pluginGuid=${bookmarkPlugin}&entityIndex=0`;
    const marks = await o.openCatalogTree(page, address);
    await marks.text('My Catalogs').first().waitFor({ timeout: 20000 });
    for (const name of ['Reading', 'Later']) {
      dialogs.answers.push(name);
      await marks.menu('My Catalogs', 'New catalog');
      await marks.shownUnder('My Catalogs', name);
    }
  });

  await h.step('an article chosen in its feed\'s list, added to bookmarks in both catalogs through the chooser', async () => {
    await h.subscribe(page, feedUrl);
    await page.locator(`#tabs .tab[title^="vlt://{general}/start.htm"]`).first().click();
    await o.waitForActive(page, 'vlt://{general}/start.htm');
    const bands = await o.activeFrame(page, '.frameSplitterV');
    await h.goToBand(bands, 'Feeds');
    await o.dismissReminder(page).catch(() => {});
    // The feed's node, relabelled as its articles arrive, may be redrawn under the click: the
    // band is chosen again and a click that opens no list is made again, as a person would.
    let list;
    for (let attempt = 1; !list; attempt++) {
      // The count is drawn apart from the title (it stays in sight when the title is cut).
      const feedNode = bands.locator('a[_type="text"] >> visible=true', { hasText: /^Trail News\(2\)$/ }).first();
      const opened = await feedNode.click({ timeout: 10000 })
        .then(() => h.frameShowing(page, '#list', 10000))
        .then((f) => f.waitForFunction(() => document.body.innerText.includes('Ridge walk'), null, { timeout: 10000 }).then(() => f))
        .catch((e) => { if (attempt >= 3) throw e; return null; });
      if (!opened) await h.goToBand(bands, 'Feeds');
      list = opened;
    }
    await list.locator('tr', { hasText: 'Ridge walk' }).locator('input[type=checkbox]').click();
    await list.getByText('Add to bookmarks', { exact: true }).click();
    await choose([['My Catalogs', 'Reading'], ['My Catalogs', 'Later']]);
    await o.waitForActive(page, 'vlt://{general}/start.htm');
  });

  await h.step('the bookmark plug-in\'s catalogs, read through the agent, each hold a bookmark of the article', async () => {
    const address = `vlt://{general}/catalogtree.htm?pluginGuid=${bookmarkPlugin}&entityIndex=0&useItem=true`;
    const fresh = await o.openCatalogTree(page, address);
    for (const name of ['Reading', 'Later']) {
      await fresh.shownUnder('My Catalogs', name);
      await fresh.shownUnder(name, 'Ridge walk');
    }
    const shown = await fresh.frame.evaluate(() => [...document.querySelectorAll('#tree a[_type="text"]')].map((a) => a.textContent));
    assert.ok(!shown.includes('River crossing'), `only the chosen article: ${shown}`);
  });

  // Every style sheet of the frames that show the element has loaded (none answered "not found").
  const styled = async (selector) => {
    for (const f of page.frames()) {
      if (!(await f.$(selector).catch(() => null))) continue;
      await f.waitForFunction(() => [...document.querySelectorAll('link[rel=stylesheet]')]
        .every((l) => l.sheet && l.sheet.cssRules.length > 0), null, { timeout: 20000 })
        .catch(async (e) => {
          throw new Error(`unstyled ${f.url()}: ${await f.evaluate(() => [...document.querySelectorAll('link[rel=stylesheet]')]
            .map((l) => `${l.getAttribute('href')} ${l.sheet ? l.sheet.cssRules.length : 'none'}`).join(', '))}: ${e.message}`);
        });
    }
  };
  const menuButton = '[title="The organiser\'s menu"]';
  // The start page's tab, once it is shown: answers its frame.
  const toStart = async () => {
    await page.locator('#tabs .tab[title*="/start.htm"]').first().click();
    return o.activeFrame(page, menuButton);
  };

  await h.step('the recent list shows the rows it counts, used items only; a feed opened from its catalog\'s list shows its articles', async () => {
    await h.goToBand(await toStart(), 'Catalogs');
    // The feed filed in the top catalog keeps to its line, indented under it, however long its
    // title: its address until its first download names it by its document's title.
    const feedTitle = `(${feedUrl.replace(/[.?*+^$()[\]{}|\\]/g, '\\$&')}|Trail News)`;
    const feedNode = tree.under('My Catalogs', feedTitle + '(\\(\\d+\\))?').first();
    await feedNode.waitFor({ timeout: 20000 });
    const [feedBox, topBox] = [await feedNode.boundingBox(), await tree.text('My Catalogs').first().boundingBox()];
    assert.ok(feedBox.x > topBox.x && feedBox.height <= topBox.height + 2, `the feed's node ${JSON.stringify(feedBox)} under ${JSON.stringify(topBox)}`);
    await tree.text('Recent').first().click();
    // "page/pages(rows)": the rows counted are shown, up to a page of them. The list shown before
    // in this tab may still be giving way to the new one.
    const counted = () => {
      const m = /^(\d+)\/(\d+)\((\d+)\)$/.exec((document.querySelector('[id$=":pager:info"]') || {}).innerText || '');
      const shown = document.querySelectorAll('tr[id*=":row:"]').length;
      return !!m && Number(m[3]) > 0 && shown > 0 && Number(m[2]) >= 1 && (shown === Number(m[3]) || Number(m[2]) > 1);
    };
    // The paging buttons are on the pager's one line, where a person sees them.
    const nextShown = () => {
      const p = document.querySelector('[id$=":pager"]'), n = p && p.querySelector('[title="Next page"]');
      const box = p && p.getBoundingClientRect(), b = n ? n.getBoundingClientRect() : null;
      return !!b && b.height >= 12 && b.top >= box.top && b.bottom <= box.bottom + 1;
    };
    let recent, next;
    for (let attempt = 1; ; attempt++) {
      recent = await listShowing(page, 'Coast forecast');
      // A list found while it gives way to the new one goes with its frame, or has its document
      // drawn anew in it: look again, and read the pager of the list whose rows were counted.
      const ok = await recent.waitForFunction(counted, null, { timeout: 20000 })
        .then(() => recent.evaluate(`(${counted})() ? (${nextShown})() : null`))
        .then((n) => { next = n; return n !== null || new Error('the list counted gave way'); }, (e) => e);
      if (ok === true) break;
      if (attempt >= 3 || !/destroyed|detached|gave way/.test(ok.message))
        throw new Error(`the recent list shows "${await recent.innerText('body').catch(() => '?')}": ${ok.message}`);
    }
    assert.ok(next, `the pager shows its "Next page" button: ${await recent.evaluate(() => {
      const p = document.querySelector('[id$=":pager"]'), n = p && p.querySelector('[title="Next page"]');
      return JSON.stringify({ pager: p && p.getBoundingClientRect(), next: n && n.getBoundingClientRect(), text: p && p.innerText });
    }).catch((e) => e.message)}`);
    // The system's own feed of posted comments is no item the person used.
    const system = await recent.locator('tr[id*=":row:"]', { hasText: 'My posted comments' }).count();
    assert.equal(system, 0, 'the recent list shows the system feed "*My posted comments"');
    // Nor an article nobody opened.
    assert.equal(await recent.locator('tr[id*=":row:"]', { hasText: 'River crossing' }).count(), 0, 'an article never opened is not recent');
    // A row opens its item in the organiser's tab of that item: the feed (filed in the top
    // catalog) the list of its articles.
    const organiser = await toStart();
    const shownTab = (label) => organiser.waitForFunction((t) => [...document.querySelectorAll('.tabstripTabActive')]
      .some((e) => e.getClientRects().length && new RegExp(t).test(e.innerText.trim())), label, { timeout: 20000 });
    await tree.text('My Catalogs').first().click();
    const top = await listShowing(page, 'Trail News');
    await top.locator('tr[id*=":row:"] a', { hasText: 'Trail News' }).click();
    await shownTab('Feed - Trail News');
    await o.frameWith(page, '#list');
  });

  await h.step('"My page" opens the start page of web parts in a tab of its own; in its tab, and after a reload, the organiser keeps its look', async () => {
    const start = await toStart();
    // The menu opened again when a click went to it while it was closing.
    const myPage = start.locator('text="My page" >> visible=true');
    for (let i = 0; i < 3 && !(await myPage.count()); ++i) {
      await start.locator(menuButton).click();
      await myPage.first().waitFor({ timeout: 3000 }).catch(() => {});
    }
    await myPage.first().click();
    await o.waitForActive(page, 'vlt://{page}/default.htm');
    await o.frameWith(page, '#zone .frameRegion');
    await page.click('#tabs .tab[title^="vlt://{general}/start.htm"]:not(.active)');
    await o.activeFrame(page, menuButton);
    // A browser connected afresh gets every page's style sheets, the sidebar's among them.
    await page.reload();
    await o.activeFrame(page, menuButton);
    await styled('.frameSplitterV');
    await styled('#tree');
  });
});
