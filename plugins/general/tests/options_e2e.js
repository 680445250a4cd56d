// The options window as a person uses it, in Debian's Chromium: Buttons > Options lists every
// installed plug-in's options page; OK and Cancel bring back the tab it was opened from; a value
// changed on the feed plug-in's page and left with Cancel or Escape is not kept; one refused by
// its page is not stored; OK keeps it, and it is there again when the window is opened anew and
// after a restart of the organiser, as is a flag renamed on the flags' page that the flag
// commands open. Options still opens once the tab the toolbar started beside has closed.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

const address = 'vlt://{general}/options.htm';
const notes = 'vlt://{general}/optionsNotes.htm';
const shot = h.screenshots('options');

// A page of the install for a tab of its own beside the window's.
const setUp = () => fs.writeFileSync(path.join(h.home, 'install', 'plugins', 'general', 'optionsNotes.htm'),
  '<html><head><title>Notes</title></head><body enableFrame="false"><p>Notes.</p></body></html>');

h.run({ show: 'vlt://{system}/login.htm', viewport: { width: 1100, height: 700 }, shot: shot.file('failed'), setUp }, async (t) => {
  let { context, page } = t;
  await h.step('a data file made at the login page', () => h.createDataFile(page, 'Settings'));

  // Buttons > Options: the window, and the list of its pages.
  const openOptions = async () => {
    const bar = await h.toolbarFrame(page);
    const entry = (text) => bar.locator('td[tabindex] >> visible=true', { hasText: new RegExp(`^\\s*${text}\\s*$`) }).first();
    await entry('Buttons').click();
    await entry('Options').click();
    await h.waitForActive(page, address);
    const host = await h.activeFrame(page, '#list button.chosen');
    return host;
  };
  const pageNames = (host) => host.$$eval('#list button', (bs) => bs.map((b) => b.textContent.trim()));
  // The frame of the page shown in the window that holds `field`, once it shows its value.
  const shownPage = async (host, field) => {
    const until = Date.now() + 20000;
    for (;;) {
      for (const f of host.childFrames()) {
        if (await f.evaluate((id) => { const e = document.getElementById(id);
          return !!e && e.value !== '' && getComputedStyle(window.frameElement).visibility !== 'hidden'; }, field).catch(() => false)) return f;
      }
      if (Date.now() > until) {
        const shown = await Promise.all(host.childFrames().map((f) => f.innerText('body').catch((e) => e.message)));
        throw new Error(`the window shows no page with #${field}: ${JSON.stringify(shown)}`);
      }
      await page.waitForTimeout(100);
    }
  };
  // The feed page, chosen with the keyboard from the list: Down to it from the first page.
  const feedPage = async (host) => {
    await host.focus('#list button.chosen');
    const at = (name) => host.waitForFunction((n) => document.activeElement.textContent.trim() === n &&
      document.activeElement.className === 'chosen', name, { timeout: 10000 })
      .catch(async () => { throw new Error(`Down did not reach ${name}: at ${await host.evaluate(() => document.activeElement.textContent)}`); });
    for (const name of ['Flags', 'Bookmarks', 'Feeds']) {
      await page.keyboard.press('ArrowDown');
      await at(name);
    }
    return shownPage(host, 'interval');
  };
  const typeInto = async (frame, selector, text) => {
    await frame.click(selector);
    await page.keyboard.press('Control+A');
    await page.keyboard.type(text);
  };
  const values = (frame) => frame.evaluate(() => ['auto', 'interval', 'keep'].map((id) => {
    const e = document.getElementById(id);
    return e.type === 'checkbox' ? e.checked : e.value;
  }));

  await h.step('Buttons > Options lists the plug-ins\' pages, the general page first with its values', async () => {
    const host = await openOptions();
    // The tab keeps the window's name whichever page it shows.
    const label = async () => page.$eval('#tabs .tab.active', (t) => t.textContent.replace(/\u00d7$/, ''));
    assert.equal(await label(), 'Options');
    const names = await pageNames(host);
    assert.deepEqual(names, ['General', 'Flags', 'Bookmarks', 'Feeds'], 'the pages listed');
    const general = await shownPage(host, 'recent');
    assert.match(await general.inputValue('#recent'), /^[0-9]+$/, 'the stored count is shown');
    assert.equal(await general.isVisible('#commands'), false, 'the page\'s own buttons give way to the window\'s');
    // Nothing said yet: the list follows the heading, with no room kept empty between them.
    const gap = await host.evaluate(() => {
      const h1 = document.querySelector('h1');
      return document.querySelector('.optionsWindow').getBoundingClientRect().top - h1.getBoundingClientRect().bottom -
        parseFloat(getComputedStyle(h1).marginBottom);
    });
    assert.ok(Math.abs(gap) <= 1, `an empty band of ${gap} px under the heading`);
    await shot(page, 'general');
  });

  await h.step('Options again, from another tab, brings the open window to the front', async () => {
    const optionsTabs = async () => (await h.tabs(page)).filter((x) => x.url.startsWith(address));
    await h.toTabAt(page, 0);
    assert.equal((await optionsTabs())[0].active, false);
    await openOptions();
    assert.equal((await optionsTabs()).length, 1, `one options tab: ${JSON.stringify(await h.tabs(page))}`);
    const host = await openOptions();
    assert.equal((await optionsTabs()).length, 1, 'Options in the options tab opens no second one');
    await host.click('#list button.chosen');  // the keys go to the window again, not the toolbar
  });

  await h.step('OK and Cancel bring back the tab the window was opened from, not the one beside it', async () => {
    const activeAt = async () => (await h.tabs(page)).findIndex((x) => x.active);
    const backAtFirst = async (how) => {
      await h.closed(page, address);
      for (const until = Date.now() + 5000; (await activeAt()) !== 0;) {
        assert.ok(Date.now() < until, `${how} leaves for another tab: ${JSON.stringify(await h.tabs(page))}`);
        await page.waitForTimeout(100);
      }
    };
    // The start page, the window, a notes page after it: the window shown again from the first tab.
    await h.handOver(notes);
    await h.waitForActive(page, notes);
    await h.toTabAt(page, 0);
    await (await openOptions()).click('#cancel');
    await backAtFirst('Cancel');
    // Opened anew from the first tab, after the notes' tab.
    await h.toTabAt(page, 0);
    const host = await openOptions();
    assert.equal((await h.tabs(page)).length, 3);
    await host.click('#ok');
    await backAtFirst('OK');
    await page.locator('#tabs .tab').nth(1).locator('.close').click();
    await h.closed(page, notes);
    await openOptions();
  });

  await h.step('a changed feed option left with Cancel is not kept', async () => {
    let host = await h.activeFrame(page, '#list button.chosen');
    let feeds = await feedPage(host);
    assert.deepEqual(await values(feeds), [true, '120', '200'], 'the refresh service\'s own defaults');
    assert.equal(await page.$eval('#tabs .tab.active', (t) => t.textContent.replace(/\u00d7$/, '')), 'Options');
    await typeInto(feeds, '#interval', '45');
    await shot(page, 'changed');
    await host.click('#cancel');
    await h.closed(page, address);
    host = await openOptions();
    feeds = await feedPage(host);
    assert.deepEqual(await values(feeds), [true, '120', '200']);
  });

  await h.step('Escape in a page leaves the window, nothing kept', async () => {
    let host = await h.activeFrame(page, '#list button.chosen');
    let feeds = await shownPage(host, 'interval');
    await typeInto(feeds, '#keep', '7');
    await page.keyboard.press('Escape');
    await h.closed(page, address);
    host = await openOptions();
    feeds = await feedPage(host);
    assert.equal(await feeds.inputValue('#keep'), '200');
  });

  await h.step('a value the page refuses is not stored; OK keeps the changes and closes', async () => {
    const host = await h.activeFrame(page, '#list button.chosen');
    const feeds = await shownPage(host, 'interval');
    await typeInto(feeds, '#interval', '45');
    await typeInto(feeds, '#keep', 'many');
    await feeds.click('#auto');
    await host.click('#ok');
    await h.message(host, 'Not saved');
    await h.message(feeds, 'Articles kept per feed');
    await shot(page, 'refused');
    assert.equal((await h.tabs(page)).find((x) => x.active).url.startsWith(address), true, 'the window stays open');
    await typeInto(feeds, '#keep', '500');
    // The window's buttons stay where they are whichever message comes or goes.
    const buttons = () => host.$$eval('#ok, #save, #cancel', (bs) => bs.map((b) => { const r = b.getBoundingClientRect(); return [r.left, r.top]; }));
    await page.keyboard.press('Tab');
    await host.waitForFunction(() => document.getElementById('message').textContent === '', null, { timeout: 10000 });
    const at = await buttons();
    await host.click('#save');
    await h.message(host, 'Saved.');
    assert.deepEqual(await buttons(), at, '"Saved." moves no button');
    // A change after it reaches the window through the page's options behaviour.
    await typeInto(feeds, '#keep', '501');
    await page.keyboard.press('Tab');
    await host.waitForFunction(() => document.getElementById('message').textContent === '', null, { timeout: 10000 });
    await typeInto(feeds, '#keep', '500');
    await host.click('#ok');
    await h.closed(page, address, () => host.textContent('#message'));
    const again = await feedPage(await openOptions());
    assert.deepEqual(await values(again), [false, '45', '500']);
    await shot(page, 'kept');
    await (await h.activeFrame(page, '#cancel')).click('#cancel');
    await h.closed(page, address);
  });

  const flagsAddress = `${address}?guid=${encodeURIComponent('{11E2B1DB-B595-4d52-8C87-0E4D7A6142A7}')}`;
  const flagRows = (frame) => frame.$$eval('#rows tr', (rows) => rows.map((r) => {
    const [quick, title] = r.querySelectorAll('input');
    return `${title.value}${quick.checked ? '*' : ''}`;
  }));
  await h.step('the flag commands\' address opens the flags\' page: a flag renamed and made the quick-click one', async () => {
    await h.handOver(flagsAddress);
    await h.waitForActive(page, address);
    const host = await h.activeFrame(page, '#list button.chosen');
    assert.equal(await host.$eval('#list button.chosen', (b) => b.textContent.trim()), 'Flags');
    const flags = await shownPage(host, 'title1');
    assert.deepEqual((await flagRows(flags)).slice(0, 2), ['Red*', 'Orange']);
    await typeInto(flags, '#title2', 'Waiting');
    await flags.click('#quick2');
    await host.click('#ok');
    await h.closed(page, address, () => host.textContent('#message'));
  });

  await h.step('after a restart the options are still kept', async () => {
    ({ page } = Object.assign(t, await o.restart(context, page, ['/VeltraneAgent'])));
    const form = await h.activeFrame(page, '#openForm', 60000);
    await form.waitForFunction(() => document.activeElement && document.activeElement.id === 'openPassword', null, { timeout: 20000 });
    await page.keyboard.type('pw');
    await page.keyboard.press('Enter');
    // The last run's tabs come back once the file is open; a tab opened before they come stays in front.
    for (const until = Date.now() + 60000; (await h.tabs(page)).some((x) => x.active && x.url.includes('login.htm'));) {
      assert.ok(Date.now() < until, 'the data file opens');
      await page.waitForTimeout(100);
    }
    const host = await openOptions();
    const feeds = await feedPage(host);
    assert.deepEqual(await values(feeds), [false, '45', '500']);
    await shot(page, 'restarted');
    await host.click('#list button >> text=Flags');
    assert.deepEqual((await flagRows(await shownPage(host, 'title1'))).slice(0, 2), ['Red', 'Waiting*']);
  });

  await h.step('with the first tab closed, Options opens beside the tab shown', async () => {
    await (await h.activeFrame(page, '#list button.chosen')).click('#cancel');
    await h.closed(page, address);
    await h.handOver(notes);
    await h.waitForActive(page, notes);
    // The first tab showed the page the toolbar started on.
    const first = (await h.tabs(page))[0].url;
    await page.locator('#tabs .tab').nth(0).locator('.close').click();
    await h.closed(page, first);
    await openOptions();
    await shot(page, 'first-tab-closed');
  });
});
