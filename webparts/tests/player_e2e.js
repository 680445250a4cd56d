// The media player web part in the installed organiser, in Chromium: a person adds it to the
// start page from the web-part dialog, follows its warning to choose what to play, types a local
// sound file's path, and the web part plays it in the browser's audio element to its end, which
// the engine's control hears (it rewinds the element).
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

const shots = path.join(process.env.VLT_BUILD_DIR, 'screenshots');
const PLAYER = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D513}';

(async () => {
  let context, main, page;
  const media = path.join(h.home, 'media');
  fs.mkdirSync(media, { recursive: true });
  const sound = path.join(media, 'a tone.wav');
  h.tone(sound, 2);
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

    await h.step('the player web part, added from the dialog by keys, asks what to play', async () => {
      await o.handOver('vlt://{page}/default.htm');
      await o.waitForActive(page, 'vlt://{page}/default.htm', undefined, 40000);
      const frame = await o.activeFrame(page, '#zone', 40000);
      // The page is ready once its zone shows its regions.
      await frame.waitForFunction(() => document.querySelector('#zone .frameRegion'), null, { timeout: 40000 });
      await o.tabTo(page, frame, 'add', 40);
      await page.keyboard.press('Enter');
      await o.waitForActive(page, 'vlt://{page}/selectwebpart.htm');
      const dialog = await o.activeFrame(page, `button[catalogId="${PLAYER}"]`);
      await dialog.focus(`button[catalogId="${PLAYER}"]`);
      await page.keyboard.press('Enter');
      await o.waitForActive(page, 'vlt://{page}/default.htm');
      const view = await o.activeFrame(page, '#zone .webpartContainer');
      await h.shows(view, 'Choose what to play');
    });

    await h.step('the sound file typed in the property dialog plays in the web part to its end', async () => {
      const view = await o.activeFrame(page, '#zone .webpartContainer');
      await view.click('text=Choose what to play');
      await o.waitForActive(page, 'vlt://{page}/property.htm');
      const edit = await o.activeFrame(page, '#text');
      await edit.focus('#text');
      await page.keyboard.type(sound);
      await page.keyboard.press('Enter');
      await o.waitForActive(page, 'vlt://{page}/default.htm');
      const back = await o.activeFrame(page, '#zone .webpartContainer');
      const audio = await back.waitForSelector('#zone audio', { state: 'attached', timeout: 20000 }).catch(async (e) => {
        throw new Error(`no audio element in ${(await back.innerHTML('#zone .webpartContainer')).replace(/<div id="ctl_7".*?<\/table><\/div><\/div>/s, '').slice(0, 1500)}`);
      });
      assert.match(await audio.getAttribute('src'), /^\/r\/[0-9a-f]{64}\/\d+$/);
      // It starts on its own (the web part's auto-start) and plays on.
      await back.waitForFunction(() => document.querySelector('#zone audio').currentTime > 0.5, null, { timeout: 20000 })
        .catch(async () => {
          throw new Error(`the element stands at ${JSON.stringify(await audio.evaluate((a) => [a.paused, a.currentTime, a.readyState]))}`);
        });
      await page.screenshot({ path: path.join(shots, 'webparts-player.png') });
      // Ended in the browser; the control heard the end and stopped, which rewinds the element.
      await back.waitForFunction(() => {
        const a = document.querySelector('#zone audio');
        return a.paused && a.currentTime === 0 && a.played.length > 0 && a.played.end(0) > 1.9;
      }, null, { timeout: 20000 }).catch(async () => {
        throw new Error(`the element stands at ${JSON.stringify(await audio.evaluate((a) => [a.paused, a.currentTime, a.ended]))}`);
      });
    });
  } catch (e) {
    await h.step('the run', () => { throw e; });
  } finally {
    if (process.exitCode && page) await page.screenshot({ path: path.join(shots, 'webparts-player-failed.png') }).catch(() => {});
    if (process.exitCode && main && main.errText) console.log(`the main program's errors:\n${main.errText().slice(-3000)}`);
    await h.finish(context);
  }
})();
