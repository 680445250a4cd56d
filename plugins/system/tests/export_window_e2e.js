// The Export dialog in a window of its own, opened from a catalog's list with two rows ticked:
// ended by Cancel, and again after an export, its window says it has closed, and so does its
// address opened again in another browser page, as every closed window's does. The browser is
// never asked to close a window it keeps.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

h.feedEnvironment();
const web = h.feedServer('Coast weather', []);
const docs = path.join(h.home, 'Documents', 'Veltrane');
// The start-up tip's notice sits on the work area's bottom-right corner; the dialogs never do.
const notNotice = (w) => !(w.rect[2] === 1280 && w.rect[3] === 1000);

let site;
h.run({ show: 'vlt://{system}/login.htm', more: { VELTRANE_WINDOWS: 'print', VELTRANE_WORK_AREA: '0,0,1280,1000' },
  viewport: { width: 1200, height: 800 }, shot: path.join(h.build, 'screenshots', 'export-window-failed.png'),
  setUp: async () => { site = await web.listen(); }, end: () => web.close() }, async ({ main, context, page }) => {
  const dialogs = o.dialogs(page);
  const titles = ['Coast weather', 'Tide table', 'Hill map'];
  let list, tree;
  await h.step('a catalog with three bookmarks, its list shown', async () => {
    await o.createDataFile(page, 'Export', 'pw');
    for (const t of titles) await o.addBookmark(page, t, `${site}/${t.split(' ')[0].toLowerCase()}`);
    await page.locator('#tabs .tab[title^="vlt://{general}/start.htm"]:not([title*="url="])').first().click();
    tree = o.catalogTree(await o.frameWith(page, '.pageFrameSidebar'));
    await tree.text('My Catalogs').first().waitFor({ timeout: 20000 });
    dialogs.answers.push('Beach');
    await tree.menu('My Catalogs', 'New catalog');
    await tree.under('My Catalogs', 'Beach').first().waitFor({ timeout: 20000 });
    for (const t of titles) {
      await tree.under('My Catalogs', t).first().waitFor({ timeout: 20000 });
      await o.drag(page, tree.under('My Catalogs', t).first(), tree.text('Beach').first());
      await tree.shownUnder('Beach', t);
    }
    await tree.text('Beach').first().click();
    list = await o.pageWith(page, '#items tr[id*=":row:"]');
    for (const t of titles) await list.locator('#items tr[id*=":row:"]', { hasText: t }).first().waitFor({ timeout: 20000 });
  });

  const box = (t) => list.locator('#items tr[id*=":row:"]', { hasText: t }).first().locator('input[type="checkbox"]').first();
  // Two rows ticked, Export opens its window, once its form has the focus.
  const openExport = async () => {
    for (const t of ['Coast weather', 'Hill map']) if (!(await box(t).isChecked())) await box(t).click();
    await list.waitForFunction(() => [...document.querySelectorAll('#items tr[id*=":row:"] input[type="checkbox"]')]
      .filter((b) => b.checked).length === 2, null, { timeout: 20000 });
    await list.locator('td[tabindex]:visible', { hasText: /^\s*Export\s*$/ }).first().click();
    const win = await h.openWindow(context, main, notNotice);
    await win.waitForFunction(() => document.activeElement && document.activeElement.id === 'fileName', null, { timeout: 40000 });
    assert.equal(await win.textContent('#what'), '2 items will be exported.');
    return win;
  };
  // What the browser's console says when a page asks it to close a window it will not close.
  const refused = [];
  context.on('console', (m) => { if (/Scripts may close only the windows that were opened by them/.test(m.text())) refused.push(m.text()); });
  const closedWords = () => document.title === 'Closed' && !!document.body && document.body.innerText.trim() === 'This window has closed.';
  // The window ends: the browser closed it, or it says it has closed (not a white page).
  const ends = async (win, how) => {
    const ended = win.ended();
    await how();
    await ended;
    if (!win.isClosed()) assert.ok(await win.evaluate(closedWords), `the ended window shows "${await win.innerText('body')}"`);
  };
  // The address of a window that ended, opened again, says so.
  const saysClosed = async (win) => {
    const again = await context.newPage();
    try {
      await again.goto(win.desktop.address);
      await again.waitForFunction(closedWords, null, { timeout: 20000 })
        .catch(async (e) => { throw new Error(`the closed window's address shows "${await again.innerText('body').catch(() => '?')}": ${e.message}`); });
      assert.equal(await again.locator('#fileName').count(), 0, 'the dialog is still shown at its address');
    } finally {
      await again.close();
    }
    assert.deepEqual(refused, [], 'a window was asked to close where the browser keeps it');
  };

  await h.step('Export cancelled: its window and its address say the window has closed', async () => {
    const win = await openExport();
    await ends(win, () => win.click('#cancel'));
    await saysClosed(win);
  });

  await h.step('exported, then closed: its window and its address say the window has closed', async () => {
    const win = await openExport();
    await h.fill(win.locator('#fileName'), 'Beach rows');
    await win.press('#fileName', 'Enter');
    await o.says(win, 'message', `to ${path.join(docs, 'Beach rows.vltx')}.`);
    await win.waitForFunction(() => document.activeElement && document.activeElement.id === 'cancel', null, { timeout: 20000 });
    await ends(win, () => win.keyboard.press('Enter'));  // Close
    await saysClosed(win);
  });
});
