// The system section of the toolbar under the tab strip, in Debian's Chromium, in the organiser:
// its buttons from the language file (those not chosen stay off) and the feed plug-in's button.
'use strict';
const assert = require('assert/strict');
const h = require('harness.js');

(async () => {
  let context, main;
  try {
    h.installAll();
    main = h.startMain('vlt://{system}/login.htm');
    const address = await main.address;
    context = await h.launchBrowser({ width: 1200, height: 700 });
    const page = await context.newPage();
    await page.goto(address);
    await h.createDataFile(page, 'Bar');

    let bar;
    const barText = async () => (await bar.innerText('body')).replace(/\s+/g, ' ');
    const button = (text) => bar.locator('td[tabindex]', { hasText: new RegExp(`^\\s*${text.replace(/[()]/g, '\\$&')}\\s*$`) }).first();
    const waitButton = (text, ms = 30000) => button(text).waitFor({ timeout: ms })
      .catch(async (e) => { throw new Error(`no button "${text}": the bar shows "${await barText()}" (${e.message})`); });

    await h.step('the system section shows its buttons and the feed plug-in\'s', async () => {
      bar = await h.toolbarFrame(page);
      for (const text of ['Start page', 'Recent', 'Search', 'Page feed', 'Feed']) await waitButton(text);
      assert.ok(!(await barText()).includes('Tip of the day'), `a button not chosen stays off: ${await barText()}`);
    });
  } finally {
    await h.finish(context);
  }
})();
