// The tab strip in Debian's Chromium, in the installed theme's look, as a person fills it with
// tabs by clicks: the tabs narrow before any goes, their titles cut inside their boxes; past the
// minimum width the least recently used go, and the tab list at the row's end shows and opens by
// the mouse and by the keys; the arrows along the strip reach a hidden tab and show it; a wider
// window brings the hidden tabs back; narrow tabs of "kind - name" titles name the name first,
// and a tab given another title draws that one at once.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness');

const theme = 'file://' + path.join(h.build, 'install', 'theme', 'default') + '/';
const markup = `<html><head><title>Tabs</title><link rel="stylesheet" type="text/css" href="${theme}widgets.css">
<style>body { margin: 0; font: 13px sans-serif; }</style></head><body>
<div id="ts" style="height:32px" onchange="changed(event)"></div>
<button id="add" onclick="add()">Add</button> <button id="feed" onclick="feed()">Feed</button>
<button id="retitle" onclick="retitle()">Retitle</button> <span id="log"></span>
<script>
var made = 0;
function strip() { return page.FindControl('ts').GetBehavior('TabStrip'); }
function add() {
  var t = strip();
  t.activeIndex = t.newTab('<button text="Article ' + (++made) + ' of the harbour news"/>').Index;
}
var feeds = ['Harbour News', 'Trail News'], fed = 0;
function feed() {
  var t = strip(), title = 'Feed - ' + feeds[fed++ % 2];
  t.activeIndex = t.newTab('<button text="' + title + '" title="' + title + '"/>').Index;
}
// The first feed's tab shows another list, as the frame names a tab by its page's new title.
var titles = ['Feed - Unread', 'Recent', 'Feed - Harbour News'], retitled = 0;
function retitle() {
  var t = strip(), was = titles[(retitled + 2) % 3], now = titles[retitled % 3];
  for (var i = 0; i < t.length; i++) {
    var tab = t.getTab(i);
    if (tab.text == was) {
      tab.text = now;
      tab.title = now;
      retitled++;
      return;
    }
  }
}
function changed(e) { document.getElementById('log').innerText = 'active:' + e.activeIndexNew; }
</script>
<xml><page><root themePath="${theme}"><controls><control id="ts"><behaviors>
  <TabStrip tabWidth="150" tabMinWidth="50" usePage="false"><tabs><button text="Welcome"/></tabs></TabStrip>
</behaviors></control></controls></root></page></xml>
</body></html>`;

const file = path.join(h.home, 'tabs.htm');
h.run({ install: h.coreLibraries, setUp: () => fs.writeFileSync(file, markup), show: 'file://' + file, viewport: { width: 900, height: 700 } },
  async ({ page: view }) => {
    const tab = await h.frameOf(view, 1);
    await tab.locator('td[_guid]', { hasText: 'Welcome' }).waitFor();
    // The strip as drawn: every tab with its width and whether it shows, the row's right end, the
    // strip's width, and the tab list's arrow.
    const strip = () => tab.evaluate(() => {
      const s = document.getElementById('ts').getBoundingClientRect();
      const tabs = [...document.querySelectorAll('.tabstripHeader td[_guid]')].map((e) => {
        const r = e.getBoundingClientRect(), body = e.firstElementChild;
        return { text: e.textContent, shown: e.getClientRects().length > 0, width: Math.round(r.width), right: r.right,
          active: e.classList.contains('tabstripTabActive'), cut: body.scrollWidth > body.clientWidth };
      });
      const arrow = document.querySelector('.tabstripHeader .tabstripTailer [buttonarrow]');
      const a = arrow && arrow.getBoundingClientRect();
      return { width: s.width, tabs, shown: tabs.filter((t) => t.shown), right: Math.max(0, ...tabs.filter((t) => t.shown).map((t) => t.right)),
        arrow: !!a && a.width >= 8 && a.height >= 8 && a.right <= s.right + 1 };
    });
    const settled = async (what, ok) => {
      let seen;
      for (const until = Date.now() + 15000; Date.now() < until; await view.waitForTimeout(200))
        if (ok(seen = await strip())) return seen;
      assert.fail(`${what}: ${JSON.stringify(seen)}`);
    };
    const addTabs = async (n) => {
      const before = (await strip()).tabs.length;
      for (let i = 0; i < n; ++i) await tab.click('#add');
      await tab.waitForFunction((k) => document.querySelectorAll('.tabstripHeader td[_guid]').length === k, before + n);
    };
    const activeText = async () => (await strip()).tabs.find((t) => t.active)?.text;

    await h.step('eight tabs narrow to share the row, none hidden, the titles cut inside their tabs', async () => {
      await addTabs(7);
      const s = await settled('eight narrowed tabs', (x) => x.shown.length === 8 && x.right <= x.width + 1 &&
        x.shown.every((t) => t.width < 150 && t.width >= 50));
      assert.ok(s.shown.every((t) => t.width === s.shown[0].width), JSON.stringify(s.shown));
      // Narrowed no further than the row needs: the tabs take most of it.
      assert.ok(s.right > s.width - 8 * 10, JSON.stringify(s));
      assert.ok(s.shown.filter((t) => t.text.startsWith('Article')).every((t) => t.cut), 'the long titles are cut in their tabs');
      assert.equal(s.tabs.find((t) => t.active).text, 'Article 7 of the harbour news');
    });

    await h.step('past the minimum width the least recently used go; the tab list shows at the row\'s end', async () => {
      await addTabs(12);
      const s = await settled('tabs at their minimum width', (x) => x.tabs.length === 20 && x.shown.length < 20 &&
        x.right <= x.width + 1 && x.shown.every((t) => t.width >= 50));
      // Only what has no room goes: one more tab at the minimum would not fit.
      assert.ok(s.right + 52 > s.width - 14, JSON.stringify(s));
      const hidden = s.tabs.filter((t) => !t.shown).map((t) => t.text);
      assert.ok(hidden.includes('Welcome'), `the first used goes first: ${hidden}`);
      assert.ok(s.tabs.find((t) => t.active).shown);
      assert.ok(s.arrow, 'the tab list\'s arrow is drawn');
    });

    await h.step('the tab list opens by a click and brings a hidden tab forward', async () => {
      await tab.click('.tabstripHeader .tabstripTailer');
      const entry = tab.locator('.toolbarButtonNormal_popup, .toolbarButtonHover_popup', { hasText: 'Welcome' });
      await entry.waitFor({ state: 'visible' });
      await entry.click({ position: { x: 8, y: 6 } });
      await tab.waitForFunction(() => document.getElementById('log').innerText === 'active:0');
      await entry.waitFor({ state: 'hidden', timeout: 5000 });
      const s = await settled('Welcome shown', (x) => x.tabs[0].shown && x.tabs[0].active && x.right <= x.width + 1);
      assert.ok(s.shown.length < 20);
      // Shown again, it is drawn as the others are.
      assert.ok(s.shown.every((t) => t.width === s.shown[0].width), JSON.stringify(s.shown));
    });

    await h.step('by the keys: End reaches the tab list, Enter opens it, the arrows and Enter choose a hidden tab', async () => {
      const hidden = (await strip()).tabs.filter((t) => !t.shown).map((t) => t.text);
      assert.ok(hidden.length > 0);
      await tab.focus('.tabstripHeader td.tabstripTabActive');
      await view.keyboard.press('End');
      await tab.waitForFunction(() => document.activeElement.classList.contains('tabstripTailer'), null, { timeout: 5000 })
        .catch(async (e) => { throw new Error(`the focus is on ${await tab.evaluate(() => document.activeElement.outerHTML.slice(0, 200))}: ${e.message}`); });
      await view.keyboard.press('Enter');
      const first = tab.locator('.toolbarButtonNormal_popup, .toolbarButtonHover_popup').first();
      await first.waitFor({ state: 'visible' });
      await tab.waitForFunction(() => /_popup/.test(document.activeElement.className) && document.activeElement.textContent.trim() === 'Welcome',
        null, { timeout: 5000 }).catch(async (e) => {
        throw new Error(`the focus is on ${await tab.evaluate(() => document.activeElement.outerHTML.slice(0, 400))}: ${e.message}`);
      });
      // The list names every tab in order; the focus is on its first entry.
      const want = (await strip()).tabs.findIndex((t) => t.text === hidden[0]);
      for (let i = 0; i < want; ++i) {
        await view.keyboard.press('ArrowDown');
        await tab.waitForFunction((k) => document.activeElement.textContent.startsWith(`Article ${k} `), i + 1, { timeout: 5000 });
      }
      await view.keyboard.press('Enter');
      await tab.waitForFunction((k) => document.getElementById('log').innerText === 'active:' + k, want, { timeout: 5000 })
        .catch(async (e) => { throw new Error(`${want} ${await tab.evaluate(() => document.getElementById('log').innerText + ' ' + document.activeElement.outerHTML.slice(0, 300))}: ${e.message}`); });
      const s = await settled(`${hidden[0]} shown`, (x) => x.tabs[want].shown && x.tabs[want].active && x.right <= x.width + 1);
      assert.equal(s.tabs[want].text, hidden[0]);
    });

    await h.step('the arrows along the strip reach a hidden tab and show it, without choosing it', async () => {
      const before = await strip();
      // A shown tab with a hidden one left of it (the strip hid the least recently used).
      const at = before.tabs.findIndex((t, i) => i > 0 && t.shown && !before.tabs[i - 1].shown), left = at - 1;
      assert.ok(at > 0, JSON.stringify(before.tabs.map((t) => t.shown)));
      await tab.focus(`.tabstripHeader td[_guid] >> nth=${at}`);
      await view.keyboard.press('ArrowLeft');
      const s = await settled('the hidden tab shown', (x) => x.tabs[left].shown && x.right <= x.width + 1);
      await tab.waitForFunction((t) => document.activeElement.textContent === t, s.tabs[left].text, { timeout: 5000 });
      assert.equal(await activeText(), before.tabs.find((t) => t.active).text, 'the active tab stays');
      assert.equal(await tab.evaluate(() => document.documentElement.scrollLeft + document.getElementById('ts').scrollLeft), 0);
    });

    await h.step('a wider window brings the hidden tabs back', async () => {
      await view.setViewportSize({ width: 1280, height: 800 });
      const s = await settled('more tabs at 1280 px', (x) => x.width > 1200 && x.shown.length === 20 && x.right <= x.width + 1);
      assert.ok(s.shown.every((t) => t.width === s.shown[0].width && t.width >= 50), JSON.stringify(s.shown));
      await tab.click('.tabstripHeader td[_guid] >> nth=0', { position: { x: 8, y: 6 } });
      await tab.waitForFunction(() => document.getElementById('log').innerText === 'active:0');
    });

    await h.step('two feeds\' narrow tabs name each its feed first, the kind after, the whole title as tooltip', async () => {
      // What a tab draws: its brief text, which the theme puts before the label, or the label.
      const feedTabsAll = () => tab.$$eval('.tabstripHeader td[_guid]', (tds) => tds.filter((e) => e.title)
        .map((e) => {
          const body = e.firstElementChild, label = body.firstElementChild, before = getComputedStyle(body, '::before').content;
          return { shows: before && before !== 'none' ? JSON.parse(before) : label.textContent, label: label.getBoundingClientRect().width,
            title: e.title, whole: e.innerText, shown: e.getClientRects().length > 0, cut: body.scrollWidth > body.clientWidth };
        }));
      const feedTabs = async () => (await feedTabsAll()).filter((t) => t.title.startsWith('Feed - '));
      await tab.click('#feed');
      await tab.click('#feed');
      let seen;
      for (const until = Date.now() + 15000; Date.now() < until; await view.waitForTimeout(200)) {
        seen = await feedTabs();
        if (seen.length === 2 && seen.every((t) => t.shown && t.shows !== t.title)) break;
      }
      // The feed's name first (cut in the tab's ellipsis), the kind after; the tab's text whole.
      assert.deepEqual(seen.map((t) => [t.shows, t.title, t.whole]),
        [['Harbour News - Feed', 'Feed - Harbour News', 'Feed - Harbour News'], ['Trail News - Feed', 'Feed - Trail News', 'Feed - Trail News']],
        JSON.stringify(seen));
      assert.ok(seen.every((t) => t.shown && t.cut && t.label === 0), JSON.stringify(seen));

      // The first feed's tab given the titles of the lists it shows next: at once it draws no form
      // of the title it had; once settled, the new one, brief where it is "kind - name".
      // The other feed's tab is brief only while another tab's title starts as its own does.
      for (const [title, settledShows, other] of [['Feed - Unread', 'Unread - Feed', 'Trail News - Feed'],
        ['Recent', 'Recent', 'Feed - Trail News'], ['Feed - Harbour News', 'Harbour News - Feed', 'Trail News - Feed']]) {
        await tab.click('#retitle');
        // As soon as the tab has its new title (the page script's changes come in together).
        let now;
        for (const until = Date.now() + 5000; !now && Date.now() < until; await view.waitForTimeout(50))
          now = (await feedTabsAll()).find((t) => t.title === title);
        assert.ok(now, `${title}: ${JSON.stringify(await feedTabsAll())}`);
        assert.ok([title, settledShows].includes(now.shows), `${title} drawn at once as ${JSON.stringify(now)}`);
        const drawn = async () => (await feedTabsAll()).filter((t) => t.title !== 'Welcome' && !t.title.startsWith('Article'))
          .map((t) => [t.shows, t.whole]);
        const want = [[settledShows, title], [other, 'Feed - Trail News']];
        for (const until = Date.now() + 15000; Date.now() < until; await view.waitForTimeout(200))
          if (JSON.stringify(seen = await drawn()) === JSON.stringify(want)) break;
        assert.deepEqual(seen, want, `${title}, settled`);
      }
    });
  });
