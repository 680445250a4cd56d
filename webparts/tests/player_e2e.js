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

const media = path.join(h.home, 'media');
const sound = path.join(media, 'a tone.wav');
h.run({ setUp: () => {
  fs.mkdirSync(media, { recursive: true });
  h.tone(sound, 2);
}, start: o.startOrganizer, shot: path.join(shots, 'webparts-player-failed.png') }, async ({ page }) => {
  await h.step('the organiser opens on its new data file', async () => {
    await o.waitForActive(page, 'vlt://{general}/start.htm', undefined, 60000);
    await o.dismissReminder(page).catch(() => {});
  });

  await h.step('the player web part, added from the dialog by keys, asks what to play', async () => {
    const frame = await o.startPage(page);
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
});
