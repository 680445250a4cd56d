// The main window's toolbar area and its own context menu in Debian's Chromium, in the organiser:
// a plug-in of the test's install declares a toolbar (two buttons and a menu) and a context-menu
// entry; under the tab strip the person sees its buttons, a click and a menu choice open their
// pages in the tab shown, the keyboard reaches every button; a right-click that a page leaves to
// its browser opens the window's menu with the entry, walked and left with the keys.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');

const general = '{00000000-0000-0000-0001-000000000001}';
const toolbarXml = `
      <toolbar><buttons>
        <button name="fixtureA" text="Page A" title="Opens page A" showText="true" navigateUrl="tbA.htm"
          imageUrl="vlt://{theme}/images/recent.ico"/>
        <separator/>
        <button name="fixtureB" text="Page B" title="Opens page B" showText="true" navigateUrl="/${general}/tbB.htm"/>
        <popup name="fixtureGo" text="Go to" title="More pages" showText="true">
          <buttons><button name="fixtureC" text="Page C" navigateUrl="tbC.htm"/></buttons>
        </popup>
      </buttons></toolbar>
      <menuext progid="VeltraneBars.MenuExtContext">
        <item guid="{6F1D2C3B-4A5E-4F60-8172-93A4B5C6D7E8}" name="Fixture entry" contexts="1"/>
        <item guid="{6F1D2C3B-4A5E-4F60-8172-93A4B5C6D7E9}" name="Link entry" contexts="32"/>
      </menuext>`;

h.run({ setUp: () => {
  // The general plug-in of this install declares the toolbar; its pages are the fixture's.
  const config = path.join(h.home, 'install', 'system', 'config.xml');
  const xml = fs.readFileSync(config, 'utf8');
  const at = xml.indexOf('<handler progid="VeltraneGeneral.Plugin"/>');
  assert.ok(at > 0, 'the general plug-in is in the installed configuration');
  fs.writeFileSync(config, xml.slice(0, at) + toolbarXml + '\n      ' + xml.slice(at));
  // Page A has a link, page B leaves every right-click to its browser.
  const body = { A: '<a id="link" href="tbC.htm">to C</a>', B: '', C: '' };
  for (const n of ['A', 'B', 'C'])
    fs.writeFileSync(path.join(h.home, 'install', 'plugins', 'general', `tb${n}.htm`),
      `<html><head><title>Page ${n}</title></head><body enableFrame="false"${n === 'B' ? ' enableContextMenu="false"' : ''}>` +
      `<p id="page${n}">Page ${n}</p>${body[n]}</body></html>`);
}, show: 'vlt://{system}/login.htm', viewport: { width: 1000, height: 700 } }, async ({ main, context, page }) => {
  await h.createDataFile(page, 'Toolbar');

  let bar;
  await h.step('the toolbar area under the tab strip shows the plug-in\'s buttons', async () => {
    bar = await h.toolbarFrame(page);
    for (const text of ['Page A', 'Page B', 'Go to'])
      await bar.locator(`text="${text}"`).first().waitFor({ timeout: 30000 })
        .catch(async (e) => { throw new Error(`no button "${text}": the bar shows "${await bar.innerText('body')}" (${e.message})`); });
    // The button's icon, which the view serves as an image.
    const icon = await bar.evaluate(async () => {
      const a = [...document.querySelectorAll('.toolbarImage')].find((e) => e.innerText.trim() === 'Page A');
      const m = a && /url\("?(.*?)"?\)/.exec(getComputedStyle(a).backgroundImage);
      if (!m) return 'no image';
      const img = new Image();
      const loaded = new Promise((resolve) => { img.onload = () => resolve(true); img.onerror = () => resolve(false); });
      img.src = m[1];
      return (await loaded) && img.naturalWidth > 0 ? 'icon' : `no picture at ${m[1]}`;
    });
    assert.equal(icon, 'icon');
    const strip = await page.locator('#bar').boundingBox();
    const area = await page.locator('#toolbar').boundingBox();
    assert.ok(area.y >= strip.y + strip.height - 1 && area.height >= 20, `the area lies under the strip: ${JSON.stringify({ strip, area })}`);
  });

  await h.step('a click on a button opens its page in the tab shown', async () => {
    await bar.locator('text="Page A"').first().click();
    await h.activeFrame(page, '#pageA', 20000);
    await bar.locator('text="Page B"').first().click();
    await h.activeFrame(page, '#pageB', 20000);
  });

  await h.step('a choice in a button\'s menu opens its page over the tab, and the menu closes', async () => {
    await bar.locator('text="Go to"').first().click();
    const entry = bar.locator('text="Page C" >> visible=true').first();
    await entry.waitFor({ timeout: 20000 }).catch(async (e) => {
      throw new Error(`no menu entry: the area shows ${await bar.content()} (${e.message})`);
    });
    await entry.click();
    await h.activeFrame(page, '#pageC', 20000);
    await page.waitForFunction(() => !document.querySelector('#toolbar iframe.menu'), null, { timeout: 10000 });
    // Shown again, the menu holds its entry once.
    await bar.locator('text="Go to"').first().click();
    await entry.waitFor({ timeout: 20000 });
    assert.equal(await bar.locator('text="Page C" >> visible=true').count(), 1);
    await bar.locator('text="Go to"').first().click();  // a click on its button closes it
    await page.waitForFunction(() => !document.querySelector('#toolbar iframe.menu'), null, { timeout: 10000 });
  });

  await h.step('the keyboard reaches every button of the bar, and Enter presses one', async () => {
    await page.locator('#tabs .tab.active').focus();
    const reached = [];
    for (let i = 0; i < 12 && reached.length < 3; ++i) {
      await page.keyboard.press('Tab');
      const text = await bar.evaluate(() => (document.hasFocus() && document.activeElement ? document.activeElement.innerText : '') || '')
        .catch(() => '');
      for (const t of ['Page A', 'Page B', 'Go to']) if (text.trim() === t && !reached.includes(t)) reached.push(t);
    }
    assert.deepEqual(reached, ['Page A', 'Page B', 'Go to']);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await h.activeFrame(page, '#pageA', 20000);
  });

  await h.step('a right-click the page leaves to its browser opens the window\'s menu of entries', async () => {
    const entries = async (tab, selector) => {
      await tab.click(selector, { button: 'right' });
      const menu = tab.locator('#__vltMenu');
      await menu.waitFor({ timeout: 20000 });
      return menu.locator('[role=menuitem]').allInnerTexts();
    };
    // A link: the page's own menu leaves it to the window, whose entries for links show.
    let tab = await h.activeFrame(page, '#pageA', 20000);
    // The system's own entries come first.
    const system = { link: ['Veltrane:Bookmark this link', 'Veltrane:Subscribe to the linked feed'],
      page: ['Veltrane:Show the start page', 'Veltrane:Bookmark this page', 'Veltrane:Append this page as an article',
        'Veltrane:Add this page to a collection'] };
    assert.deepEqual(await entries(tab, '#link'), [...system.link, 'Veltrane:Link entry']);
    await page.keyboard.press('Escape');
    await tab.locator('#__vltMenu').waitFor({ state: 'detached', timeout: 10000 });
    // A page that keeps no menu of its own: the entries for pages; chosen with the keys, it closes.
    await bar.locator('text="Page B"').first().click();
    tab = await h.activeFrame(page, '#pageB', 20000);
    assert.deepEqual(await entries(tab, '#pageB'), [...system.page, 'Veltrane:Fixture entry']);
    await page.keyboard.press('End');  // the fixture's entry
    await page.keyboard.press('Enter');
    await tab.locator('#__vltMenu').waitFor({ state: 'detached', timeout: 10000 });
    // The page goes on answering: its link-less text and the toolbar still act.
    await bar.locator('text="Page A"').first().click();
    await h.activeFrame(page, '#pageA', 20000);
  });
});
