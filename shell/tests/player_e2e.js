// The media player control of a page, in Debian's Chromium: the view shows it as the browser's
// media element; a person plays a local sound file by a click on its play button, pauses it by a
// key, mutes it, turns it down and moves it on there (the control holds the same, and what the
// page sets comes back), plays it on, and its end raises the page's play states up to the end (8).
'use strict';
const h = require('harness');
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');

const { env, bin, step } = h;

// The page embeds the control as the media player web part does: inserted by script, its source
// (a local path) set once it is ready, not started on its own.
function page(file, source) {
  fs.writeFileSync(file, `<html><head><title>A player</title></head><body>
<div id="body" style="width:320px;height:60px"></div><div id="states"></div><div id="ends">0</div>
<button id="read" onclick="readSettings()">Read</button><button id="set" onclick="setSettings()">Set</button><div id="settings"></div>
<script>
var body = document.getElementById('body');
body.insertAdjacentHTML('beforeEnd', '<object id="p" classid="clsid:6BF52A52-394A-11D3-B153-00C04F79FAA6" style="width:300px;height:54px"></object>');
var p = document.getElementById('p');
p.attachEvent('onreadystatechange', function () {
  if (p.readyState != 'complete') return;
  p.settings.autoStart = false;
  p.URL = ${JSON.stringify(source)};
});
// What the control holds of mute, volume and position, and the page's own settings of them.
function readSettings() {
  document.getElementById('settings').innerText = [p.settings.mute, p.settings.volume, Math.round(p.controls.currentPosition * 10) / 10].join(' ');
}
function setSettings() {
  p.settings.volume = 20;
  p.settings.mute = false;
  p.controls.currentPosition = 0.5;
}
p.attachEvent('playStateChange', function (state) {
  document.getElementById('states').innerText += ' ' + state;
  if (state == 8) document.getElementById('ends').innerText = String(Number(document.getElementById('ends').innerText) + 1);
});
</script></body></html>`);
}

const media = path.join(h.home, 'media');
const sound = path.join(media, 'a tone.wav');  // a blank in the name: the path is made an address
h.run({
  install: h.coreLibraries,
  setUp: () => {
    fs.mkdirSync(media);
    h.tone(sound, 3);
    page(path.join(media, 'player.htm'), sound);
  },
  show: 'file://' + path.join(media, 'player.htm'), viewport: { width: 800, height: 600 },
}, async ({ page }) => {
  const tab = await h.frameOf(page, 1);
  const states = () => tab.textContent('#states');
  const until = async (what, f) => {
    try {
      await tab.waitForFunction(f, null, { timeout: 20000 });
    } catch (e) {
      throw new Error(`${what}: the page's states are "${await states()}"`);
    }
  };

  await step('the control shows as an audio element with its controls, its source from the view server', async () => {
    const audio = await tab.waitForSelector('audio#p', { timeout: 20000 });
    await tab.waitForFunction(() => document.getElementById('p').readyState >= 1, null, { timeout: 20000 });
    assert.equal(await audio.evaluate((a) => a.controls), true);
    assert.equal(await audio.evaluate((a) => a.paused), true, 'not started on its own');
    assert.match(await audio.getAttribute('src'), /^\/r\/[0-9a-f]{64}\/\d+$/);
    assert.ok(Math.abs((await audio.evaluate((a) => a.duration)) - 3) < 0.1);
    assert.equal((await states()).trim(), '10', 'ready, not playing');
  });

  await step('a click on the play button plays it, and the page hears it play', async () => {
    const box = await (await tab.$('#p')).boundingBox();
    await page.mouse.click(box.x + 20, box.y + box.height / 2);
    await until('playing', () => / 3$/.test(document.getElementById('states').textContent));
    assert.equal(await tab.evaluate(() => document.getElementById('p').paused), false);
  });

  await step('a key pauses it, and the page hears it pause', async () => {
    // Once it has played a little: the pause keeps its place.
    await tab.waitForFunction(() => document.getElementById('p').currentTime > 0.2, null, { timeout: 20000 });
    await tab.focus('#p');
    await page.keyboard.press('Space');
    await until('paused', () => / 2$/.test(document.getElementById('states').textContent));
    const at = await tab.evaluate(() => document.getElementById('p').currentTime);
    assert.ok(at > 0 && at < 3, `paused at ${at}`);
  });

  await step('mute, volume and position set at the element reach the control, and the page\'s come back', async () => {
    const audio = await tab.$('#p');
    // As the element's own controls set them.
    await audio.evaluate((a) => new Promise((resolve) => {
      a.addEventListener('seeked', resolve, { once: true });
      a.muted = true;
      a.volume = 0.4;
      a.currentTime = 1.5;
    }));
    await tab.click('#read');
    await tab.waitForFunction(() => document.getElementById('settings').textContent === 'true 40 1.5', null, { timeout: 20000 })
      .catch(async () => { throw new Error(`the control holds "${await tab.textContent('#settings')}"`); });
    await tab.click('#set');
    await tab.waitForFunction(() => {
      const a = document.getElementById('p');
      return !a.muted && Math.abs(a.volume - 0.2) < 0.01 && Math.abs(a.currentTime - 0.5) < 0.05;
    }, null, { timeout: 20000 }).catch(async () => {
      throw new Error(`the element is at ${JSON.stringify(await audio.evaluate((a) => [a.muted, a.volume, a.currentTime]))}`);
    });
    assert.equal(await audio.evaluate((a) => a.paused), true, 'still paused');
  });

  await step('played on to its end, it raises the end once, then stops', async () => {
    const box = await (await tab.$('#p')).boundingBox();
    await page.mouse.click(box.x + 20, box.y + box.height / 2);
    await until('ended', () => document.getElementById('ends').textContent === '1');
    await until('stopped', () => / 8 1$/.test(document.getElementById('states').textContent));
    assert.equal((await states()).trim(), '10 3 2 3 8 1');
    assert.equal(await tab.evaluate(() => document.getElementById('p').paused), true);
  });
});
