// The organiser's sidebar bands chosen from the main toolbar, in Debian's Chromium at 1280x800,
// from a fresh home: with the Forms band's list in front of the content pane and the details
// pane beside it, the toolbar's Feed button shows the Feeds band, whose first showing reminds of
// the import, and the band stays there once the reminder is closed and the details pane folded
// away; a right-click on a feed then opens the feed's menu in that band, not the Forms list's;
// and the Forms band's own list menu opens whole, its entries readable, inside the narrow band.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

h.feedEnvironment();
const shot = h.screenshots('bands');
const start = 'vlt://{general}/start.htm';
const feed = h.feedServer('Tester News', ['First story', 'Second story']);
const formPlugin = '{00000000-0000-0000-0002-000000000008}';

let feedUrl;
h.run({
  setUp: async () => {
    feedUrl = await feed.listen();
    // A page of the install that stores two form items, as an import of comment forms does
    // (shown first, for a moment, where no client context is given: only the page that has one stores).
    const store = (title) => `item = general.ItemNew("${formPlugin}", 0); item.ItemTitle = "${title}"; general.ItemUpdate(item);`;
    fs.writeFileSync(path.join(h.home, 'install', 'plugins', 'general', 'bandForms.htm'),
      '<html><head><title>Forms</title></head><body><p id="made"></p><script>setTimeout(function () {' +
      'if (typeof clientContext == "undefined") return;' +
      'var general = clientContext.Plugin("{00000000-0000-0000-0001-000000000001}"), item;' +
      store('Local comments') + store('My comment form') +
      'document.getElementById("made").innerText = "Made.";}, 0);</script></body></html>');
  },
  start: o.startOrganizer, viewport: { width: 1280, height: 800 }, shot: shot.file('failed'), end: () => feed.close(),
}, async ({ page }) => {
  await o.waitForActive(page, start, undefined, 60000);
  const frame = await h.activeFrame(page, '.frameSplitterV');
  const bar = await h.toolbarFrame(page);
  // A toolbar button clicked on its text (the Feed and Form buttons have an arrow of their own).
  const press = async (text) => {
    const button = bar.locator('td[tabindex]', { hasText: text }).first();
    await button.waitFor({ timeout: 20000 });
    const box = await button.boundingBox();
    await page.mouse.click(box.x + 8, box.y + box.height / 2);
  };
  const caption = () => frame.locator('[title="The organiser\'s menu"]').first().innerText().then((t) => t.trim());
  const bandShows = (band) => frame.waitForFunction((b) => [...document.querySelectorAll('[title="The organiser\'s menu"]')]
    .some((e) => e.innerText.trim() === b), band, { timeout: 20000 })
    .catch(async (e) => { throw new Error(`the sidebar shows the band "${await caption()}", not ${band}: ${e.message}`); });
  const feedNode = () => frame.locator('a[_type="text"] >> visible=true', { hasText: /^Tester News/ }).first();
  const activeTab = () => frame.locator('.tabstripTabActive').evaluateAll((ts) => ts.filter((t) => t.closest('.tabstripHeader'))
    .map((t) => t.innerText.trim()).join('|'));
  // The frame of a list of the two forms, by its width: the band's (narrow) or the content pane's.
  const formsList = async (narrow) => {
    for (const until = Date.now() + 20000; Date.now() < until; await page.waitForTimeout(100))
      for (const f of page.frames())
        if (await f.evaluate((n) => !!document.querySelector('#items .listViewHeader td') && document.body.innerText.includes('My comment form') &&
          (n ? document.documentElement.clientWidth < 250 : document.documentElement.clientWidth > 400) &&
          document.documentElement.clientWidth > 0, narrow).catch(() => false)) return f;
    throw new Error(`no ${narrow ? 'band' : 'content pane'} lists the forms`);
  };

  await h.step('a feed subscribed and two forms stored; the Form button shows their band and list; a form chosen in the list opens beside it, its list chosen again', async () => {
    await h.subscribe(page, feedUrl);
    await h.handOver('vlt://{general}/bandForms.htm');
    await h.shows(await h.frameShowing(page, '#made'), 'Made.');
    await h.toTab(page, start);
    await press(/^\s*Form\s*$/);
    await bandShows('Forms');
    await formsList(true);
    const list = await formsList(false);
    await list.locator('#items tr', { hasText: 'Local comments' }).locator('td').last().click();
    await frame.locator('.tabstripTabActive', { hasText: 'Local comments' }).waitFor({ timeout: 20000 });
    await frame.locator('.tabstripTabNormal', { hasText: /^\s*Form\s*$/ }).first().click();
    await frame.locator('.tabstripTabActive', { hasText: /^\s*Form\s*$/ }).waitFor({ timeout: 20000 });
    // The details pane stands beside the content pane, to fold away at the next band.
    const details = await frame.evaluate(() => [...document.querySelectorAll('iframe')]
      .filter((f) => !f.getAttribute('__tabName') && f.getClientRects().length && f.getBoundingClientRect().left > 600).length);
    assert.ok(details > 0, 'the details pane is shown');
    await shot(page, '1-forms');
  });

  await h.step('the Feed button shows the Feeds band; its reminder closed, the band stays while the Form tab stays in front', async () => {
    await press(/^\s*Feed(\(\d+\))?\s*$/);
    // Its first showing reminds of the import in a window tab of its own.
    await o.dismissReminder(page);
    await h.toTab(page, start);
    await bandShows('Feeds');
    await feedNode().waitFor({ timeout: 20000 });
    // The content pane laid out anew (the details pane folded, the browser's boxes in) comes soon after.
    for (const until = Date.now() + 3000; Date.now() < until; await page.waitForTimeout(200))
      assert.equal(await caption(), 'Feeds', 'the sidebar went back to the band of the page in front');
    assert.equal(await activeTab(), 'Form');
    await shot(page, '2-feeds');
  });

  await h.step('a right-click on a feed opens the feed\'s menu in the Feeds band', async () => {
    await feedNode().click({ button: 'right' });
    await frame.locator('text="Refresh the feed" >> visible=true').first().waitFor({ timeout: 20000 })
      .catch(async (e) => { throw new Error(`no feed menu; the sidebar shows "${await caption()}": ${e.message}`); });
    await page.waitForTimeout(500);
    await shot(page, '3-feed-menu');
    assert.equal(await caption(), 'Feeds');
    for (const f of page.frames())
      assert.equal(await f.locator('text="First page" >> visible=true').count().catch(() => 0), 0, `a list's menu opened in ${f.url()}`);
    await page.keyboard.press('Escape');
    await frame.locator('text="Refresh the feed" >> visible=true').first().waitFor({ state: 'hidden', timeout: 10000 });
  });

  await h.step('the Forms band\'s list menu opens at the pointer, whole and its entries readable, in the narrow band', async () => {
    await press(/^\s*Form\s*$/);
    await bandShows('Forms');
    const band = await formsList(true);
    const box = await band.locator('#items').boundingBox();
    // Below the rows, near the band's left edge: the menu is wider than the band.
    await band.locator('#items').click({ button: 'right', position: { x: 40, y: box.height - 40 } });
    const entry = band.locator('td[tabindex] >> visible=true', { hasText: /^\s*First page\s*$/ }).first();
    await entry.waitFor({ timeout: 20000 });
    await page.waitForTimeout(500);
    await shot(page, '4-list-menu');
    // Whole inside the band, whose frame a popup of its page cannot leave: its far side and the arrow
    // of its last entry (Pages opens a submenu) too.
    const whole = await band.evaluate(() => {
      const menu = [...document.querySelectorAll('.toolbarContainer_popup')]
        .find((m) => m.getClientRects().length && getComputedStyle(m).visibility === 'visible');
      const arrows = menu ? [...menu.querySelectorAll('[class^="toolbarButtonArrow_popup"]')].map((a) => Math.ceil(a.getBoundingClientRect().right)) : [];
      const box = menu && menu.getBoundingClientRect();
      return { band: document.documentElement.clientWidth, left: box && Math.round(box.left), menu: box && Math.ceil(box.right), arrows };
    });
    assert.ok(whole.menu && whole.left >= 0 && whole.menu <= whole.band && whole.arrows.length && whole.arrows.every((r) => r <= whole.band),
      `the menu runs past its band: ${JSON.stringify(whole)}`);
    const text = await entry.boundingBox();
    const frameBox = await (await band.frameElement()).boundingBox();
    assert.ok(text.x >= frameBox.x, `"First page" starts at ${text.x}, left of its band at ${frameBox.x}`);
    await page.keyboard.press('Escape');
  });
});
