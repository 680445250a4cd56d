// The catalog tree in the organiser, in a real browser: the whole system installed into a fresh
// home and the start page opened as the main program opens it. The sidebar's catalog band shows
// the tree; a person makes a catalog from its menu (answering the browser's own prompt), renames
// it, files a bookmark in it by dragging, makes a filter that the tree then lists, and deletes the
// catalog after confirming.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const { execFileSync } = require('child_process');
const h = require('harness');

// No keyring for this run: nothing of the test's reaches a keyring of the machine's.
h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;

const organize = 'vlt://{general}/start.htm?mode=organize';

const { tabs, dialogs, catalogTree, drag, closed, waitForActive, activeFrame, tabTo } = require('organizer.js');
const { frameShowing } = h;

// The set-up step a person's install runs first (as scripts/run does): the desktop gadgets are
// installed, and the data file gets its hidden sidebar page.
const setUp = () => execFileSync(path.join(h.home, 'install', 'bin', 'VeltraneStart'), ['/setup_afterinstall'],
  { env: h.env, stdio: 'pipe' });

h.run({ setUp, show: organize, programDir: path.join(h.home, 'install', 'bin'), viewport: { width: 1100, height: 700 } },
  async ({ main, context, page }) => {
  // The person's answers to the page's dialogs, in the order the steps ask them.
  const { answers, asked } = dialogs(page);
  let band, organizer, tree;
  const text = (t) => tree.text(t);
  const under = (parent, child) => tree.under(parent, child);
  const menu = (node, command) => tree.menu(node, command);
  // The next question asked, once it has come (later on a busy machine).
  const question = async (expected) => {
    for (const until = Date.now() + 20000; !asked.length && Date.now() < until;) await page.waitForTimeout(100);
    assert.match(asked.shift() || 'nothing asked', expected);
  };

  await h.step('the catalog band shows the tree with its groups above the root catalog', async () => {
    band = await frameShowing(page, '.pageFrameSidebar');
    organizer = band;
    tree = catalogTree(band);
    for (const t of ['Recent', 'Most used', 'Flags', 'Filters', 'My Catalogs'])
      await text(t).waitFor({ timeout: 20000 }).catch(async (e) => {
        throw new Error(`${e.message}\n${(await band.evaluate(() => document.body.innerText)).slice(0, 1500)}\n${main.errText().slice(-3000)}`);
      });
  });

  await h.step('a catalog made from the root\'s menu is named in the browser\'s prompt', async () => {
    answers.push('Work');
    await menu('My Catalogs', 'New catalog');
    await under('My Catalogs', 'Work').waitFor({ timeout: 20000 });
    assert.equal(asked.pop(), 'prompt: Name of the catalog:');
  });

  await h.step('the catalog is renamed from its own menu, the old name offered', async () => {
    answers.push('Office');
    await menu('Work', 'Rename');
    await text('Office').waitFor({ timeout: 20000 });
    assert.equal(await text('Work').count(), 0);
    assert.match(asked.pop(), /^prompt: .*\[Work\]$/);
  });

  await h.step('a name left empty or blank, or holding what a name may not, is refused in words, and nothing is made or renamed', async () => {
    const names = () => band.evaluate(() => [...document.querySelectorAll('a[_type="text"]')].map((a) => a.textContent).join('|'));
    const empty = /^alert: A catalog needs a name\. Nothing was changed\.$/;
    const invalid = /^alert: 'A\/B' is not a valid catalog name\. Nothing was changed\.$/;
    for (const [node, command, answer, told] of [['My Catalogs', 'New catalog', '', empty], ['Office', 'Rename', '   ', empty],
      ['My Catalogs', 'New catalog', 'A/B', invalid], ['Office', 'Rename', 'A/B', invalid]]) {
      const before = await names();
      answers.push(answer);
      await menu(node, command);
      await question(/^prompt: Name of the catalog:/);
      await question(told);
      await page.waitForTimeout(500);  // a write made all the same would reach the tree by now
      assert.equal(await names(), before, `${command} with "${answer}"`);
    }
  });

  await h.step('a catalog\'s name clicked opens its list and leaves it unfolded; its expander folds and unfolds it', async () => {
    answers.push('Desk');
    await menu('Office', 'New catalog');
    await question(/^prompt: Name of the catalog:/);
    await tree.shownUnder('Office', 'Desk');
    for (const name of ['Office', 'Office', 'My Catalogs']) {
      await text(name).first().click();
      await organizer.waitForFunction((t) => [...document.querySelectorAll('.pageFrameTab *')].some((e) => e.textContent === t),
        name, { timeout: 20000 });
      await page.waitForTimeout(500);  // a fold the click made would show by now
      assert.ok(await under('Office', 'Desk').first().isVisible(), `a click on the name ${name} folded Office`);
    }
    const junction = text('Office').first().locator('xpath=preceding-sibling::img[@_type="junction"]');
    await junction.click();
    await under('Office', 'Desk').first().waitFor({ state: 'hidden', timeout: 20000 });
    await junction.click();
    await under('Office', 'Desk').first().waitFor({ state: 'visible', timeout: 20000 });
  });

  await h.step('a bookmark dragged from the root catalog lands in the catalog', async () => {
    // The start menu's "New" offers the bookmark page, in a tab of the organiser.
    await organizer.locator('[title="The organiser\'s menu"]').click();
    await organizer.locator('text="New" >> visible=true').first().click();
    await organizer.locator('text="Bookmark" >> visible=true').last().click();
    const add = await frameShowing(page, '#link');
    await add.focus('#title');
    await page.keyboard.type('Example site');
    await add.focus('#link');
    await page.keyboard.type('https://example.org/');
    await page.keyboard.press('Enter');
    // The page had a window tab of its own, which closes once the bookmark is added; the
    // organiser's root catalog lists the bookmark through the change records.
    await closed(page, 'vlt://{bookmark}/add.htm', () => add.textContent('#state').catch(() => ''));
    band = await frameShowing(page, '.pageFrameSidebar');
    organizer = band;
    tree = catalogTree(band);
    const item = under('My Catalogs', 'Example site');
    await item.waitFor({ timeout: 20000 }).catch(async (e) => {
      await page.screenshot({ path: path.join(process.env.VLT_BUILD_DIR, 'catalogtree-e2e-fail.png') });
      throw new Error(`${e.message}\n${(await band.evaluate(() => document.body.innerText)).slice(0, 1500)}\n${main.errText().slice(-3000)}`);
    });
    // The data file's hidden sidebar page (the desktop gadgets' placements) is filed at the root
    // too, and stays out of the tree: a person could open or delete it there.
    assert.equal(await under('My Catalogs', 'Desktop gadgets').count(), 0,
      `the tree shows the hidden sidebar page: ${(await band.evaluate(() => document.body.innerText)).slice(0, 800)}`);
    await drag(page, item, text('Office'));
    // The catalog shows it once open (a person opens it when the drop left it folded).
    await under('Office', 'Example site').waitFor({ state: 'visible', timeout: 3000 }).catch(async () => {
      if (await under('Office', 'Example site').isHidden())
        await text('Office').locator('xpath=preceding-sibling::img[@_type="junction"]').click();
    });
    await under('Office', 'Example site').waitFor({ state: 'visible', timeout: 20000 });
    await band.waitForFunction(() => {
      const root = [...document.querySelectorAll('a[_type="text"]')].find((a) => a.textContent === 'My Catalogs');
      const own = root.closest('div[nowrap]');
      // Directly under the root: the item left it for the catalog.
      return ![...own.querySelectorAll('a[_type="text"]')].some((a) => a.textContent === 'Example site' &&
        a.closest('div[nowrap]').parentElement.closest('div[nowrap]') === own);
    }, null, { timeout: 20000 });
  });

  let add;
  await h.step('the add page says what is wrong with an address, and adds nothing', async () => {
    await organizer.locator('[title="The organiser\'s menu"]').click();
    await organizer.locator('text="New" >> visible=true').first().click();
    await organizer.locator('text="Bookmark" >> visible=true').last().click();
    add = await frameShowing(page, '#link');
    await h.fill(add.locator('#title'), 'Harbour');
    const empty = 'Enter a web address (http or https).';
    const scheme = 'The address must begin with http:// or https://.';
    // Each case's words differ from the last one's, so that the words shown are the case's own.
    for (const [address, told] of [['', empty], ['example.com', scheme], ['   ', empty], ['www.example.com/harbour', scheme],
      ['', empty], ['ftp://example.com/', scheme], ['', empty], ['javascript:alert(1)', scheme], ['', empty], ['http:example.com', scheme]]) {
      await h.fill(add.locator('#link'), address);
      await add.press('#link', 'Enter');
      await add.waitForFunction((t) => document.getElementById('state').innerText === t, told, { timeout: 20000 })
        .catch(async (e) => { throw new Error(`"${address}": the page says "${await add.innerText('#state')}": ${e.message}`); });
    }
    assert.equal(await text('Harbour').count(), 0, 'a refused address added a bookmark');
  });

  await h.step('the add page files the bookmark in the catalog chosen there', async () => {
    const field = () => add.evaluate(() => (document.getElementById('catalogs') || { innerText: '<no catalog field>' }).innerText);
    // The catalog field names the top catalog until another is chosen.
    await add.waitForFunction(() => (document.getElementById('catalogs') || {}).innerText === 'My Catalogs', null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the catalog field shows "${await field()}", the page "${await add.innerText('#state')}": ${e.message}`); });
    // The catalog chooser, a dialog in a tab of its own: the names clicked tick their boxes, OK by keyboard.
    const choose = async (names) => {
      await add.click('#catalogs');
      await waitForActive(page, 'vlt://{general}/selectcatalog.htm');
      const chooser = catalogTree(await activeFrame(page, '#pick a[_type="text"]'));
      await chooser.frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'ok', null, { timeout: 20000 });
      await chooser.shownUnder('My Catalogs', 'Office');
      await chooser.shownUnder('Office', 'Desk');
      for (const [parent, name] of names) await chooser.under(parent, name).first().click();
      await tabTo(page, chooser.frame, 'ok');
      await page.keyboard.press('Enter');
    };
    // Two chosen: the field names both, a space after the comma between them.
    await choose([['My Catalogs', 'Office'], ['Office', 'Desk']]);
    await add.waitForFunction(() => /^(Desk, Office|Office, Desk)$/.test(document.getElementById('catalogs').innerText), null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the catalog field shows "${await field()}": ${e.message}`); });
    // Desk unticked again: Office alone.
    await choose([['Office', 'Desk']]);
    await add.waitForFunction(() => document.getElementById('catalogs').innerText === 'Office', null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the catalog field shows "${await field()}": ${e.message}`); });
    await h.fill(add.locator('#link'), 'https://example.org/harbour');
    await add.press('#link', 'Enter');
    // The start menu opens the page at its plug-in's id.
    await closed(page, 'vlt://{00000000-0000-0000-0002-000000000004}/add.htm', () => add.textContent('#state').catch(() => ''));
    band = await frameShowing(page, '.pageFrameSidebar');
    organizer = band;
    tree = catalogTree(band);
    await tree.shownUnder('Office', 'Harbour');
    // Filed in Office only: the top catalog does not list it as its own.
    await page.waitForTimeout(500);
    assert.equal(await band.evaluate(() => {
      const root = [...document.querySelectorAll('a[_type="text"]')].find((a) => a.textContent === 'My Catalogs').closest('div[nowrap]');
      return [...root.querySelectorAll('a[_type="text"]')].filter((a) => a.textContent === 'Harbour' &&
        a.closest('div[nowrap]').parentElement.closest('div[nowrap]') === root).length;
    }), 0, 'the bookmark is filed in the top catalog too');
  });

  await h.step('a catalog clicked opens its list in a tab, which shows what it holds', async () => {
    const tabShown = (t) => organizer.waitForFunction((x) => [...document.querySelectorAll('.pageFrameTab *')].some((e) => e.textContent === x),
      t, { timeout: 20000 });
    // Another catalog first (the drop may have left this one selected), then at once the next:
    // the first list goes while it still waits for its rows, and the second shows its own.
    await text('My Catalogs').click();
    await tabShown('My Catalogs');
    await text('Office').click();
    await tabShown('Office');
    const until = Date.now() + 20000;
    let shown = false;
    while (!shown && Date.now() < until) {
      for (const f of page.frames())
        if (await f.evaluate(() => !!document.getElementById('items') && document.getElementById('items').innerText.includes('Example site')).catch(() => false))
          shown = true;
      if (!shown) await page.waitForTimeout(200);
    }
    if (!shown) {
      await page.screenshot({ path: path.join(process.env.VLT_BUILD_DIR, 'catalogtree-e2e-fail.png') });
      const lists = [];
      for (const f of page.frames()) lists.push(await f.evaluate(() => (document.getElementById('items') ? document.URL + ': ' + document.body.innerText : '')).catch(() => ''));
      throw new Error(`no list shows the bookmark: ${lists.filter((t) => t).join(' | ')}\n${main.errText().slice(-2000)}`);
    }
  });

  await h.step('a row of the list opens its item in the editor, in a tab of the organiser of its own', async () => {
    let list = null;
    for (const until = Date.now() + 20000; !list && Date.now() < until;) {
      for (const f of page.frames())
        if (await f.evaluate(() => !!document.getElementById('items') && document.getElementById('items').innerText.includes('Example site')).catch(() => false))
          list = f;
      if (!list) await page.waitForTimeout(200);
    }
    assert.ok(list, 'no list shows the bookmark');
    const windowTabs = await page.locator('#tabs .tab').count();
    const listTitle = await list.title();
    // The organiser's shown tab, by its label (a label follows its tab's page).
    const shownTab = (label) => band.waitForFunction((t) => [...document.querySelectorAll('.tabstripTabActive')]
      .some((e) => e.getClientRects().length && e.innerText.trim() === t), label, { timeout: 20000 });
    await list.locator('#items >> text=Example site').first().click();
    // The item's tab in front: the details pane beside the list shows the item to read, and
    // a tab still on its way would come to the front after the list's tab was clicked.
    await shownTab('Example site - Bookmark');
    const until = Date.now() + 20000;
    let editor = null;
    while (!editor && Date.now() < until) {
      for (const f of page.frames())
        if (await f.evaluate(() => !!document.getElementById('title') && document.getElementById('title').value === 'Example site').catch(() => false))
          editor = f;
      if (!editor) await page.waitForTimeout(200);
    }
    assert.ok(editor, `no editor shows the bookmark\n${main.errText().slice(-2000)}`);
    // The editor came as a tab of the organiser, in front of the list's; the list's tab shows
    // the list again.
    assert.equal(await page.locator('#tabs .tab').count(), windowTabs);
    const listTab = band.locator('.tabstripTabNormal', { hasText: listTitle }).first();
    await listTab.waitFor({ timeout: 20000 });
    await listTab.click();
    await shownTab(listTitle);
    await list.locator('#items >> text=Example site').first().waitFor({ timeout: 20000 });
  });

  let quayEditor;
  // What the details pane shows: the heading of the page in its frame, a frame of no tab.
  const inDetails = (heading) => Promise.all(page.frames().map((f) => f.evaluate((t) => {
    const e = window.frameElement, h1 = document.querySelector('h1');
    return !!e && !e.getAttribute('__tabName') && e.getClientRects().length > 0 && !!h1 && h1.innerText === t;
  }, heading).catch(() => false))).then((seen) => seen.some((x) => x));
  const detailsShow = async (heading, what) => {
    for (const until = Date.now() + 20000; !(await inDetails(heading)); await page.waitForTimeout(200))
      assert.ok(Date.now() < until, `${what}: the details pane does not show "${heading}"`);
  };

  await h.step('a bookmark filed only in the top catalog, opened from the tree: the details pane leaves the row of before for it', async () => {
    await detailsShow('Example site', 'the row clicked in the list');
    // The start menu's New > Bookmark files it in the top catalog.
    await organizer.locator('[title="The organiser\'s menu"]').click();
    await organizer.locator('text="New" >> visible=true').first().click();
    await organizer.locator('text="Bookmark" >> visible=true').last().click();
    // The page in a tab of its own (the bookmark's editor open beside it holds a #link too).
    await waitForActive(page, 'vlt://{00000000-0000-0000-0002-000000000004}/add.htm');
    const add = await activeFrame(page, '#link');
    await h.fill(add.locator('#title'), 'Quay');
    await h.fill(add.locator('#link'), 'https://example.org/quay');
    await add.press('#link', 'Enter');
    await closed(page, 'vlt://{00000000-0000-0000-0002-000000000004}/add.htm', () => add.textContent('#state').catch(() => ''));
    band = await frameShowing(page, '.pageFrameSidebar');
    organizer = band;
    tree = catalogTree(band);
    await (await tree.shownUnder('My Catalogs', 'Quay')).first().click();
    let editor = null;
    for (const until = Date.now() + 20000; !editor && Date.now() < until;) {
      for (const f of page.frames())
        if (await f.evaluate(() => !!document.getElementById('link') && document.getElementById('link').value === 'https://example.org/quay').catch(() => false))
          editor = f;
      if (!editor) await page.waitForTimeout(200);
    }
    assert.ok(editor, 'no editor shows the bookmark');
    quayEditor = editor;
    // The item the tree opened is the one the details pane shows, not the list's row of before.
    await detailsShow('Quay', 'the bookmark opened from the tree');
  });

  await h.step('the top catalog\'s bookmark: its editor\'s catalog field names the top catalog', async () => {
    const field = quayEditor.locator('#basic a[name="CatalogEdit"]');
    await quayEditor.waitForFunction(() => (document.querySelector('#basic a[name="CatalogEdit"]') || {}).innerText === 'My Catalogs', null,
      { timeout: 20000 }).catch(async (e) => { throw new Error(`the catalog field shows "${await field.innerText()}": ${e.message}`); });
  });

  await h.step('the top catalog\'s bookmark filed in Office by its editor\'s chooser: the tree shows it under Office alone, at once', async () => {
    const editor = quayEditor;
    const field = editor.locator('#basic a[name="CatalogEdit"]');
    await field.click();
    await waitForActive(page, 'vlt://{general}/selectcatalog.htm');
    const chooser = catalogTree(await activeFrame(page, '#pick a[_type="text"]'));
    const box = (t) => chooser.text(t).first().locator('xpath=preceding-sibling::input[@type="checkbox"]');
    await chooser.shownUnder('My Catalogs', 'Office');
    assert.equal(await box('My Catalogs').isChecked(), true, 'the top catalog the bookmark is filed in is not ticked');
    // Office ticked instead: the top catalog gives way.
    await chooser.under('My Catalogs', 'Office').first().click();
    const ticked = () => chooser.frame.evaluate(() => [...document.querySelectorAll('#pick input[type=checkbox]:checked')]
      .map((b) => b.parentElement.querySelector('a[_type="text"]').innerText));
    await chooser.frame.waitForFunction(() => {
      const on = [...document.querySelectorAll('#pick input[type=checkbox]:checked')];
      return on.length === 1 && on[0].parentElement.querySelector('a[_type="text"]').innerText === 'Office';
    }, null, { timeout: 20000 }).catch(async (e) => { throw new Error(`ticked: ${JSON.stringify(await ticked())}: ${e.message}`); });
    await tabTo(page, chooser.frame, 'ok');
    await page.keyboard.press('Enter');
    await editor.waitForFunction(() => document.querySelector('#basic a[name="CatalogEdit"]').innerText === 'Office', null, { timeout: 20000 });
    await editor.click('#save');
    await tree.shownUnder('Office', 'Quay');
    // Out of the top catalog: every Quay the tree shows under it is the one under Office.
    const count = async () => [await under('My Catalogs', 'Quay').count(), await under('Office', 'Quay').count()];
    for (const until = Date.now() + 20000; ; await page.waitForTimeout(200)) {
      const [all, office] = await count();
      if (all === 1 && office === 1) break;
      assert.ok(Date.now() < until, `the tree shows Quay ${all} times under the top catalog, ${office} under Office`);
    }
    await editor.click('#saveClose');
  });

  await h.step('the filter group\'s menu opens the editor in a tab, and a saved filter is listed', async () => {
    await text('Filters').locator('xpath=preceding-sibling::img[@_type="junction"]').click();
    await menu('Filters', 'New filter');
    // The filter's editor, by its entity field (the item's editor stays in its tab).
    const edit = await frameShowing(page, '#entity');
    await edit.click('#title');
    await page.keyboard.type('Dunes');
    await edit.click('#text');
    await page.keyboard.type('Du');
    await edit.click('#save');
    await edit.waitForFunction(() => document.getElementById('state').textContent === 'Saved.', null, { timeout: 20000 });
    // The editor has a window tab of its own: back in the organiser's, the tree lists the filter
    // in the Filters group (and, filed in the top catalog as a new item is, under My Catalogs).
    await h.toTabAt(page, 0);
    band = await frameShowing(page, '.pageFrameSidebar');
    tree = catalogTree(band);
    await under('Filters', 'Dunes').first().waitFor({ state: 'visible', timeout: 20000 });
    await under('My Catalogs', 'Dunes').first().waitFor({ state: 'attached', timeout: 20000 });
  });

  await h.step('deleting a catalog asks first: cancelled it stays', async () => {
    // The question comes once the command has reached the engine, later on a busy machine: the
    // person answers it, and then looks at the tree.
    answers.push(false);
    await menu('Office', 'Delete');
    await question(/^confirm: /);
    await page.waitForTimeout(500);
    assert.equal(await text('Office').count(), 1);
  });

  await h.step('confirmed, the catalog goes: its item\'s page in this window closes unasked, another window\'s asks', async () => {
    // A second organiser in a window tab of its own shows the bookmark in its editor too.
    await h.handOver(organize);
    await page.waitForFunction(() => document.querySelectorAll('#tabs .tab').length === 3, null, { timeout: 20000 });
    const second = await h.activeFrame(page, '.pageFrameSidebar');
    const otherTree = catalogTree(second);
    await otherTree.shownUnder('Office', 'Example site');
    await otherTree.under('Office', 'Example site').first().click();
    const bookmarkTab = (f) => f.locator('.tabstripTabNormal, .tabstripTabActive', { hasText: 'Bookmark' });
    await bookmarkTab(second).waitFor({ timeout: 20000 });
    // Both editors open on it, each with its catalogs filled in (the last of its opening).
    const editors = async () => (await Promise.all(page.frames().map((f) => f.evaluate(() => !!document.getElementById('title') &&
      document.getElementById('title').value === 'Example site' && !!document.querySelector('#basic a')).catch(() => false))))
      .filter(Boolean).length;
    for (const until = Date.now() + 20000; (await editors()) < 2 && Date.now() < until;) await page.waitForTimeout(200);
    assert.equal(await editors(), 2, 'the bookmark open in the editors of both windows');
    // Back in the first organiser, where the bookmark's editor is open in a tab, the catalog
    // is deleted: the bookmark was filed only there and goes too.
    await h.toTabAt(page, 0);
    band = await h.activeFrame(page, '.pageFrameSidebar');
    tree = catalogTree(band);
    answers.push(true, true);
    await menu('Office', 'Delete');
    await text('Office').waitFor({ state: 'detached', timeout: 20000 });
    // This window's editor closes without a question; the other window's asks once, and closes
    // when the person agrees.
    await bookmarkTab(band).waitFor({ state: 'detached', timeout: 20000 });
    await bookmarkTab(second).waitFor({ state: 'detached', timeout: 20000 });
    await question(/^confirm: Delete this catalog/);
    await question(/^confirm: This item was deleted elsewhere\. Close its page\?$/);
    await page.waitForTimeout(500);
    assert.deepEqual(asked, [], 'one question of each');
  });
});
