// The start page of web parts in the installed organiser, driven with the keyboard in Chromium:
// it opens on a new data file with the default layout, the layout dialog changes it, the web-part
// dialog says what is installed, and the page keeps its layout after a restart.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;
const shots = path.join(process.env.VLT_BUILD_DIR, 'screenshots');

async function startPage(page) {
  await o.handOver('vlt://{page}/default.htm');
  await o.waitForActive(page, 'vlt://{page}/default.htm', undefined, 40000);
  const view = await o.activeFrame(page, '#zone', 40000);
  // The page says why when it cannot show itself.
  await view.waitForFunction(() => document.querySelector('#zone .frameRegion') || document.getElementById('message').textContent, null,
    { timeout: 40000 });
  assert.equal(await view.textContent('#message'), '');
  return view;
}
const regions = (frame) => frame.$$eval('#zone .frameRegion', (rs) => rs.length);

(async () => {
  let context, main, page;
  try {
    h.installAll();
    main = o.startOrganizer();
    context = await h.launchBrowser();
    page = await context.newPage();
    await page.goto(await main.address);

    await h.step('the organiser opens on its new data file', async () => {
      await o.waitForActive(page, 'vlt://{general}/start.htm', undefined, 60000);
      await o.dismissReminder(page).catch(() => {});
    });

    await h.step('the start page opens with the default layout of four regions', async () => {
      const frame = await startPage(page);
      assert.equal(await regions(frame), 4);
    });

    await h.step('the layout dialog, with keys alone, gives the page two columns', async () => {
      const frame = await o.activeFrame(page, '#layout');
      await o.tabTo(page, frame, 'layout', 40);
      await page.keyboard.press('Enter');
      await o.waitForActive(page, 'vlt://{page}/selectlayout.htm');
      const dialog = await o.activeFrame(page, '#layout-2').catch(async (e) => {
        await page.screenshot({ path: path.join(shots, 'selectlayout-failed.png') }).catch(() => {});
        const texts = [];
        for (const f of page.frames()) texts.push(`${f.url()}: ${(await f.evaluate(() => document.body ? document.body.innerText : '').catch(() => '?')).slice(0, 200)}`);
        throw new Error(`${e.message}: ${texts.join(' | ')}`);
      });
      await dialog.waitForFunction(() => document.activeElement && document.activeElement.id === 'layout-3-2', null, { timeout: 20000 });
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await o.waitForActive(page, 'vlt://{page}/default.htm');
      const again = await o.activeFrame(page, '#zone .frameRegion');
      await again.waitForFunction(() => document.querySelectorAll('#zone .frameRegion').length === 2, null, { timeout: 20000 });
      await h.shows(again, 'Saved.');
    });

    await h.step('the web-part dialog says that no web part is installed, and Escape closes it', async () => {
      const frame = await o.activeFrame(page, '#add');
      await o.tabTo(page, frame, 'add', 40);
      await page.keyboard.press('Enter');
      await o.waitForActive(page, 'vlt://{page}/selectwebpart.htm');
      const dialog = await o.activeFrame(page, '#cancel');
      await h.shows(dialog, 'No web part is installed.');
      await page.keyboard.press('Escape');
      await o.waitForActive(page, 'vlt://{page}/default.htm');
    });

    await h.step('after a restart the start page keeps its two columns', async () => {
      ({ page, main } = await o.restart(context, page, ['/VeltraneAgent']));
      const frame = await startPage(page);
      await frame.waitForFunction(() => document.querySelectorAll('#zone .frameRegion').length === 2, null, { timeout: 20000 });
      await page.screenshot({ path: path.join(shots, 'startpage.png') });
    });
  } catch (e) {
    await h.step('the run', () => { throw e; });
  } finally {
    if (process.exitCode && page) await page.screenshot({ path: path.join(shots, 'startpage-failed.png') }).catch(() => {});
    if (process.exitCode && main && main.errText) console.log(`the main program's errors:\n${main.errText().slice(-3000)}`);
    await h.finish(context);
  }
})();
