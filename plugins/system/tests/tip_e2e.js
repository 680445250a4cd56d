// The tip of the day at start-up: the real agent shows it as a tray notice at the work area's
// bottom-right corner a few seconds after the organiser starts, with the tip, its heading and
// the switch that keeps tips coming.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const h = require('harness.js');

const shots = path.join(h.build, 'screenshots');

let main;
(async () => {
  let context, notice;
  try {
    h.installAll();
    main = h.startMain('vlt://{system}/login.htm', path.join(h.build, 'bin'),
      { VELTRANE_WINDOWS: 'print', VELTRANE_WORK_AREA: '0,0,1280,1000' });
    await main.address;
    context = await h.launchBrowser({ width: 1200, height: 800 });

    await h.step('the agent shows the first tip as a notice on the bottom-right corner', async () => {
      notice = await h.openWindow(context, main, (w) => w.rect[2] === 1280 && w.rect[3] === 1000, 40000);
      await notice.getByText('Press Ctrl+T to open a new tab', { exact: false }).waitFor({ timeout: 20000 });
      await notice.getByText('Tip of the day').first().waitFor({ timeout: 20000 });
    });

    await h.step('the switch for tips at start-up shows on', async () => {
      const box = notice.locator('input[name="showTips"]');
      await box.waitFor({ timeout: 20000 });
      assert.equal(await box.isChecked(), true);
    });
  } catch (e) {
    await h.step('the run', () => { throw e; });
  } finally {
    if (process.exitCode && notice) await notice.screenshot({ path: path.join(shots, 'tip-failed.png') }).catch(() => {});
    if (process.exitCode && main && main.errText) console.log(`the main program's errors:\n${main.errText().slice(-3000)}`);
    await h.finish(context);
  }
})();
