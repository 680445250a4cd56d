// The main window's tab strip in Debian's Chromium, driven as a person does with clicks and keys:
// back and forward, many tabs (about nine fit a window of 900 px, each with a few letters of its
// title; more make the strip scroll, every close button shown),
// the window's keys inside a tab's page, closing down to the last tab, and the program's end.
'use strict';
const h = require('harness');
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');

const pages = path.join(h.home, 'pages');
fs.mkdirSync(pages, { recursive: true });
fs.writeFileSync(path.join(pages, 'a.htm'),
  '<html><head><title>Page A</title></head><body><p id="a">first</p><a id="next" href="b.htm">next</a></body></html>');
fs.writeFileSync(path.join(pages, 'b.htm'),
  '<html><head><title>Page B</title></head><body><p id="b">second</p></body></html>');
const url = (n) => 'file://' + path.join(pages, n);

const tabs = (page) => page.$$eval('#tabs .tab', (ts) => ts.map((t) => ({
  label: t.querySelector('.label').textContent, url: t.title, active: t.classList.contains('active') })));
const waitTabs = (page, n) => page.waitForFunction((k) => document.querySelectorAll('#tabs .tab').length === k, n);
const activeFrame = async (page) => (await page.waitForSelector('iframe.active')).contentFrame();
const activeLabel = (page) => page.$eval('#tabs .tab.active .label', (l) => l.textContent);
// The strip as drawn: for each tab, whether the first three letters of its title (with the mark of
// what is cut) and its close mark show inside it, and whether the tab shows whole in the strip.
const stripShape = (page) => page.evaluate(() => {
  const strip = document.getElementById('tabs');
  const s = strip.getBoundingClientRect();
  const within = (r, o) => r.width > 0 && r.left >= o.left - 0.5 && r.right <= o.right + 0.5;
  const measure = document.createElement('canvas').getContext('2d');
  const all = [...strip.querySelectorAll('.tab')].map((t) => {
    const r = t.getBoundingClientRect(), x = t.querySelector('.close').getBoundingClientRect();
    const label = t.querySelector('.label'), l = label.getBoundingClientRect();
    measure.font = getComputedStyle(label).font;
    const few = measure.measureText(label.textContent.slice(0, 3) + '\u2026').width;
    return { label: label.textContent, width: Math.round(r.width), whole: within(r, s),
      letters: l.width >= few && within(l, r), closeInside: x.width >= 12 && within(x, r) };
  });
  const a = strip.querySelector('.tab.active').getBoundingClientRect();
  const plus = document.getElementById('new').getBoundingClientRect();
  return { all, scrolls: strip.scrollWidth > strip.clientWidth, scrollLeft: strip.scrollLeft, activeShown: within(a, s),
    plusShown: plus.right <= innerWidth && plus.width > 0 };
});

h.run({ install: false, show: url('a.htm'), viewport: { width: 900, height: 700 } }, async ({ main, context, page }) => {
  const first = await activeFrame(page);
  await first.waitForSelector('#a');

  await h.step('back and forward follow the tab\'s history, by the buttons and by Alt+Left/Right', async () => {
    assert.equal(await page.isDisabled('#back'), true);
    assert.equal(await page.isDisabled('#forward'), true);
    await first.click('#next');
    await first.waitForSelector('#b');
    await page.waitForFunction(() => !document.getElementById('back').disabled);
    assert.equal(await activeLabel(page), 'Page B');
    assert.equal(await page.isDisabled('#forward'), true);
    await page.click('#back');
    await first.waitForSelector('#a');
    await page.waitForFunction(() => !document.getElementById('forward').disabled && document.getElementById('back').disabled);
    assert.equal(await activeLabel(page), 'Page A');
    // The keys work while the person is in the tab's page; the page's engine never sees them.
    await first.click('#a');
    await page.keyboard.press('Alt+ArrowRight');
    await first.waitForSelector('#b');
    await page.waitForFunction(() => document.getElementById('forward').disabled);
    await page.keyboard.press('Alt+ArrowLeft');
    await first.waitForSelector('#a');
    assert.deepEqual(await tabs(page), [{ label: 'Page A', url: url('a.htm'), active: true }]);
  });

  await h.step('nine tabs at 900x700 fit the strip, each with a few letters of its title and its close mark', async () => {
    for (let i = 0; i < 7; ++i) await page.click('#new');
    await page.keyboard.press('Control+t');
    await waitTabs(page, 9);
    await page.waitForFunction(() => document.querySelectorAll('#tabs .tab')[8].classList.contains('active'));
    const shape = await stripShape(page);
    assert.equal(shape.scrolls, false, JSON.stringify(shape));
    assert.ok(shape.all.every((t) => t.whole && t.letters && t.closeInside), JSON.stringify(shape.all));
    assert.equal(shape.all[0].label, 'Page A');
    assert.ok(shape.plusShown, 'the new-tab button stays in the window');
  });

  await h.step('more tabs keep that least width in a strip that scrolls, the front one in view', async () => {
    for (let i = 0; i < 7; ++i) await page.click('#new');
    await waitTabs(page, 16);
    await page.waitForFunction(() => document.querySelectorAll('#frames iframe').length === 16);
    const shape = await stripShape(page);
    assert.ok(shape.all.every((t) => t.letters && t.closeInside), JSON.stringify(shape.all));
    assert.ok(shape.scrolls && shape.scrollLeft > 0, JSON.stringify(shape));
    assert.ok(shape.activeShown, 'the new active tab is scrolled into view');
    assert.ok(shape.plusShown, 'the new-tab button stays in the window');
    const labels = await tabs(page);
    assert.equal(labels[15].label, 'New tab');
    assert.equal(labels[15].active, true);
    // A wheel over the strip scrolls it back to the first tab, which a click then activates.
    await page.hover('#tabs .tab.active');
    await page.mouse.wheel(0, -5000);
    await page.waitForFunction(() => document.getElementById('tabs').scrollLeft === 0);
    await page.click('#tabs .tab >> nth=0');
    await page.waitForSelector('iframe.active[data-tab="1"]');
    assert.equal(await activeLabel(page), 'Page A');
  });

  await h.step('the window\'s keys work in a tab\'s page and in the strip', async () => {
    const inFirst = await activeFrame(page);
    await inFirst.click('#a');
    await page.keyboard.press('Control+t');
    await waitTabs(page, 17);
    assert.equal((await tabs(page))[16].active, true);
    await page.keyboard.press('Control+w');
    await waitTabs(page, 16);
    // The tab it was opened from is in front again, not the last tab beside it.
    await page.waitForSelector('iframe.active[data-tab="1"]');
    // Ctrl+PageUp steps to the tab before: from the first, round to the last.
    await page.click('#tabs .tab >> nth=0');
    await page.waitForSelector('iframe.active[data-tab="1"]');
    await (await activeFrame(page)).click('#a');
    await page.keyboard.press('Control+PageUp');
    await page.waitForFunction(() => document.querySelectorAll('#tabs .tab')[15].classList.contains('active'));
    assert.ok((await stripShape(page)).activeShown, 'the tab brought to the front is scrolled into view');
    await page.keyboard.press('Control+PageDown');
    await page.waitForSelector('iframe.active[data-tab="1"]');
    // In the strip: arrows move the focus, Enter activates, Delete closes the focused tab.
    await page.focus('#tabs .tab >> nth=0');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('#tabs .tab')].indexOf(document.activeElement)), 2);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('#tabs .tab')[2].classList.contains('active'));
    await page.keyboard.press('Delete');
    await waitTabs(page, 15);
    // The focus stays in the strip, on the tab now active, so the next key goes on from there.
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('tab') &&
      document.activeElement.classList.contains('active')), true);
  });

  await h.step('closing tab after tab by their close buttons leaves a new blank tab, never an empty window', async () => {
    for (let n = 15; n > 1; --n) {
      await page.click('#tabs .tab >> nth=0 >> .close');
      await waitTabs(page, n - 1);
    }
    const last = await page.$eval('#tabs .tab', (t) => t.dataset.tab);
    await page.click('#tabs .tab >> .close');
    await page.waitForFunction((old) => {
      const t = document.querySelectorAll('#tabs .tab');
      return t.length === 1 && t[0].dataset.tab !== old && t[0].querySelector('.label').textContent === 'New tab' &&
        t[0].classList.contains('active');
    }, last);
    assert.equal(await page.locator('#frames iframe').count(), 1);
    // The blank tab's frame fills the window and shows the engine's (empty) page.
    const box = await page.$eval('iframe.active', (f) => {
      const r = f.getBoundingClientRect();
      return { width: r.width, height: r.height, display: getComputedStyle(f).display };
    });
    assert.ok(box.width >= 890 && box.height > 600 && box.display === 'block', JSON.stringify(box));
    const blank = await activeFrame(page);
    await blank.waitForFunction(() => window.__vltVersion !== undefined && document.body);
    assert.equal(main.exitCode, null, 'the main program still runs');
    // And the window goes on: a page opens in a new tab again.
    await page.keyboard.press('Control+t');
    await waitTabs(page, 2);
  });

  await h.step('the program\'s end is said in the window, not left as a grey page', async () => {
    main.kill('SIGTERM');
    const code = await new Promise((resolve) => (main.exitCode !== null ? resolve(main.exitCode) : main.on('exit', resolve)));
    assert.equal(code, 0, main.errText());
    await page.waitForSelector('#ended');
    assert.match(await page.textContent('#ended'), /Veltrane has ended/);
    assert.equal(await page.locator('#frames iframe').count(), 0);
  });
});
