// The media player control of a page, in Debian's Chromium: the view shows it as the browser's
// media element; a person plays a local sound file by a click on its play button, pauses it by a
// key, plays it on, and its end raises the page's play states up to the end (8).
'use strict';
const h = require('harness');
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');

const { env, bin, step } = h;

// A mono 8-bit tone of `seconds` as a WAV file.
function tone(file, seconds) {
  const rate = 8000, n = Math.round(rate * seconds);
  const b = Buffer.alloc(44 + n);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + n, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);  // PCM
  b.writeUInt16LE(1, 22);  // one channel
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate, 28);
  b.writeUInt16LE(1, 32);
  b.writeUInt16LE(8, 34);
  b.write('data', 36);
  b.writeUInt32LE(n, 40);
  for (let i = 0; i < n; i++) b[44 + i] = 128 + Math.round(40 * Math.sin((2 * Math.PI * 440 * i) / rate));
  fs.writeFileSync(file, b);
}

// The page embeds the control as the media player web part does: inserted by script, its source
// (a local path) set once it is ready, not started on its own.
function page(file, source) {
  fs.writeFileSync(file, `<html><head><title>A player</title></head><body>
<div id="body" style="width:320px;height:60px"></div><div id="states"></div><div id="ends">0</div>
<script>
var body = document.getElementById('body');
body.insertAdjacentHTML('beforeEnd', '<object id="p" classid="clsid:6BF52A52-394A-11D3-B153-00C04F79FAA6" style="width:300px;height:54px"></object>');
var p = document.getElementById('p');
p.attachEvent('onreadystatechange', function () {
  if (p.readyState != 'complete') return;
  p.settings.autoStart = false;
  p.URL = ${JSON.stringify(source)};
});
p.attachEvent('playStateChange', function (state) {
  document.getElementById('states').innerText += ' ' + state;
  if (state == 8) document.getElementById('ends').innerText = String(Number(document.getElementById('ends').innerText) + 1);
});
</script></body></html>`);
}

(async () => {
  const media = path.join(h.home, 'media');
  fs.mkdirSync(media);
  const sound = path.join(media, 'a tone.wav');  // a blank in the name: the path is made an address
  tone(sound, 3);
  page(path.join(media, 'player.htm'), sound);
  h.register(['libVeltraneCore.so', 'libVeltraneBehaviors.so', 'libvltmsxml.so']);
  require('child_process').execFileSync(bin('Veltrane'), ['/RegServer'], { env, stdio: 'pipe' });

  const main = h.startMain('file://' + path.join(media, 'player.htm'));
  const context = await h.launchBrowser({ width: 800, height: 600 });
  try {
    const page = await context.newPage();
    await page.goto(await main.address);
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
      await tab.focus('#p');
      await page.keyboard.press('Space');
      await until('paused', () => / 2$/.test(document.getElementById('states').textContent));
      const at = await tab.evaluate(() => document.getElementById('p').currentTime);
      assert.ok(at > 0 && at < 3, `paused at ${at}`);
    });

    await step('played on to its end, it raises the end once, then stops', async () => {
      const box = await (await tab.$('#p')).boundingBox();
      await page.mouse.click(box.x + 20, box.y + box.height / 2);
      await until('ended', () => document.getElementById('ends').textContent === '1');
      await until('stopped', () => / 8 1$/.test(document.getElementById('states').textContent));
      assert.equal((await states()).trim(), '10 3 2 3 8 1');
      assert.equal(await tab.evaluate(() => document.getElementById('p').paused), true);
    });
  } catch (e) {
    await step('the run', () => { throw e; });
  } finally {
    await h.finish(context);
  }
})();
