// The feed band's import reminder in the organiser, in Debian's Chromium: the whole system
// installed into a fresh home, the main program as a real process. The reminder is a modal dialog
// of the band's page, a tab of its own: the organiser waits for it, and a person who turns back to
// the organiser is shown the reminder; it closes at once by Escape, its Close button or its tab's
// close mark (Escape while an import runs cancels the import instead), and once "Remind me later"
// is unticked it no longer comes.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

h.feedEnvironment();
const start = 'vlt://{general}/start.htm';
const feeds = 'vlt://{feed}/catalogview.htm';
const reminder = 'vlt://{feed}/importfeeds.htm';

h.run({ show: 'vlt://{system}/login.htm', viewport: { width: 1100, height: 700 } }, async ({ page }) => {
  const organiserTab = `#tabs .tab[title^="${start}"]`;
  const menuButton = '[title="The organiser\'s menu"]';
  // The reminder's tab in front, once its page stands; answers its frame.
  const shown = async () => {
    await o.waitForActive(page, reminder);
    const dialog = await o.activeFrame(page, '#remind');
    await dialog.waitForFunction(() => document.activeElement && document.activeElement.id === 'file', null, { timeout: 20000 });
    return dialog;
  };
  const gone = async (before) => {
    await page.waitForFunction((n) => document.querySelectorAll('#tabs .tab').length === n - 1, before, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the reminder stays: ${JSON.stringify(await o.tabs(page))}: ${e.message}`); });
    assert.ok(!(await o.tabs(page)).some((t) => t.url.startsWith(reminder)), JSON.stringify(await o.tabs(page)));
  };

  await h.step('a data file made at the login page', () => o.createDataFile(page, 'Reminder'));

  let organiser;
  await h.step('the Feeds band shown: the reminder opens in front, "Remind me later" ticked as the option is unset', async () => {
    organiser = await o.activeFrame(page, '.frameSplitterV');
    await h.goToBand(organiser, 'Feeds');
    const dialog = await shown();
    assert.equal(await dialog.isChecked('#remind'), true);
  });

  await h.step('turned back to, the waiting organiser shows the reminder; Escape closes it at once and the organiser answers again', async () => {
    await page.click(organiserTab);
    await o.waitForActive(page, start);
    await organiser.click(menuButton);
    await shown();
    const before = (await o.tabs(page)).length;
    await page.keyboard.press('Escape');
    await gone(before);
    await o.waitForActive(page, start);
    await organiser.click(menuButton);
    await organiser.locator('text="Go to" >> visible=true').first().waitFor({ timeout: 10000 });
    await page.keyboard.press('Escape');
  });

  await h.step('the feed page opened again: the reminder comes again and its Close button closes it', async () => {
    await o.handOver(feeds);
    await shown();
    const before = (await o.tabs(page)).length;
    await (await o.activeFrame(page, '#close')).click('#close');
    await gone(before);
    await o.waitForActive(page, feeds);
  });

  await h.step('Escape while an import runs cancels it: the reminder stays and says so; Escape again closes it', async () => {
    // A list long enough to be still on its way when the key comes.
    const list = path.join(h.home, 'many.opml');
    let outlines = '';
    for (let i = 0; i < 1500; i++) outlines += `<outline text="Feed ${i}" type="rss" xmlUrl="http://127.0.0.1:1/f${i}.xml"/>`;
    fs.writeFileSync(list, `<?xml version="1.0"?><opml version="2.0"><body>${outlines}</body></opml>`);
    await o.handOver(feeds);
    const dialog = await shown();
    await h.fill(dialog.locator('#file'), list);
    await dialog.click('#import');
    await dialog.waitForFunction(() => /^Step \d+ of 1500/.test(document.getElementById('step').innerText), null, { timeout: 20000 });
    await page.keyboard.press('Escape');
    await o.says(dialog, 'message', 'The import was cancelled; nothing of it was kept.');
    assert.ok((await o.tabs(page)).some((t) => t.active && t.url.startsWith(reminder)), JSON.stringify(await o.tabs(page)));
    const before = (await o.tabs(page)).length;
    await page.keyboard.press('Escape');
    await gone(before);
  });

  await h.step('"Remind me later" unticked and the tab closed by its mark: the feed page opened again brings no reminder', async () => {
    await o.handOver(feeds);
    const dialog = await shown();
    await dialog.click('#remind');
    await dialog.waitForFunction(() => !document.getElementById('remind').checked, null, { timeout: 20000 });
    const before = (await o.tabs(page)).length;
    await page.click('#tabs .tab.active .close');
    await gone(before);
    const opened = (await o.tabs(page)).length;
    await o.handOver(feeds);
    await page.waitForFunction((n) => document.querySelectorAll('#tabs .tab').length === n + 1, opened, { timeout: 20000 });
    await o.waitForActive(page, feeds);
    // The reminder comes about a second after the feed tree is made.
    await (await o.activeFrame(page, '#feeds')).locator('text=/^Unread/').first().waitFor({ timeout: 20000 });
    await page.waitForTimeout(3000);
    assert.ok(!(await o.tabs(page)).some((t) => t.url.startsWith(reminder)), `a reminder came: ${JSON.stringify(await o.tabs(page))}`);
  });
});
