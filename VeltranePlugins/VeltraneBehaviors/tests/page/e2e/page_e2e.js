// A page with the page behaviour, a page form and its document, shown by the main program in
// Debian's Chromium: the page's own context menu opens on a right click and runs a command
// through the page, and a form filled in by typing is marked at its first key and saved with Ctrl+S.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const h = require('harness');

h.run({ install: h.coreLibraries, show: 'file://' + path.join(__dirname, 'document.htm'), viewport: { width: 1000, height: 700 } },
  async ({ main, context, page }) => {
  const tab = await h.frameOf(page, 1);
  await tab.waitForFunction(() => document.getElementById('state') && document.getElementById('state').textContent === 'ready',
    null, { timeout: 15000 }).catch(async (e) => { throw new Error(e.message + '\n' + main.errText()); });

  await h.step('the page\'s context menu opens on a right click and runs a command through the page', async () => {
    await tab.click('#area', { button: 'right' });
    // The menu is a popup toolbar of the page; its Refresh entry is shown by the browser.
    const refresh = tab.getByText('Refresh', { exact: true });
    await refresh.waitFor({ state: 'visible', timeout: 5000 });
    // (a person clicks the button: its overlay takes the pointer, as it does in the engine)
    await refresh.click({ force: true });
    await tab.waitForFunction(() => document.getElementById('state').textContent !== 'ready');
    assert.equal(await tab.textContent('#state'), 'clicked:__refresh');
    // Escape closes the page's popups.
    await page.keyboard.press('Escape');
    await refresh.waitFor({ state: 'hidden', timeout: 5000 });
  });

  await h.step('typing marks the document, Ctrl+S saves it through the page', async () => {
    assert.equal(await tab.textContent('#title'), 'Note - Edit');
    await tab.click('#name');
    await page.keyboard.press('End');
    await page.keyboard.type('e');
    // The first key marks it, while the field still has the keys.
    await tab.waitForFunction(() => document.getElementById('title').textContent === '* Note - Edit *');
    assert.equal(await tab.evaluate(() => document.activeElement.id), 'name');
    await tab.click('#note');
    await page.keyboard.type('typed');
    await page.keyboard.press('Control+s');
    await tab.waitForFunction(() => document.getElementById('saved').textContent !== '');
    assert.equal(await tab.textContent('#saved'), 'Anne|typed');
    await tab.waitForFunction(() => document.getElementById('title').textContent === 'Note - Edit');
  });
});
