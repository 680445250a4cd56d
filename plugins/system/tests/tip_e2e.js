// The tip of the day at start-up: the real agent shows it as a tray notice at the work area's
// bottom-right corner a few seconds after the organiser starts, with the tip, its heading and
// the switch that keeps tips coming.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const h = require('harness.js');

const shots = path.join(h.build, 'screenshots');

// The notice is the page of the run: a failed run leaves its picture.
h.run({ show: 'vlt://{system}/login.htm', more: { VELTRANE_WINDOWS: 'print', VELTRANE_WORK_AREA: '0,0,1280,1000' },
  viewport: { width: 1200, height: 800 }, window: false, shot: path.join(shots, 'tip-failed.png') }, async (t) => {
  const { main, context } = t;
  let notice;

  await h.step('the agent shows the first tip as a notice on the bottom-right corner', async () => {
    notice = t.page = await h.openWindow(context, main, (w) => w.rect[2] === 1280 && w.rect[3] === 1000, 40000);
    await notice.hover('#notice');  // the mouse in a notice keeps it a while longer
    await notice.getByText('Press Ctrl+T to open a new tab', { exact: false }).waitFor({ timeout: 20000 });
    await notice.getByText('Tip of the day').first().waitFor({ timeout: 20000 });
    // The notice fits its window: no scroll bar beside a content that has room.
    const fit = await notice.evaluate(() => ({ page: document.documentElement.scrollHeight, window: innerHeight }));
    assert.ok(fit.page <= fit.window, `the notice runs past its window: ${JSON.stringify(fit)}`);
  });

  await h.step('the switch for tips at start-up shows on', async () => {
    const box = notice.locator('input[name="showTips"]');
    await box.waitFor({ timeout: 20000 });
    assert.equal(await box.isChecked(), true);
  });

  await h.step('"Next tip" shows another tip, its text wrapped within the notice', async () => {
    const first = await notice.locator('#body .panel').innerText();
    await notice.locator('input[name="nextTip"]').click();
    await notice.ended();
    notice = t.page = await h.openWindow(context, main, (w) => w.notice, 20000);
    const text = notice.locator('#body .panel div').first();
    await notice.waitForFunction((before) => {
      const p = document.querySelector('#body .panel');
      return p && p.innerText.trim() !== '' && p.innerText !== before;
    }, first, { timeout: 20000 }).catch(async (e) => {
      throw new Error(`the notice shows "${await notice.innerText("body")}" after "${first}": ${e.message}`);
    });
    const box = await text.evaluate((d) => ({ right: d.getBoundingClientRect().right, scroll: d.scrollWidth, client: d.clientWidth,
      window: window.innerWidth }));
    assert.ok(box.right <= box.window && box.scroll <= box.client, `the tip's text wraps within the notice: ${JSON.stringify(box)}`);
  });

  await h.step('a notice left alone gives way by itself, so that it holds back no other', async () => {
    await notice.ended(45000);
  });
});
