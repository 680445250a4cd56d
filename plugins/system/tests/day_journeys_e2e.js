// A person's everyday jobs in the organiser, in Debian's Chromium, each journey from a fresh home
// (the whole system installed, the main program as a real process) and ending after a restart of
// the organiser. VLT_JOURNEY names the journey: "datafile" (a password-protected data file made
// from the organiser's menu; its item's editor comes back with it, not with the other file),
// "bookmark" (added, its address shown, opened in a tab, flagged), "file" (added, opened through
// the desktop's opener, here one that records what it was given, and saved to disk), "filter"
// (saved, listed under Filters and applied), "exchange" (two catalogs exported, deleted, imported
// and back).
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');
const { pageWith } = o;

const journey = process.env.VLT_JOURNEY;
h.feedEnvironment();  // no keyring of the machine's; local addresses allowed
const shot = h.screenshots(`day-${journey}`);
const start = 'vlt://{general}/start.htm';
const docs = path.join(h.home, 'Documents', 'Veltrane');
// A local web server: the bookmarks' addresses.
const web = h.feedServer('Coast weather', []);

// The desktop's opener replaced by one that records each call (its arguments and the file's text).
const opened = path.join(h.home, 'opened.log');
const binDir = path.join(h.home, 'bin');
fs.mkdirSync(binDir, { recursive: true });
fs.writeFileSync(path.join(binDir, 'xdg-open'), `#!/bin/sh\nprintf 'open %s\\n' "$@" >> '${opened}'\ncat "$1" >> '${opened}'\n`,
  { mode: 0o755 });
h.env.PATH = `${binDir}:${process.env.PATH}`;

// The organiser's own tab shown again; answers its catalog tree (the sidebar).
async function organiser(page) {
  await page.locator(`#tabs .tab[title^="${start}"]:not([title*="url="])`).first().click();
  await o.waitForActive(page, start);
  const frame = await o.activeFrame(page, '.pageFrameSidebar');
  const tree = o.catalogTree(frame);
  await tree.text('My Catalogs').first().waitFor({ timeout: 20000 });
  return tree;
}
// A tab's page of one item of the data file (its editor), the item's id in its address or the one it frames.
const namesItem = (url) => /itemid(=|%3d|%253d)/i.test(url);
// The tabs brought back at a start (the last of them in the strip) each show their address.
const settled = (page) => page.waitForFunction(() => [...document.querySelectorAll('#tabs .tab')]
  .every((t) => t.title && t.title !== 'about:blank'), null, { timeout: 30000 })
  .catch(async (e) => { throw new Error(`a tab brought back shows no address: ${JSON.stringify(await o.tabs(page))}: ${e.message}`); });
// The tabs' addresses, for counting what a step opened.
const urls = async (page) => (await o.tabs(page)).map((t) => t.url);
async function newTabs(page, before, n = 1) {
  await page.waitForFunction((k) => document.querySelectorAll('#tabs .tab').length >= k, before.length + n, { timeout: 20000 });
  await page.waitForTimeout(500);  // a second tab opened by the same click would be there by now
  const now = await urls(page);
  const added = [...now];
  for (const u of before) if (added.includes(u)) added.splice(added.indexOf(u), 1);
  assert.equal(now.length, before.length + n, `one click opens ${n} tab(s): ${JSON.stringify(now)}`);
  return added;
}
// A bookmark's editor standing in a tab of its own: its address, as "Edit" of its menu in the tree
// opens it (a dialog, closed again by Escape), handed to the main program; the organiser's tab is
// shown again. Answers the editor's tab's address.
async function editorInTab(page, title) {
  const tree = await organiser(page);
  let before = await urls(page);
  await tree.menu(title, 'Edit');
  await newTabs(page, before);
  await page.waitForFunction(() => [...document.querySelectorAll('#tabs .tab.active')].some((t) => /itemid(=|%3d|%253d)/i.test(t.title)),
    null, { timeout: 20000 });
  const dialog = (await o.tabs(page)).find((t) => t.active).url;
  await pageWith(page, '#link');
  await page.keyboard.press('Escape');
  await page.waitForFunction((u) => ![...document.querySelectorAll('#tabs .tab')].some((t) => t.title === u), dialog, { timeout: 20000 });
  // The editor's own address, when the organiser frames it.
  let address = (/[?&]url=([^&#]*)/i.exec(dialog) || [])[1] || dialog;
  while (/%[0-9a-f]{2}/i.test(address)) address = decodeURIComponent(address);
  assert.ok(namesItem(address), `the editor's address: ${dialog}`);
  before = await urls(page);
  await o.handOver(address);
  const [tab] = await newTabs(page, before);
  assert.ok(namesItem(tab), `the editor's tab: ${tab}`);
  await o.waitForActive(page, tab);
  await pageWith(page, '#link');
  await page.locator(`#tabs .tab[title^="${start}"]:not([title*="url="])`).first().click();
  await o.waitForActive(page, start);
  return tab;
}
// The bookmark's editor shown in the organiser, once its form is filled in whole (the catalogs'
// link comes last).
async function editorOf(page) {
  const editor = await pageWith(page, '#link');
  await editor.locator('#basic a').first().waitFor({ timeout: 20000 });
  return editor;
}
// The details pane's page (in any frame) once it shows the item of that title.
async function detailsOf(page, title) {
  for (const until = Date.now() + 20000; ;) {
    for (const f of page.frames())
      if (await f.evaluate((t) => !!document.getElementById('fields') && document.getElementById('title').innerText === t, title)
        .catch(() => false)) return f;
    if (Date.now() >= until) throw new Error(`no details pane shows ${title}: ${page.frames().map((f) => f.url())}`);
    await page.waitForTimeout(100);
  }
}
// The details pane names the field's value (a pattern), read as it stands on screen.
const paneSays = (pane, label, pattern) => pane.waitForFunction(([l, p]) => [...document.getElementById('fields').rows]
  .some((r) => r.cells[0].innerText === l && new RegExp(p).test(r.cells[1].innerText)), [label, pattern], { timeout: 20000 })
  .catch(async (e) => {
    throw new Error(`the details pane shows ${await pane.innerText('#fields').catch(() => '?')}: ${e.message}`);
  });
// The editors of the bookmark open in any frame (a row that opened one would add to them).
const editors = async (page) => (await Promise.all(page.frames().map((f) => f.evaluate(() => !!document.getElementById('link'))
  .catch(() => false)))).filter(Boolean).length;
// The list's row of the bookmark shows a flag.
const flaggedRow = () => [...document.querySelectorAll('tr')]
  .some((r) => r.innerText.includes('Coast weather') && r.querySelector('img[flag]') && r.querySelector('img[flag]').getAttribute('flag') !== '0');
// A file of the disk added by its path, typed at the page of the start menu's New > File.
async function addFile(page, file) {
  await h.fromStartMenu((await organiser(page)).frame, 'New', 'File');
  await o.waitForActive(page, 'vlt://{00000000-0000-0000-0002-000000000003}/add.htm', 'Add files');
  const frame = await o.frameWith(page, '#path', 40000);
  await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'path', null, { timeout: 20000 });
  await page.keyboard.type(file);
  await page.keyboard.press('Enter');
  await o.says(frame, 'state', 'Added.');
}
// Files a title into a catalog by dragging it from the top catalog.
async function fileInto(page, tree, title, catalog) {
  await tree.under('My Catalogs', title).first().waitFor({ timeout: 20000 });
  await o.drag(page, tree.under('My Catalogs', title).first(), tree.text(catalog).first());
  await tree.shownUnder(catalog, title);
}

// The organiser's Filters band, from its start menu's Go to: the saved filter listed in its
// catalog, and a click on it showing the items it selects; then back to the Catalogs band.
async function filtersBand(page) {
  const { frame } = await organiser(page);
  await h.goToBand(frame, 'Filters');
  // The band's own tree (the other bands' trees stay in the sidebar, hidden).
  const shown = (t) => frame.locator('a[_type="text"] >> visible=true', { hasText: new RegExp(`^${t}(\\(\\d+\\))?$`) }).first();
  await shown('My Catalogs').waitFor({ timeout: 20000 });
  await shown('Filters').waitFor({ state: 'hidden', timeout: 20000 });  // the Catalogs band's group: gone with its band
  await shown('Coast things').waitFor({ timeout: 20000 }).catch(async (e) => {
    throw new Error(`the Filters band shows ${await frame.locator('a[_type="text"] >> visible=true').allInnerTexts()}: ${e.message}`);
  });
  await shown('Coast things').click();
  const list = await pageWith(page, 'a#edit');
  await list.locator('#items >> text=Coast weather').first().waitFor({ timeout: 20000 });
  assert.equal(await list.locator('#items >> text=Hill map').count(), 0);
  await shot(page, 'filters-band');
  await h.goToBand(frame, 'Catalogs');
}

let site;
h.run({
  setUp: async () => {
    site = (await web.listen()).replace('/news.xml', '');
  },
  // The data-file journey starts as the desktop starts the organiser: on the default file.
  start: () => (journey === 'datafile' ? o.startOrganizer() : h.startMain('vlt://{system}/login.htm')),
  viewport: { width: 1280, height: 800 }, shot: shot.file('failed'), end: () => web.close(),
}, async (t) => {
  let { context, page } = t;
  let dialogs = o.dialogs(page);  // the questions of the page shown now (a restart shows another)
  let password = 'pw';
  let secondEditor;  // the data-file journey's editor of an item of its second file

  if (journey === 'datafile') {
    await h.step('the first start opens the default data file, made without a password', async () => {
      await o.waitForActive(page, start, undefined, 60000);
      await organiser(page);
      assert.ok(fs.existsSync(path.join(docs, 'default.vlt')));
    });
    await h.step('a bookmark added; its editor, its address handed to the program, stands in a tab of its own', async () => {
      await o.addBookmark(page, 'Coast weather', `${site}/coast`);
      // Its address, as "Edit" of its menu in the tree opens it (a dialog, closed again by Escape).
      await editorInTab(page, 'Coast weather');
    });
    await h.step('a bookmark\'s editor holds a change not saved yet', async () => {
      const tree = await organiser(page);
      await tree.text('Coast weather').first().click();
      const editor = await editorOf(page);
      await editor.click('#title');
      await page.keyboard.press('End');
      await page.keyboard.type(' and tides');
      await page.keyboard.press('Tab');  // leaving the field hands its change to the form
    });
    await h.step('"My page" holds a note, a picture and the data statistics; the Feeds band shown', async () => {
      const menu = await o.activeFrame(page, '[title="The organiser\'s menu"]');
      const myPage = menu.locator('text="My page" >> visible=true');
      for (let i = 0; i < 3 && !(await myPage.count()); ++i) {
        await menu.locator('[title="The organiser\'s menu"]').click();
        await myPage.first().waitFor({ timeout: 3000 }).catch(() => {});
      }
      await myPage.first().click();
      await o.waitForActive(page, 'vlt://{page}/default.htm');
      await o.frameWith(page, '#zone .frameRegion');
      const parts = ['{F2675FC2-F98A-4131-9BB4-391BA34D695F}', '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D506}',
        '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D504}'];  // note, picture, data statistics
      for (const [i, id] of parts.entries()) await o.addWebPart(page, id, i + 1);
      const zone = await o.activeFrame(page, '#zone');
      await zone.locator('.webpartContainer', { hasText: 'Data statistics' }).first().locator('text=Items').waitFor({ timeout: 20000 });
      const out = await o.partsInsideRegions(page, path.dirname(shot.file('x')));
      assert.deepEqual(out, [], `a web part of "My page" stands out of its region: ${JSON.stringify(out)}`);
      await organiser(page);
      const bands = await o.activeFrame(page, '.frameSplitterV');
      await h.goToBand(bands, 'Feeds');
      await o.dismissReminder(page).catch(() => {});
      // The band stays: the organiser's tab shown again as it is.
      await page.locator(`#tabs .tab[title^="${start}"]:not([title*="url="])`).first().click();
      await o.waitForActive(page, start);
    });
    // "My page" of a data file: the tab shown, its zone's frame.
    const myPage = async () => {
      await page.locator('#tabs .tab[title^="vlt://{page}/default.htm"]').first().click();
      await o.waitForActive(page, 'vlt://{page}/default.htm');
      return o.frameWith(page, '#zone .frameRegion');
    };
    const addPage = 'vlt://{bookmark}/add.htm';
    await h.step('"My page" shows the first data file\'s statistics; a bookmark half typed in its add page', async () => {
      const zone = await myPage();
      await zone.locator('.webpartContainer', { hasText: 'Data statistics' }).first().waitFor({ timeout: 20000 });
      await o.handOver(addPage);
      await o.waitForActive(page, addPage);
      const add = await o.activeFrame(page, '#link');
      await add.waitForFunction(() => document.activeElement && document.activeElement.id === 'title', null, { timeout: 20000 });
      await page.keyboard.type('Half typed');
      await page.keyboard.press('Tab');
      await page.locator(`#tabs .tab[title^="${start}"]:not([title*="url="])`).first().click();
      await o.waitForActive(page, start);
    });
    await h.step('"Data files..." in the organiser\'s menu; a file with a password made there by keyboard', async () => {
      const frame = await o.activeFrame(page, '[title="The organiser\'s menu"]');
      await frame.locator('[title="The organiser\'s menu"]').click();
      await frame.locator('text="Data files..." >> visible=true').first().click();
      await o.waitForActive(page, 'vlt://{system}/login.htm');
      await shot(page, 'login');
      password = 'secret words';
      // The open file's change in hand: the person is asked first; "no" makes nothing.
      dialogs.answers.push(false);
      await assert.rejects(o.createDataFile(page, 'Private', password), /keeps its changes/);
      assert.ok(dialogs.asked.some((q) => /^confirm: .*default\.vlt has changes that are not saved yet/.test(q)), dialogs.asked.join('\n'));
      assert.ok(!fs.existsSync(path.join(docs, 'Private.vlt')), 'a new file made though the person said no');
      // "Yes" the second time: made and opened at once; the page asks for the password again.
      const askedBefore = dialogs.asked.length;
      dialogs.answers.push(true);
      await page.keyboard.type(password);
      await page.keyboard.press('Tab');
      await page.keyboard.type(password);
      await page.keyboard.press('Enter');
      await o.waitForActive(page, start, undefined, 120000);
      const file = path.join(docs, 'Private.vlt');
      assert.ok(fs.existsSync(file));
      // Encrypted: not a plain SQLite file.
      const head = fs.readFileSync(file).subarray(0, 16).toString('latin1');
      assert.notEqual(head, 'SQLite format 3\0');
      // One organiser, drawn again for the new file: its tree, and a page in its content pane.
      const organisers = (await o.tabs(page)).filter((t) => t.url.startsWith(start));
      assert.equal(organisers.length, 1, `one organiser tab: ${JSON.stringify(await o.tabs(page))}`);
      const tree = await organiser(page);
      await tree.frame.waitForFunction(() => {
        const shown = [...document.querySelectorAll('iframe')].filter((f) => f.getClientRects().length &&
          getComputedStyle(f).visibility !== 'hidden' && f.getBoundingClientRect().width > 300 && f.getBoundingClientRect().height > 300);
        return shown.some((f) => f.contentDocument && f.contentDocument.body && f.contentDocument.body.innerText.trim() !== '');
      }, null, { timeout: 20000 }).catch(async (e) => {
        await shot(page, 'empty-content');
        throw new Error(`the organiser's content pane shows nothing: ${e.message}`);
      });
      await shot(page, 'opened');
      // The first file's item is not in the new one: its editor's tab is gone, not shown anew.
      await page.waitForFunction(() => ![...document.querySelectorAll('#tabs .tab')].some((t) => /itemid(=|%3d|%253d)/i.test(t.title)),
        null, { timeout: 20000 }).catch(async () => { throw new Error(`an item's tab stays: ${JSON.stringify(await urls(page))}`); });
      // Asked once: the changed editor given up with its data file does not ask again as it goes.
      const asked = dialogs.asked.slice(askedBefore);
      assert.equal(asked.length, 1, `the person was asked ${asked.length} times: ${asked.join('\n')}`);
      assert.match(asked[0], /^confirm: .*default\.vlt has changes that are not saved yet/);
    });
    await h.step('"My page" and the add page are shown anew from the new data file', async () => {
      const zone = await myPage();
      await zone.waitForFunction(() => ![...document.querySelectorAll('.webpartContainer')]
        .some((c) => c.textContent.includes('Data statistics')), null, { timeout: 20000 })
        .catch(() => { throw new Error('"My page" still shows the first data file\'s statistics'); });
      await shot(page, 'my-page-anew');
      await page.locator(`#tabs .tab[title^="${addPage}"]`).first().click();
      await o.waitForActive(page, addPage);
      const add = await o.activeFrame(page, '#link');
      await add.waitForFunction(() => document.getElementById('title').value === '', null, { timeout: 20000 })
        .catch(async () => { throw new Error(`the add page still holds "${await add.inputValue('#title')}"`); });
      await page.locator(`#tabs .tab[title^="${start}"]:not([title*="url="])`).first().click();
      await o.waitForActive(page, start);
    });
    await h.step('a bookmark of the new file added at that add page; its editor left in a tab of its own', async () => {
      await page.locator(`#tabs .tab[title^="${addPage}"]`).first().click();
      await o.waitForActive(page, addPage);
      const add = await o.activeFrame(page, '#link');
      await add.click('#title');
      await page.keyboard.type('Tide chart');
      await page.keyboard.press('Tab');
      await page.keyboard.type(`${site}/tides`);
      await page.keyboard.press('Enter');
      await o.closed(page, addPage, () => add.textContent('#state').catch(() => ''));
      secondEditor = await editorInTab(page, 'Tide chart');
      // A web page after it: stored last, the tab a start brings back last.
      await o.handOver(`${site}/tides`);
      await o.waitForActive(page, `${site}/tides`);
    });
  } else {
    await h.step('a data file made at the login page', () => o.createDataFile(page, 'Trips', password));
  }

  if (journey === 'bookmark') {
    const url = `${site}/coast`;
    // The start menu's New opens the add page at its plug-in's id.
    const startMenuAdd = 'vlt://{00000000-0000-0000-0002-000000000004}/add.htm';
    await h.step('a bookmark added from New > Bookmark of the organiser\'s menu, kept over the questions of Escape and of Ctrl+W; no menu stays on screen', async () => {
      const tree = await organiser(page);
      // The menus' entries shown in the organiser's frame.
      const menus = () => tree.frame.evaluate(() => [...document.querySelectorAll('td[class*="_popup"]')]
        .filter((e) => e.getClientRects().length && getComputedStyle(e).visibility !== 'hidden')
        .map((e) => e.innerText.trim()));
      await h.fromStartMenu(tree.frame, 'New', 'Bookmark');
      const add = await pageWith(page, '#link');
      await shot(page, 'new-bookmark');
      assert.deepEqual(await menus(), [], 'menu entries on screen over the add page');
      // Escape over a half-typed title asks first; "no" keeps the page and what was typed.
      await add.click('#title');
      await page.keyboard.type('Coast');
      const askedBefore = dialogs.asked.length;
      dialogs.answers.push(false);
      await page.keyboard.press('Escape');
      await dialogs.askedTimes(askedBefore + 1);
      assert.deepEqual(dialogs.asked.slice(askedBefore), ['confirm: Close without adding what you typed?']);
      await page.keyboard.type(' weather');
      await add.waitForFunction(() => document.getElementById('title').value === 'Coast weather', null, { timeout: 20000 });
      // Closing its tab asks the same; "no" keeps the tab and what was typed.
      dialogs.answers.push(false);
      await page.keyboard.press('Control+W');
      await dialogs.askedTimes(askedBefore + 2);
      assert.equal(dialogs.asked[askedBefore + 1], 'confirm: Close without adding what you typed?');
      assert.ok((await o.tabs(page)).some((t) => t.url.startsWith(startMenuAdd)), 'kept, the add page\'s tab stays');
      assert.equal(await add.inputValue('#title'), 'Coast weather');
      await h.fill(add.locator('#link'), url);
      await add.press('#link', 'Enter');
      await o.closed(page, startMenuAdd, () => add.textContent('#state').catch(() => ''));
      assert.equal(dialogs.asked.length, askedBefore + 2, 'added, the page closes unasked');
      await organiser(page);
      await shot(page, 'menu-closed');
      assert.deepEqual(await menus(), [], 'menu entries on screen after the add page closed');
    });
    await h.step('chosen in the tree, the bookmark\'s editor shows its address', async () => {
      const tree = await organiser(page);
      await tree.text('Coast weather').first().click();
      const editor = await pageWith(page, '#link');
      await editor.waitForFunction((u) => document.getElementById('link').value === u, url, { timeout: 20000 });
      assert.equal(await editor.inputValue('#title'), 'Coast weather');
      await shot(page, 'editor');
    });
    await h.step('a double-click in the tree opens its address in one new tab', async () => {
      const tree = await organiser(page);
      const before = await urls(page);
      await tree.text('Coast weather').first().dblclick();
      assert.deepEqual(await newTabs(page, before), [url]);
      assert.equal(await tree.frame.evaluate(() => String(getSelection())), '', 'the double-click selected no text');
      await o.waitForActive(page, url);
      await shot(page, 'opened');
    });
    await h.step('Open in its editor, and "Open" from its menu in the tree, open it again', async () => {
      const tree = await organiser(page);
      // The item's editor is open from an earlier step: a second click in the tree may load it
      // again, and a click on its page while it goes would be lost. The editor used is the page
      // that stands after the click.
      const marked = await Promise.all(page.frames().map((f) => f.evaluate(() => {
        if (!document.getElementById('link')) return false;
        window.__vltBefore = true;
        return true;
      }).catch(() => false)));
      await tree.text('Coast weather').first().click();
      if (marked.some(Boolean)) {
        for (const until = Date.now() + 3000; Date.now() < until;) {
          const fresh = await Promise.all(page.frames().map((f) => f.evaluate(() =>
            !!document.getElementById('link') && !window.__vltBefore).catch(() => false)));
          if (fresh.some(Boolean)) break;
          await page.waitForTimeout(100);
        }
      }
      const editor = await editorOf(page);
      let before = await urls(page);
      await editor.click('#open');
      assert.deepEqual(await newTabs(page, before), [url]);
      const again = await organiser(page);
      before = await urls(page);
      await again.menu('Coast weather', 'Open');
      assert.deepEqual(await newTabs(page, before), [url]);
    });
    let pane;
    await h.step('previewed from its row\'s menu and flagged by keyboard from its flag cell in My Catalogs\' list, the details pane names the flag', async () => {
      const tree = await organiser(page);
      await tree.text('My Catalogs').first().click();
      const list = await pageWith(page, 'img[flag]');
      // Shown in the details pane without being opened: no tab and no editor more.
      const before = { tabs: await urls(page), editors: await editors(page) };
      await list.locator('tr', { hasText: 'Coast weather' }).locator('a', { hasText: 'Coast weather' }).first().click({ button: 'right' });
      const preview = list.locator('text="Preview" >> visible=true').first();
      await preview.waitFor({ timeout: 10000 });
      await preview.click();
      pane = await detailsOf(page, 'Coast weather');
      await paneSays(pane, 'Flag', '^None$');
      assert.deepEqual(await urls(page), before.tabs, 'the preview opened a tab');
      assert.equal(await editors(page), before.editors, 'the preview opened an editor');
      await o.tabUntil(page, list, 'img[flag]', 'Coast weather', 60, 'the flag of Coast weather');
      await page.keyboard.press('Enter');
      await list.waitForFunction(flaggedRow, null, { timeout: 20000 });
      await shot(page, 'flagged');
      // The pane shown before the change follows it.
      await paneSays(pane, 'Flag', '^(?!None$).');
      assert.equal(await editors(page), before.editors, 'flagging opened an editor');
    });
    await h.step('rated five with the mouse in the list, its editor shows the flag and the rating', async () => {
      const tree = await organiser(page);
      await tree.text('My Catalogs').first().click();
      const list = await pageWith(page, 'img[flag]');
      const row = list.locator('tr', { hasText: 'Coast weather' });
      await row.locator('div[rating] img').nth(4).click();
      await list.waitForFunction(() => [...document.querySelectorAll('tr')].some((r) => r.innerText.includes('Coast weather') &&
        r.querySelector('div[rating]') && r.querySelector('div[rating]').getAttribute('rating') === '5'), null, { timeout: 20000 });
      await paneSays(pane, 'Rating', '^5 of 5$');
      // The icons as the list and the editor show them (their addresses differ by frame), once
      // loaded: an image still on its way draws nothing.
      const bytes = async (f, selector) => {
        await f.waitForFunction((s) => {
          const img = document.querySelector(s);
          return img && img.complete && img.naturalWidth > 0;
        }, selector, { timeout: 20000 });
        return f.evaluate((s) => {
          const img = document.querySelector(s);
          const c = document.createElement('canvas');
          c.width = 16;
          c.height = 16;
          c.getContext('2d').drawImage(img, 0, 0, 16, 16);
          return c.toDataURL();
        }, selector);
      };
      const flagIcon = await bytes(list, 'tr img[flag]:not([flag="0"])');
      await (await organiser(page)).text('Coast weather').first().click();
      const editor = await editorOf(page);
      await editor.waitForFunction(() => {
        const stars = [...document.querySelectorAll('span[name="Rating"] img')].map((i) => i.src);
        return stars.length === 5 && new Set(stars).size === 1;
      }, null, { timeout: 20000 }).catch(async (e) => {
        throw new Error(`the editor shows ${await editor.innerHTML('#basic')}: ${e.message}`);
      });
      assert.equal(await bytes(editor, 'span[name="Flag"] img'), flagIcon, 'the editor shows the flag set in the list');
      await shot(page, 'editor-flag-rating');
    });
    await h.step('a star given in the editor in the organiser marks its tab once; Escape asks as over typed text: "no" keeps it, "yes" closes it', async () => {
      const editor = await editorOf(page);
      const tree = await organiser(page);
      const shown = () => tree.frame.evaluate(() => [...document.querySelectorAll('.pageFrameTab, .tabstripTab, .tabstripTabActive')]
        .map((e) => e.textContent.replace(/\u00d7/g, '').trim()).filter((t) => t));
      await editor.locator('span[name="Rating"] img').nth(1).click();
      await tree.frame.waitForFunction(() => [...document.querySelectorAll('.tabstripTabActive')].some((e) => /^\* Coast weather - Bookmark \*$/.test(e.textContent.trim())),
        null, { timeout: 20000 }).catch(async (e) => { throw new Error(`the tabs read ${JSON.stringify(await shown())}: ${e.message}`); });
      await editor.click('#title');
      const before = dialogs.asked.length;
      dialogs.answers.push(false);
      await page.keyboard.press('Escape');
      await dialogs.askedTimes(before + 1);
      assert.match(dialogs.asked[before], /Your changes have not been saved/);
      assert.equal(await editors(page), 1, 'kept, the editor stays');
      dialogs.answers.push(true);
      await page.keyboard.press('Escape');
      for (const until = Date.now() + 20000; await editors(page); await page.waitForTimeout(100))
        if (Date.now() > until) throw new Error(`Escape left the editor open: ${JSON.stringify(await shown())}`);
      assert.equal(dialogs.asked.length, before + 2, JSON.stringify(dialogs.asked));
    });
    await h.step('Ctrl+W on the bookmark\'s editor in a tab of its own over a typed title asks: "no" keeps the tab and the title, "yes" closes it', async () => {
      const tab = await editorInTab(page, 'Coast weather');
      await page.locator(`#tabs .tab[title="${tab}"]`).click();
      await o.waitForActive(page, tab);
      const editor = await pageWith(page, '#title');
      await editor.click('#title');
      await page.keyboard.press('End');
      await page.keyboard.type(' today');
      const before = dialogs.asked.length;
      dialogs.answers.push(false);
      await page.keyboard.press('Control+W');
      await dialogs.askedTimes(before + 1);
      assert.match(dialogs.asked[before], /Your changes have not been saved/);
      assert.ok((await o.tabs(page)).some((t) => t.url === tab), 'kept, the editor\'s tab stays');
      assert.equal(await editor.inputValue('#title'), 'Coast weather today');
      dialogs.answers.push(true);
      await page.keyboard.press('Control+W');
      await o.closed(page, tab);
      assert.equal(dialogs.asked.length, before + 2, JSON.stringify(dialogs.asked));
    });
    await h.step('the start menu\'s Recent items lists what was opened, not what was only added; a click opens its address', async () => {
      // A second bookmark, added and never opened.
      await h.fromStartMenu((await organiser(page)).frame, 'New', 'Bookmark');
      const add = await pageWith(page, '#cancel');
      await h.fill(add.locator('#title'), 'Tide table');
      await h.fill(add.locator('#link'), `${site}/tides`);
      await add.press('#link', 'Enter');
      await o.closed(page, startMenuAdd, () => add.textContent('#state').catch(() => ''));
      const tree = await organiser(page);
      await tree.frame.locator('[title="The organiser\'s menu"]').click();
      await tree.frame.locator('text="Recent items" >> visible=true').first().hover();
      // The menu's entry (the tree and the editor's tab show the same title).
      const entry = tree.frame.locator('td[class*="_popup"]', { hasText: 'Coast weather' }).last();
      await entry.waitFor({ timeout: 20000 });
      const listed = await tree.frame.evaluate(() => [...document.querySelectorAll('td[class*="_popup"]')]
        .filter((e) => e.getClientRects().length).map((e) => e.innerText.trim()));
      assert.ok(!listed.includes('Tide table'), `a bookmark never opened is not recent: ${JSON.stringify(listed)}`);
      const before = await urls(page);
      await entry.click();
      assert.deepEqual(await newTabs(page, before), [url]);
      // The tree's Recent list is the same list: the opened bookmark, not the one only added.
      const again = await organiser(page);  // the organiser's tab is the one a restart brings back to the front
      await again.text('Recent').first().click();
      const rows = await pageWith(page, '#items tr[id*=":row:"]');
      const titles = () => rows.evaluate(() => [...document.querySelectorAll('#items tr[id*=":row:"]')].map((r) => r.innerText.trim()));
      await rows.waitForFunction(() => document.querySelector('#items').innerText.includes('Coast weather'), null, { timeout: 20000 })
        .catch(async (e) => { throw new Error(`the Recent list shows ${JSON.stringify(await titles())}: ${e.message}`); });
      assert.ok(!(await titles()).some((t) => t.includes('Tide table')), `a bookmark never opened is not recent: ${JSON.stringify(await titles())}`);
    });
  }

  if (journey === 'file') {
    const disk = path.join(h.home, 'disk');
    fs.mkdirSync(disk, { recursive: true });
    const stored = path.join(disk, 'Packing list.txt');
    fs.writeFileSync(stored, 'boots, map');
    const saved = path.join(h.home, 'saved');
    fs.mkdirSync(saved, { recursive: true });
    await h.step('the Add files page\'s Cancel, reached by Tab beside Add, asks over the typed path, closes the page and adds nothing', async () => {
      const addPage = 'vlt://{00000000-0000-0000-0002-000000000003}/add.htm';
      await h.fromStartMenu((await organiser(page)).frame, 'New', 'File');
      await o.waitForActive(page, addPage, 'Add files');
      const frame = await o.frameWith(page, '#path', 40000);
      await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'path', null, { timeout: 20000 });
      await page.keyboard.type(stored);
      await o.tabTo(page, frame, 'add');
      await page.keyboard.press('Tab');
      assert.equal(await o.focused(frame), 'cancel', 'Tab from Add does not reach Cancel');
      // Beside its action, in its words and its style.
      const [add, cancel] = await frame.evaluate(() => ['add', 'cancel'].map((id) => {
        const e = document.getElementById(id), r = e.getBoundingClientRect(), s = getComputedStyle(e);
        return { text: e.innerText, top: Math.round(r.top), left: Math.round(r.left), right: Math.round(r.right), font: s.font, border: s.border };
      }));
      assert.ok(cancel.text === 'Cancel' && cancel.top === add.top && cancel.left >= add.right && cancel.left - add.right < 20 &&
        cancel.font === add.font && cancel.border === add.border, JSON.stringify({ add, cancel }));
      // The typed path would be lost: the person is asked, and says yes.
      const askedBefore = dialogs.asked.length;
      dialogs.answers.push(true);
      await page.keyboard.press('Enter');
      await o.closed(page, addPage);
      assert.deepEqual(dialogs.asked.slice(askedBefore), ['confirm: Close without adding what you typed?']);
    });
    await h.step('a file added by its path at the page of the start menu\'s New > File', async () => {
      await addFile(page, stored);
      // Once: the path typed before Cancel added nothing.
      const frame = await o.activeFrame(page, '#path');
      await frame.waitForFunction(() => document.querySelectorAll('#items li').length > 0, null, { timeout: 20000 });
      const titles = await frame.$$eval('#items li', (ls) => ls.map((l) => l.textContent));
      assert.equal(titles.filter((t) => t === 'Packing list').length, 1, JSON.stringify(titles));
      await shot(page, 'added');
    });
    await h.step('a double-click in the tree asks how to open it; OK hands a copy to the desktop\'s opener', async () => {
      const tree = await organiser(page);
      await tree.text('Packing list').first().dblclick();
      await o.waitForActive(page, 'vlt://{file}/do.htm');
      const dialog = await o.activeFrame(page, '#openWith');
      await dialog.waitForFunction(() => document.activeElement && document.activeElement.id === 'ok', null, { timeout: 20000 });
      await shot(page, 'open-dialog');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => ![...document.querySelectorAll('#tabs .tab')].some((t) => t.title.includes('/do.htm')),
        null, { timeout: 20000 });
      for (const until = Date.now() + 20000; !fs.existsSync(opened) && Date.now() < until;) await page.waitForTimeout(100);
      const log = fs.readFileSync(opened, 'utf8');
      assert.match(log, /^open .*\/\(\d+\)Packing list\.txt\nboots, map/, log);
      assert.ok(!log.includes(stored), 'a copy is opened, not the file it was added from');
    });
    await h.step('"Open" from its menu, "Save a copy" into a folder by keys: the file is on disk', async () => {
      const tree = await organiser(page);
      await tree.menu('Packing list', 'Open');
      await o.waitForActive(page, 'vlt://{file}/do.htm');
      const dialog = await o.activeFrame(page, '#target');
      // Only the chosen way's field takes input; the arrow keys change the way.
      const enabled = () => dialog.evaluate(() => ['openWith', 'target'].map((id) => !document.getElementById(id).disabled));
      const ways = async (want, why) => {
        await dialog.waitForFunction((w) => ['openWith', 'target'].every((id, i) => !document.getElementById(id).disabled === w[i]),
          want, { timeout: 10000 }).catch(async () => assert.deepEqual(await enabled(), want, why));
      };
      await ways([true, false], 'opening: its program\'s field only');
      await dialog.focus('#open');
      await page.keyboard.press('ArrowDown');
      await ways([false, true], 'saving a copy: its folder\'s field only');
      await page.keyboard.press('ArrowUp');
      await ways([true, false], 'opening again: its program\'s field again');
      await page.keyboard.press('ArrowDown');
      await ways([false, true], 'saving a copy again');
      // The program's field, given up, is passed over on the way to the folder's.
      await page.keyboard.press('Tab');
      await dialog.waitForFunction(() => document.activeElement && document.activeElement.id === 'target', null, { timeout: 10000 });
      await page.keyboard.type(saved);
      await shot(page, 'save-copy');
      await page.keyboard.press('Enter');
      const copy = path.join(saved, 'Packing list.txt');
      for (const until = Date.now() + 20000; !fs.existsSync(copy) && Date.now() < until;) await page.waitForTimeout(100);
      assert.equal(fs.readFileSync(copy, 'utf8'), 'boots, map');
      // A file the person saves is made as new files are (the umask), not as the private copy it came from.
      assert.equal((fs.statSync(copy).mode & 0o777).toString(8), (0o666 & ~process.umask()).toString(8));
    });
    await h.step('the file\'s editor opens it too: Open or save a copy, then Save a copy beside a file of its name leaves that file as it was', async () => {
      const tree = await organiser(page);
      await tree.text('Packing list').first().click();
      const editor = await pageWith(page, '#saveClose');
      await editor.waitForFunction(() => document.getElementById('open').offsetWidth > 0, null, { timeout: 20000 })
        .catch(() => { throw new Error('the file\'s editor offers no Open'); });
      assert.equal((await editor.innerText('#open')).trim(), 'Open or save a copy...');
      const copy = path.join(saved, 'Packing list.txt');
      fs.writeFileSync(copy, 'old');
      fs.chmodSync(copy, 0o640);
      await editor.click('#open');
      await o.waitForActive(page, 'vlt://{file}/do.htm');
      const dialog = await o.activeFrame(page, '#target');
      await dialog.click('#saveas');
      await dialog.click('#target');
      await page.keyboard.type(saved);
      await page.keyboard.press('Enter');
      // Only a folder was typed: the copy takes a free name there, the person's file keeps its text and mode.
      const beside = path.join(saved, 'Packing list (2).txt');
      const text = (f) => { try { return fs.readFileSync(f, 'utf8'); } catch (e) { return ''; } };
      for (const until = Date.now() + 20000; text(beside) !== 'boots, map' && Date.now() < until;) await page.waitForTimeout(100);
      assert.equal(fs.readFileSync(beside, 'utf8'), 'boots, map');
      assert.equal(fs.readFileSync(copy, 'utf8'), 'old');
      assert.equal((fs.statSync(copy).mode & 0o777).toString(8), '640', 'the file beside the copy keeps its own mode');
      await shot(page, 'editor-saved');
    });
  }

  if (journey === 'filter') {
    const long = 'Hill map of the long walk along the northern ridge';
    await h.step('two bookmarks added', async () => {
      await o.addBookmark(page, 'Coast weather', `${site}/coast`);
      await o.addBookmark(page, long, `${site}/hill`);
    });
    await h.step('a filter saved from the Filters menu is listed under Filters at once; renamed, Save and close saves it and closes its tab', async () => {
      const tree = await organiser(page);
      await tree.expand('Filters');
      await tree.menu('Filters', 'New filter');
      await o.waitForActive(page, 'vlt://{filter}/edit.htm', 'Filter');
      const editor = await pageWith(page, '#entity');
      await editor.waitForFunction(() => document.activeElement && document.activeElement.id === 'title', null, { timeout: 20000 });
      await page.keyboard.type('Coast');
      await h.fill(editor.locator('#text'), 'Coast');
      await editor.click('#save');
      await o.says(editor, 'state', 'Saved.');
      await shot(page, 'editor');
      await (await organiser(page)).shownUnder('Filters', 'Coast');
      // Saved, the editor stays for more; back in its tab (an organiser of its own showing it),
      // Save and close stores the new name and closes the tab.
      await page.click('#tabs .tab[title*="edit.htm"]');
      await editor.click('#title');
      await page.keyboard.press('End');
      await page.keyboard.type(' things');
      // "Saved." goes with the first key, while the name still has the keys.
      await editor.waitForFunction(() => document.getElementById('state').textContent === '', null, { timeout: 20000 })
        .catch(async (e) => { throw new Error(`beside the changed name the page says "${await editor.textContent('#state')}": ${e}`); });
      assert.equal(await editor.evaluate(() => document.activeElement.id), 'title');
      await editor.click('#saveClose');
      for (const until = Date.now() + 20000; !editor.isDetached(); await page.waitForTimeout(100))
        if (Date.now() > until) throw new Error(`the editor stays open: ${await editor.textContent('#state').catch(() => '')}`);
      assert.deepEqual((await o.tabs(page)).filter((t) => t.url.includes('edit.htm')), [], 'no tab shows the editor');
      const again = await organiser(page);
      await again.shownUnder('Filters', 'Coast things');
      assert.equal(await again.under('Filters', 'Coast').count(), 0, 'the filter is renamed, not made twice');
      // It selects from every kind (the editor's first choice): such a filter, shown in the tree
      // of every kind, is drawn grey there, as a system catalog is.
      assert.equal(await again.under('Filters', 'Coast things').first().evaluate((a) => getComputedStyle(a).color), 'rgb(128, 128, 128)');
    });
    await h.step('the filter chosen in the tree shows the items it selects', async () => {
      const tree = await organiser(page);
      await tree.under('Filters', 'Coast things').first().click();
      const list = await pageWith(page, 'a#edit');
      await list.locator('#items >> text=Coast weather').first().waitFor({ timeout: 20000 });
      assert.equal(await list.locator('#items >> text=Hill map').count(), 0);
      await shot(page, 'applied');
      assert.deepEqual(await h.sideways(page), []);
    });
    await h.step('a title too long for the sidebar is cut at its edge; a click, the browser or the keys scroll nothing sideways', async () => {
      const tree = await organiser(page);
      const node = tree.under('My Catalogs', long).first();
      await node.waitFor({ state: 'visible', timeout: 20000 });
      // Where a person clicks it: on its first words, the rest cut off by the sidebar.
      await node.click({ position: { x: 12, y: 8 } });
      await pageWith(page, '#link');
      const start = async (what) => {
        const at = await node.evaluate((a) => [a.getBoundingClientRect().left - a.parentElement.getBoundingClientRect().left,
          a.parentElement.scrollLeft]);
        assert.ok(at[0] >= 0 && at[1] === 0, `${what}: the title begins ${at[0]} px into its row, scrolled by ${at[1]}`);
        assert.deepEqual(await h.sideways(page), [], what);
      };
      await start('clicked');
      // Brought into view as the browser does for a tool or a search on the page.
      await node.scrollIntoViewIfNeeded();
      await start('brought into view');
      await o.tabIntoTree(page, tree.frame);
      await o.keysTo(page, tree.frame, 'Coast weather');
      await o.keysTo(page, tree.frame, long);
      await start('reached by the keys');
      await shot(page, 'long-title');
    });
    await h.step('the filter reached by an arrow in My Catalogs shows its editor in the pane; the keys stay with the tree', async () => {
      const tree = await organiser(page);
      const node = (await tree.shownUnder('My Catalogs', 'Coast things')).first();
      await tree.under('My Catalogs', 'Coast weather').first().click();
      const bookmark = await pageWith(page, '#link');
      await bookmark.waitForFunction(() => document.getElementById('title').value === 'Coast weather', null, { timeout: 20000 });
      assert.equal(await o.focusedText(tree.frame), 'Coast weather');
      // Counts each time the tree's frame gives the focus away: a key pressed then goes elsewhere.
      await tree.frame.evaluate(() => {
        window.focusLeft = 0;
        window.addEventListener('blur', (e) => { if (e.target === window) window.focusLeft++; });
      });
      await o.pressAndWait(page, tree.frame, 'ArrowUp');
      assert.ok(await node.evaluate((a) => a === document.activeElement), `the arrow reached "${await o.focusedText(tree.frame)}"`);
      const editor = await pageWith(page, '#entity');
      // Its name filled in, the editor has done what its load does with the focus.
      await editor.waitForFunction(() => document.getElementById('title').value === 'Coast things', null, { timeout: 20000 });
      assert.ok(await editor.evaluate(() => !!window.frameElement), 'the editor shows in the organiser\'s pane');
      const keys = async () => ({
        left: await tree.frame.evaluate(() => window.focusLeft),
        tree: await tree.frame.evaluate(() => document.hasFocus() && document.activeElement.matches('a[_type="text"]')),
        editor: await editor.evaluate(() => (document.hasFocus() ? document.activeElement.id || document.activeElement.tagName : '')),
      });
      assert.deepEqual(await keys(), { left: 0, tree: true, editor: '' }, 'the keys stay with the tree, never in the filter\'s editor');
      await o.pressAndWait(page, tree.frame, 'ArrowDown');
      assert.equal(await o.focusedText(tree.frame), 'Coast weather', 'the next arrow walks on in the tree');
    });
    await h.step('a row of the filter\'s items opens the item, and "Edit the filter" the filter', async () => {
      await (await organiser(page)).under('Filters', 'Coast things').first().click();
      const list = await pageWith(page, 'a#edit');
      await list.locator('#items >> text=Coast weather').first().click();
      const editor = await pageWith(page, '#link');
      await editor.waitForFunction(() => document.getElementById('title').value === 'Coast weather', null, { timeout: 20000 });
      // The item took a tab of its own: the filter's tab is chosen again from the tree.
      await (await organiser(page)).under('Filters', 'Coast things').first().click();
      // The tree's tab may still be drawing the list again when its link is first found: a click
      // on the page it gives way to is lost, so the link is taken again from the page shown.
      let filter = null;
      for (let tries = 0; !filter && tries < 3; tries++) {
        const again = await pageWith(page, 'a#edit');
        await again.click('a#edit', { timeout: 5000 }).catch(() => {});
        filter = await pageWith(page, '#entity', 8000).catch((e) => { if (tries === 2) throw e; return null; });
      }
      await filter.waitForFunction(() => document.getElementById('title').value === 'Coast things', null, { timeout: 20000 });
      assert.equal(await filter.inputValue('#text'), 'Coast');
      // The filter may select the items of one kind: the kinds are the installed plug-ins'.
      const kinds = await filter.locator('#entity option').allInnerTexts();
      assert.ok(kinds.includes('Bookmark') && kinds.includes('Feed'), `the kinds offered: ${kinds}`);
    });
    await h.step('Go to > Filters lists the saved filter in its catalog, and a click on it shows the items it selects', async () => {
      await filtersBand(page);
    });
  }

  if (journey === 'exchange') {
    const file = path.join(docs, 'Two catalogs.vltx');
    await h.step('two catalogs, each with a bookmark', async () => {
      await o.addBookmark(page, 'Coast weather', `${site}/coast`);
      await o.addBookmark(page, 'Hill map', `${site}/hill`);
      const tree = await organiser(page);
      for (const name of ['Beach', 'Hills']) {
        dialogs.answers.push(name);
        await tree.menu('My Catalogs', 'New catalog');
        await tree.under('My Catalogs', name).waitFor({ timeout: 20000 });
      }
      // Beside the catalogs an item shows its kind's icon where a catalog shows its box.
      const left = (l) => l.evaluate((e) => e.getBoundingClientRect().left);
      const icon = tree.under('My Catalogs', 'Coast weather').first().locator('xpath=preceding-sibling::img[@_type="image"]');
      await icon.waitFor({ state: 'visible', timeout: 20000 });
      const box = tree.under('My Catalogs', 'Beach').first().locator('xpath=preceding-sibling::input[@_type="checkbox"]');
      const [a, b] = [await left(icon), await left(box)];
      assert.ok(Math.abs(a - b) <= 4, `an item's icon (${a}) sits where a catalog's box (${b}) does`);
      await fileInto(page, tree, 'Coast weather', 'Beach');
      await fileInto(page, tree, 'Hill map', 'Hills');
      // Empty sub-catalogs, one below the other: part of what is exported.
      for (const [parent, name] of [['Beach', 'Rock pools'], ['Rock pools', 'Low tide']]) {
        dialogs.answers.push(name);
        await tree.menu(parent, 'New catalog');
        await tree.shownUnder(parent, name);
      }
    });
    await h.step('the two exported from My Catalogs\' menu; the dialog says where the file went', async () => {
      const tree = await organiser(page);
      await tree.menu('My Catalogs', 'Export to a file');
      await o.waitForActive(page, 'vlt://{general}/export.htm', 'Export items');
      const dialog = await o.activeFrame(page, '#fileName');
      await dialog.waitForFunction(() => document.activeElement && document.activeElement.id === 'fileName', null, { timeout: 20000 });
      await page.keyboard.press('Control+A');
      await page.keyboard.type('Two catalogs');
      await page.keyboard.press('Enter');
      await o.says(dialog, 'message', `to ${file}.`);
      await shot(page, 'exported');
      await dialog.waitForFunction(() => document.activeElement && document.activeElement.id === 'cancel', null, { timeout: 20000 });
      await page.keyboard.press('Enter');  // Close
      await page.waitForFunction(() => ![...document.querySelectorAll('#tabs .tab')].some((t) => t.title.includes('/export.htm')),
        null, { timeout: 20000 });
      const xml = fs.readFileSync(file, 'utf8');
      for (const t of ['Beach', 'Hills', 'Coast weather', 'Hill map', 'Rock pools', 'Low tide']) assert.ok(xml.includes(t), `${t} is in the document`);
    });
    const rowsFile = path.join(docs, 'Beach rows.vltx');
    await h.step('a catalog\'s list of two kinds exports its chosen rows, offering Export only while rows are chosen', async () => {
      // A stored file beside the bookmark in Beach: the list names no one kind.
      const disk = path.join(h.home, 'disk');
      fs.mkdirSync(disk, { recursive: true });
      const stored = path.join(disk, 'Tide table.txt');
      fs.writeFileSync(stored, 'low water at noon');
      await addFile(page, stored);
      const tree = await organiser(page);
      await fileInto(page, tree, 'Tide table', 'Beach');
      // The toolbar's item buttons, Export among them, are greyed with nothing chosen.
      const exportButton = (list) => list.locator('td[tabindex]:visible', { hasText: /^\s*Export\s*$/ }).first();
      const exportGreyed = (list, greyed) => list.waitForFunction((g) => [...document.querySelectorAll('td[tabindex]')].some((td) =>
        td.getClientRects().length && td.innerText.trim() === 'Export' && (td.getAttribute('aria-disabled') === 'true') === g), greyed,
      { timeout: 20000 }).catch(() => { throw new Error(`Export is ${greyed ? 'not ' : ''}greyed`); });
      await tree.text('Beach').first().click();
      const list = await pageWith(page, '#items tr[id*=":row:"]');
      const row = (title) => list.locator('#items tr[id*=":row:"]', { hasText: title }).first();
      await row('Coast weather').waitFor({ timeout: 20000 });
      await row('Tide table').waitFor({ timeout: 20000 });
      await exportGreyed(list, true);
      for (const title of ['Coast weather', 'Tide table']) await row(title).locator('input[type="checkbox"]').first().click();
      await exportGreyed(list, false);
      await exportButton(list).click();
      await o.waitForActive(page, 'vlt://{general}/export.htm', 'Export items');
      const dialog = await o.activeFrame(page, '#fileName');
      await dialog.waitForFunction(() => document.activeElement && document.activeElement.id === 'fileName', null, { timeout: 20000 });
      assert.equal(await dialog.textContent('#what'), '2 items will be exported.');
      await page.keyboard.press('Control+A');
      await page.keyboard.type('Beach rows');
      await page.keyboard.press('Enter');
      await o.says(dialog, 'message', `to ${rowsFile}.`);
      await dialog.waitForFunction(() => document.activeElement && document.activeElement.id === 'cancel', null, { timeout: 20000 });
      // Done, the dialog tells what was exported, no longer what will be.
      assert.ok(!(await dialog.isVisible('#what')), await dialog.textContent('#what'));
      await page.keyboard.press('Enter');  // Close
      await page.waitForFunction(() => ![...document.querySelectorAll('#tabs .tab')].some((t) => t.title.includes('/export.htm')),
        null, { timeout: 20000 });
      // Each under its own kind: the bookmark's plug-in and the file's.
      const xml = fs.readFileSync(rowsFile, 'utf8');
      for (const t of ['Coast weather', 'Tide table', '00000000-0000-0000-0002-000000000004', '00000000-0000-0000-0002-000000000003'])
        assert.ok(xml.toLowerCase().includes(t.toLowerCase()), `${t} is in the document`);
      assert.ok(!xml.includes('Hill map'), 'only the chosen rows are in the document');
    });
    await h.step('both catalogs deleted, with what was filed only there; their list\'s tab and its bookmark\'s details go with them', async () => {
      const tree = await organiser(page);
      // The two ticked: one list of both in a tab, its first bookmark previewed in the details pane.
      for (const name of ['Beach', 'Hills'])
        await tree.under('My Catalogs', name).first().locator('xpath=preceding-sibling::input[@_type="checkbox"]').click();
      const list = await pageWith(page, '#items tr[id*=":row:"]');
      const row = (title) => list.locator('#items tr[id*=":row:"]', { hasText: title });
      await row('Hill map').first().waitFor({ timeout: 20000 });
      await row('Coast weather').locator('a', { hasText: 'Coast weather' }).first().click({ button: 'right' });
      await list.locator('text="Preview" >> visible=true').first().click();
      const pane = await detailsOf(page, 'Coast weather');
      const remove = async (name) => {
        dialogs.answers.push(true);
        await tree.menu(name, 'Delete');
        await tree.text(name).first().waitFor({ state: 'detached', timeout: 20000 });
      };
      // While one of its catalogs is left the list shows what is filed there.
      await remove('Beach');
      await row('Coast weather').first().waitFor({ state: 'detached', timeout: 20000 });
      assert.equal(await row('Hill map').count(), 1, 'the list shows the catalog that is left');
      await o.says(pane, 'state', 'This item was deleted.');
      assert.equal(await pane.textContent('#title'), '');
      assert.equal(await pane.locator('#fields tr').count(), 0);
      assert.equal(await pane.$eval('#open', (a) => a.style.display), 'none', 'the pane offers to open a deleted item');
      // With the last one its tab goes: no tab shows an empty list of gone catalogs.
      await remove('Hills');
      for (const until = Date.now() + 20000; !list.isDetached();) {
        if (Date.now() >= until) throw new Error(`the list of gone catalogs stays: ${await list.innerText('body').catch(() => '?')}`);
        await page.waitForTimeout(200);
      }
      await tree.text('Coast weather').first().waitFor({ state: 'detached', timeout: 20000 });
      await tree.text('Tide table').first().waitFor({ state: 'detached', timeout: 20000 });
      await shot(page, 'deleted');
    });
    // Imported from the organiser's menu.
    const importFile = async (name) => {
      const frame = await o.activeFrame(page, '[title="The organiser\'s menu"]');
      await frame.locator('[title="The organiser\'s menu"]').click();
      await frame.locator('text="Import..." >> visible=true').first().click();
      await o.waitForActive(page, 'vlt://{general}/import.htm');
      const dialog = await o.activeFrame(page, '#open');
      await h.fill(dialog.locator('#path'), name);
      await dialog.click('#open');
      await o.says(dialog, 'state', 'Ready to import.');
      await dialog.click('#start');
      await o.says(dialog, 'state', 'Imported.', 30000);
      await page.keyboard.press('Escape');
    };
    await h.step('the file imported from the organiser\'s menu: both catalogs are back with their bookmarks and empty sub-catalogs', async () => {
      await importFile(file);
      const tree = await organiser(page);
      await tree.shownUnder('My Catalogs', 'Beach');
      await tree.shownUnder('Beach', 'Coast weather');
      await tree.shownUnder('Hills', 'Hill map');
      await tree.shownUnder('Beach', 'Rock pools');
      await tree.shownUnder('Rock pools', 'Low tide');
      await shot(page, 'imported');
    });
    await h.step('the chosen rows\' file imported: the stored file is back in Beach', async () => {
      await importFile(rowsFile);
      const tree = await organiser(page);
      await tree.shownUnder('Beach', 'Tide table');
      await tree.shownUnder('Beach', 'Coast weather');
    });
    await h.step('a catalog holding only an empty catalog is exported from its menu, deleted, and imported back', async () => {
      const tree = await organiser(page);
      for (const [parent, name] of [['My Catalogs', 'Camps'], ['Camps', 'Tents']]) {
        dialogs.answers.push(name);
        await tree.menu(parent, 'New catalog');
        await tree.shownUnder(parent, name);
      }
      const campsFile = path.join(docs, 'Camps.vltx');
      await tree.menu('Camps', 'Export to a file');
      await o.waitForActive(page, 'vlt://{general}/export.htm', 'Export items');
      const dialog = await o.activeFrame(page, '#fileName');
      await o.says(dialog, 'what', 'The catalog holds no items and one catalog, all of which will be exported.');
      assert.ok(!(await dialog.isDisabled('#ok')), 'Export is offered');
      await dialog.waitForFunction(() => document.activeElement && document.activeElement.id === 'fileName', null, { timeout: 20000 });
      assert.equal(await dialog.inputValue('#fileName'), 'Camps.vltx');
      await page.keyboard.press('Enter');
      await o.says(dialog, 'message', `Exported one catalog to ${campsFile}.`);
      await dialog.waitForFunction(() => document.activeElement && document.activeElement.id === 'cancel', null, { timeout: 20000 });
      await page.keyboard.press('Enter');  // Close
      await page.waitForFunction(() => ![...document.querySelectorAll('#tabs .tab')].some((t) => t.title.includes('/export.htm')),
        null, { timeout: 20000 });
      const xml = fs.readFileSync(campsFile, 'utf8');
      for (const t of ['Camps', 'Tents']) assert.ok(xml.includes(t), `${t} is in the document`);
      dialogs.answers.push(true);
      await tree.menu('Camps', 'Delete');
      await tree.text('Camps').first().waitFor({ state: 'detached', timeout: 20000 });
      await importFile(campsFile);
      const again = await organiser(page);
      await again.shownUnder('My Catalogs', 'Camps');
      await again.shownUnder('Camps', 'Tents');
    });
  }

  await h.step('after a restart of the organiser the journey\'s work is still there', async () => {
    ({ page } = Object.assign(t, await o.restart(context, page, ['/VeltraneAgent'])));
    dialogs = o.dialogs(page);
    // The last data file is asked for with its password.
    const form = await o.activeFrame(page, '#openForm', 60000);
    await form.waitForFunction(() => document.activeElement && document.activeElement.id === 'openPassword', null, { timeout: 20000 });
    assert.equal(await form.inputValue('#openFile'), path.join(docs, journey === 'datafile' ? 'Private.vlt' : 'Trips.vlt'));
    await page.keyboard.type(password);
    await page.keyboard.press('Enter');
    await o.waitForActive(page, start, undefined, 60000);
    const tree = await organiser(page);
    // The login page took the organiser's place only until the file was open: no step back to it
    // (the person would look logged out), and Alt+Left leaves the organiser as it is.
    assert.equal(await page.isDisabled('#back'), true, `← on the organiser's tab: ${JSON.stringify(await o.tabs(page))}`);
    await page.keyboard.press('Alt+ArrowLeft');
    await page.waitForTimeout(1500);  // a step back, were there one, would have begun by now
    assert.equal(await o.activeFrame(page, '#openForm', 1).then(() => true, () => false), false, 'the login page came back');
    await tree.text('My Catalogs').first().waitFor({ timeout: 20000 });
    if (journey === 'bookmark') {
      await tree.text('My Catalogs').first().click();
      await (await pageWith(page, 'img[flag]')).waitForFunction(flaggedRow, null, { timeout: 20000 });
    }
    if (journey === 'datafile') {
      // The tabs of the last run are back ("My page" among them) with the editor of this file's
      // item, but none of the first file's items.
      await page.locator(`#tabs .tab[title="${site}/tides"]`).first().waitFor({ timeout: 30000 });
      await settled(page);
      assert.ok((await urls(page)).some((u) => u.startsWith('vlt://{page}/default.htm')), JSON.stringify(await urls(page)));
      const items = (await urls(page)).filter(namesItem);
      assert.equal(items.length, 1, `the editor's tab (${secondEditor}) among ${JSON.stringify(await urls(page))}`);
      await page.locator(`#tabs .tab[title="${items[0]}"]`).first().click();
      assert.equal(await (await editorOf(page)).inputValue('#title'), 'Tide chart');
    }
    if (journey === 'file') await tree.text('Packing list').first().waitFor({ timeout: 20000 });
    if (journey === 'filter') {
      await tree.shownUnder('Filters', 'Coast things');
      await tree.under('Filters', 'Coast things').first().click();
      await (await pageWith(page, 'a#edit')).locator('#items >> text=Coast weather').first().waitFor({ timeout: 20000 });
      await filtersBand(page);
    }
    if (journey === 'exchange') {
      await tree.shownUnder('Beach', 'Coast weather');
      await tree.shownUnder('Hills', 'Hill map');
    }
    await shot(page, 'restarted');
  });

  if (journey === 'datafile') {
    await h.step('a start that opens the first data file instead brings the tabs back without that editor', async () => {
      await organiser(page);
      ({ page } = Object.assign(t, await o.restart(context, page, ['/VeltraneAgent'])));
      dialogs = o.dialogs(page);
      // The last file is offered; the person types the first one in its place (it has no password).
      const form = await o.activeFrame(page, '#openForm', 60000);
      await form.waitForFunction(() => document.activeElement && document.activeElement.id === 'openPassword', null, { timeout: 20000 });
      const other = path.join(docs, 'default.vlt');
      await form.click('#openFile');
      await page.keyboard.press('Control+A');
      await page.keyboard.type(other);
      await page.keyboard.press('Tab');
      assert.equal(await form.inputValue('#openFile'), other);
      await page.keyboard.press('Enter');
      await o.waitForActive(page, start, undefined, 60000);
      await organiser(page);
      await page.locator(`#tabs .tab[title="${site}/tides"]`).first().waitFor({ timeout: 30000 });
      await settled(page);
      assert.ok((await urls(page)).some((u) => u.startsWith('vlt://{page}/default.htm')), JSON.stringify(await urls(page)));
      assert.deepEqual((await urls(page)).filter(namesItem), [], `the second file's item came back: ${secondEditor}`);
      await shot(page, 'other-file');
    });
    const addPage = 'vlt://{bookmark}/add.htm';
    const organiserTab = () => page.locator(`#tabs .tab[title^="${start}"]:not([title*="url="])`).first();
    // The organiser shown on the Filters band: its header names the band, a page stands in its
    // content pane and names the tab (not the frame's own title).
    const onFilters = async (what) => {
      await organiserTab().click();
      await o.waitForActive(page, start);
      const frame = await o.activeFrame(page, '.pageFrameSidebar');
      await frame.locator('a.toolbarImage span >> visible=true', { hasText: /^Filters$/ }).first().waitFor({ timeout: 20000 })
        .catch(() => { throw new Error(`${what}: the organiser does not show the Filters band`); });
      await frame.waitForFunction(() => [...document.querySelectorAll('iframe')].some((f) => f.getClientRects().length &&
        getComputedStyle(f).visibility !== 'hidden' && f.getBoundingClientRect().width > 300 && f.getBoundingClientRect().height > 300 &&
        f.contentDocument && f.contentDocument.body && f.contentDocument.body.innerText.trim() !== ''), null, { timeout: 20000 })
        .catch(async () => {
          await shot(page, 'filters-empty');
          throw new Error(`${what}: the organiser's content pane shows nothing`);
        });
      await page.waitForFunction((s) => [...document.querySelectorAll('#tabs .tab')].some((t) => t.title.startsWith(s) &&
        !t.title.includes('url=') && !['', 'Veltrane'].includes(t.textContent.replace(/\u00d7$/, ''))), start, { timeout: 20000 })
        .catch(async () => { throw new Error(`${what}: the organiser's tab reads ${JSON.stringify(await o.tabs(page))}`); });
    };
    // "Data files..." of the organiser's menu, from its tab.
    const dataFiles = async () => {
      await organiserTab().click();
      await o.waitForActive(page, start);
      const frame = await o.activeFrame(page, '[title="The organiser\'s menu"]');
      await frame.locator('[title="The organiser\'s menu"]').click();
      await frame.locator('text="Data files..." >> visible=true').first().click();
      await o.waitForActive(page, 'vlt://{system}/login.htm');
    };
    await h.step('the organiser\'s tab closed, Organize > Filters opens it again on that band with a page in its content pane', async () => {
      await organiserTab().locator('.close').click();
      await page.waitForFunction((s) => ![...document.querySelectorAll('#tabs .tab')].some((t) => t.title.startsWith(s) &&
        !t.title.includes('url=')), start, { timeout: 20000 });
      const bar = await h.toolbarFrame(page);
      await bar.locator('td[tabindex]', { hasText: /^\s*Organize\s*$/ }).first().click();
      await bar.locator('text="Filters" >> visible=true').first().click();
      await onFilters('opened from Organize');
      await shot(page, 'organize-filters');
    });
    await h.step('"Create and open" over a half-typed add page asks; "no" keeps what was typed, "yes" discards it', async () => {
      const addPage = 'vlt://{bookmark}/add.htm';
      await o.handOver(addPage);
      await o.waitForActive(page, addPage);
      const add = await o.activeFrame(page, '#link');
      await add.waitForFunction(() => document.activeElement && document.activeElement.id === 'title', null, { timeout: 20000 });
      // Left by a click on another tab, the title still in the field.
      await page.keyboard.type('Typed only');
      const typedTitles = () => Promise.all(page.frames().map((f) => f.evaluate(() => document.getElementById('title') &&
        document.getElementById('link') && document.getElementById('title').value).catch(() => null)));
      await dataFiles();
      // Only the add page holds anything not kept: the person is asked as over an editor's change.
      let askedBefore = dialogs.asked.length;
      dialogs.answers.push(false);
      await assert.rejects(o.createDataFile(page, 'Fourth', 'pw4'), /keeps its changes/);
      assert.deepEqual(dialogs.asked.slice(askedBefore).map((q) => /^confirm: The open data file .*\.vlt has changes that are not saved yet/.test(q)),
        [true], dialogs.asked.slice(askedBefore).join('\n'));
      assert.ok(!fs.existsSync(path.join(docs, 'Fourth.vlt')), 'a new file made though the person said no');
      assert.ok((await typedTitles()).includes('Typed only'), `the add page lost what was typed: ${JSON.stringify(await typedTitles())}`);
      // "Yes" the second time: asked once, the file made and opened; the add page is shown anew.
      askedBefore = dialogs.asked.length;
      dialogs.answers.push(true);
      await page.keyboard.type('pw4');
      await page.keyboard.press('Tab');
      await page.keyboard.type('pw4');
      await page.keyboard.press('Enter');
      await o.waitForActive(page, start, undefined, 120000);
      assert.ok(fs.existsSync(path.join(docs, 'Fourth.vlt')));
      assert.equal(dialogs.asked.length - askedBefore, 1, dialogs.asked.slice(askedBefore).join('\n'));
      await page.locator(`#tabs .tab[title^="${addPage}"]`).first().click();
      await o.waitForActive(page, addPage);
      const anew = await o.activeFrame(page, '#link');
      await anew.waitForFunction(() => document.getElementById('title').value === '', null, { timeout: 20000 })
        .catch(async () => { throw new Error(`the add page still holds "${await anew.inputValue('#title')}"`); });
      await page.locator(`#tabs .tab[title^="${addPage}"] .close`).first().click();
      await page.waitForFunction((a) => ![...document.querySelectorAll('#tabs .tab')].some((t) => t.title.startsWith(a)), addPage,
        { timeout: 20000 });
      await shot(page, 'add-page-anew');
    });
    await h.step('"Create and open" brings the organiser back on the band it showed, with a page in its content pane', async () => {
      await dataFiles();
      const askedBefore = dialogs.asked.length;
      await o.createDataFile(page, 'Third', 'pw3');
      assert.ok(fs.existsSync(path.join(docs, 'Third.vlt')));
      assert.deepEqual(dialogs.asked.slice(askedBefore), [], 'nothing unsaved, nothing asked');
      await onFilters('after "Create and open"');
      await shot(page, 'filters-anew');
    });
  }
});
