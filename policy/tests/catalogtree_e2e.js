// The catalog tree in the organiser, in a real browser: the whole system installed into a fresh
// home and the start page opened as the main program opens it. The sidebar's catalog band shows
// the tree; a person makes a catalog from its menu (answering the browser's own prompt), renames
// it, files a bookmark in it by dragging, makes a filter that the tree then lists, and deletes the
// catalog after confirming.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const h = require('harness');

// No keyring for this run: nothing of the test's reaches a keyring of the machine's.
h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;

const organize = 'vlt://{general}/start.htm?mode=organize';

const tabs = (page) => page.$$eval('#tabs .tab', (ts) => ts.map((t) => ({ url: t.title, active: t.classList.contains('active') })));
// The browser's frame (at any depth) that shows `selector`.
async function frameShowing(page, selector, ms = 20000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    for (const f of page.frames()) if (await f.$(selector).catch(() => null)) return f;
    await page.waitForTimeout(100);
  }
  throw new Error(`no frame shows ${selector}`);
}
(async () => {
  let context;
  try {
    h.installAll();
    const main = h.startMain(organize, path.join(h.home, 'install', 'bin'));
    const address = await main.address;
    context = await h.launchBrowser({ width: 1100, height: 700 });
    const page = await context.newPage();
    await page.goto(address);
    // The person's answers to the page's dialogs, in the order the steps ask them.
    const answers = [];
    const asked = [];
    page.on('dialog', async (d) => {
      asked.push(`${d.type()}: ${d.message()}${d.defaultValue() ? ` [${d.defaultValue()}]` : ''}`);
      const a = answers.shift();
      if (a === false) await d.dismiss();
      else await d.accept(typeof a === 'string' ? a : undefined);
    });
    let band, organizer;
    const text = (t) => band.locator('a[_type="text"]', { hasText: new RegExp('^' + t + '$') });
    const menuButton = (t) => band.locator('[id] >> text=' + t).first();
    const under = (parent, child) => text(parent).locator('xpath=ancestor::div[@nowrap][1]')
      .locator('a[_type="text"]', { hasText: new RegExp('^' + child + '$') });
    const menu = async (node, command) => {
      await text(node).click({ button: 'right' });
      await menuButton(command).waitFor({ state: 'visible', timeout: 20000 });
      await menuButton(command).click();
    };

    await h.step('the catalog band shows the tree with its groups above the root catalog', async () => {
      band = await frameShowing(page, '.pageFrameSidebar');
      organizer = band;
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
      await add.waitForFunction(() => document.getElementById('state').textContent.includes('Added.'), null, { timeout: 20000 });
      // The page has a window tab of its own: closed, the organiser's root catalog lists the
      // bookmark through the change records.
      const before = (await tabs(page)).length;
      await page.locator('#tabs .tab.active .close').click();
      await page.waitForFunction((n) => document.querySelectorAll('#tabs .tab').length === n - 1, before);
      band = await frameShowing(page, '.pageFrameSidebar');
      organizer = band;
      const item = under('My Catalogs', 'Example site');
      await item.waitFor({ timeout: 20000 }).catch(async (e) => {
        await page.screenshot({ path: path.join(process.env.VLT_BUILD_DIR, 'catalogtree-e2e-fail.png') });
        throw new Error(`${e.message}\n${(await band.evaluate(() => document.body.innerText)).slice(0, 1500)}\n${main.errText().slice(-3000)}`);
      });
      const from = await item.boundingBox();
      const to = await text('Office').boundingBox();
      // Boxes are the browser page's: the frames' offsets are in them.
      const at = (b) => [b.x + b.width / 2, b.y + b.height / 2];
      await page.mouse.move(...at(from));
      await page.mouse.down();
      await page.mouse.move(at(from)[0] + 10, at(from)[1] + 5, { steps: 3 });
      await page.mouse.move(...at(to), { steps: 8 });
      await page.mouse.up();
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

    await h.step('the filter group\'s menu opens the editor in a tab, and a saved filter is listed', async () => {
      await text('Filters').locator('xpath=preceding-sibling::img[@_type="junction"]').click();
      await menu('Filters', 'New filter');
      const edit = await frameShowing(page, '#save');
      await edit.click('#title');
      await page.keyboard.type('Dunes');
      await edit.click('#text');
      await page.keyboard.type('Du');
      await edit.click('#save');
      await edit.waitForFunction(() => document.getElementById('state').textContent === 'Saved.', null, { timeout: 20000 });
      // The editor has a window tab of its own: back in the organiser's, the tree lists the filter.
      await page.locator('#tabs .tab').first().click();
      band = await frameShowing(page, '.pageFrameSidebar');
      await text('Dunes').waitFor({ state: 'visible', timeout: 20000 });
    });

    await h.step('deleting a catalog asks first: cancelled it stays, confirmed it goes', async () => {
      answers.push(false);
      await menu('Office', 'Delete');
      await page.waitForTimeout(500);
      assert.equal(await text('Office').count(), 1);
      assert.match(asked.pop(), /^confirm: /);
      answers.push(true);
      await menu('Office', 'Delete');
      await text('Office').waitFor({ state: 'detached', timeout: 20000 });
    });
  } catch (e) {
    await h.step('the catalog tree runs', async () => { throw e; });
  } finally {
    await h.finish(context);
  }
})();
