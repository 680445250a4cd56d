// A person brings a list of feeds over from another reader: the whole system installed into a
// fresh home, a data file made in the login page, then importfeeds.htm of the feed plug-in driven
// in Debian's Chromium with the keyboard and the mouse: its sources and the file each needs, an
// import without a file, a damaged file refused with a message, and an OPML file written here
// imported with its progress shown, its folders and feeds in the feed tree, which scrolls in its
// own box while the page keeps inside the reminder's window.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');

h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;

const login = 'vlt://{system}/login.htm';
const start = 'vlt://{general}/start.htm';
const importPage = 'vlt://{feed}/importfeeds.htm';

const activeTab = async (page) => page.$$eval('#tabs .tab', (ts) => ts.map((t) => ({
  url: t.title, label: t.textContent.replace(/\u00d7$/, ''), active: t.classList.contains('active') })).find((t) => t.active));
async function waitForActive(page, url, ms = 20000) {
  const until = Date.now() + ms;
  let last;
  while (Date.now() < until) {
    last = await activeTab(page);
    if (last && last.url === url) return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`the active tab shows ${JSON.stringify(last)}, not ${url}`);
}
const { activeFrame, handOver, message } = h;

// A list as readers write it: a folder with two feeds, one feed at the top, a name that is not ASCII.
const opml = `<?xml version="1.0" encoding="UTF-8"?>
<opml version="2.0"><head><title>My feeds</title></head><body>
  <outline text="News" title="News">
    <outline type="rss" text="Daily Planet" xmlUrl="http://planet.example/rss" htmlUrl="http://planet.example/"/>
    <outline type="rss" text="Caf\u00e9 Gazette" xmlUrl="https://gazette.example/feed"/>
  </outline>
  <outline type="rss" text="Weather Log" xmlUrl="http://weather.example/atom.xml"/>
</body></opml>`;

// A longer list than the tree's box shows at once.
const many = `<?xml version="1.0" encoding="UTF-8"?><opml version="1.1"><body><outline text="Reading Pile">${
  Array.from({ length: 16 }, (_, i) => `<outline type="rss" text="Pile ${String(i).padStart(2, '0')}" xmlUrl="http://pile.example/${i}.xml"/>`)
    .join('')}</outline></body></opml>`;
// The texts of the tree's nodes, top to bottom.
const treeRows = (frame) => frame.evaluate(() => [...document.querySelectorAll('#tree a[_type="text"]')].map((a) => a.textContent));

const list = path.join(h.home, 'my feeds.opml');
const damaged = path.join(h.home, 'damaged.opml');
const pile = path.join(h.home, 'pile.opml');
h.run({ setUp: () => {
  fs.writeFileSync(list, opml);
  fs.writeFileSync(damaged, opml.slice(0, 180));
  fs.writeFileSync(pile, many);
}, show: login }, async ({ page }) => {
  const made = path.join(h.home, 'Documents', 'Veltrane', 'Feeds.vlt');
  let frame;

  await h.step('the import page opens beside the login page, with the OPML source chosen', async () => {
    assert.ok(fs.existsSync(path.join(h.home, 'install', 'plugins', 'feed', 'importfeeds.htm')));
    await activeFrame(page, '#createForm');
    await handOver(importPage);
    await waitForActive(page, importPage);
    frame = await activeFrame(page, '#file');
    assert.equal(await frame.isChecked('#sourceOpml'), true);
    assert.equal(await frame.textContent('#fileLabel'), 'OPML file');
    assert.equal(await frame.textContent('#message'), '');
  });

  await h.step('a data file is made in the login page, and the import page is opened for it', async () => {
    await page.click('#tabs .tab >> nth=0');
    await waitForActive(page, login);
    frame = await activeFrame(page, '#createForm');
    await frame.waitForFunction(() => document.getElementById('newFolder').value !== '', null, { timeout: 20000 });
    await h.fill(frame.locator('#newName'), 'Feeds');
    await frame.click('#newPassword');
    await page.keyboard.type('s3cret');
    await page.keyboard.press('Tab');
    await page.keyboard.type('s3cret');
    await page.keyboard.press('Enter');
    await waitForActive(page, start, 30000);
    assert.ok(fs.statSync(made).size > 0, 'the new data file exists');
    // The page opened before the file belongs to no session: a new one is opened for the file.
    await handOver(importPage);
    await waitForActive(page, importPage);
    frame = await activeFrame(page, '#file');
    assert.equal((await page.$$('#tabs .tab')).length, 3);
  });

  await h.step('each source names the file it needs; Google Reader asks for the followed people too', async () => {
    const cases = [
      { radio: '#sourceFeedDemon', label: 'FeedDemon\'s subscription list', friends: false },
      { radio: '#sourceGreatNews', label: 'GreatNews database', friends: false },
      { radio: '#sourceGoogleReader', label: 'Starred items (starred.json)', friends: true },
      { radio: '#sourceOpml', label: 'OPML file', friends: false },
    ];
    for (const c of cases) {
      await frame.click(c.radio);
      await frame.waitForFunction((t) => document.getElementById('fileLabel').textContent === t, c.label, { timeout: 20000 })
        .catch(async (e) => { throw new Error(`${c.radio}: the label reads "${await frame.textContent('#fileLabel')}": ${e}`); });
      assert.equal(await frame.isVisible('#friends'), c.friends, c.radio);
    }
    assert.equal(await frame.isVisible('#progress'), false);
    assert.equal(await frame.isDisabled('#cancel'), true);
  });

  await h.step('an import without a file is not started', async () => {
    await frame.click('#import');
    assert.match(await message(frame, 'Give the file'), /Give the file to import\./);
    assert.equal(await frame.isVisible('#progress'), false);
  });

  await h.step('Choose... with no file chooser to show says so in the page\'s box, the path to be typed', async () => {
    await frame.click('#browse');
    assert.equal(await message(frame, 'No file chooser'), 'No file chooser could be shown here: type the path of the file in the box.');
    assert.equal(await frame.getAttribute('#message', 'class'), 'message error');
    await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'file', null, { timeout: 5000 });
    // From the keys as well: the button focused, pressed with Enter, says it again.
    await frame.evaluate(() => { document.getElementById('message').innerText = ''; });
    await frame.focus('#browse');
    await page.keyboard.press('Enter');
    await message(frame, 'No file chooser');
  });

  await h.step('a damaged file is refused with a message and adds nothing', async () => {
    await frame.click('#file');
    await page.keyboard.type(damaged);
    await page.keyboard.press('Enter');
    assert.match(await message(frame, 'Nothing was imported'), /Nothing was imported from .*damaged\.opml: .*cannot be read/);
    assert.equal(await frame.isVisible('#tree'), false);
  });

  await h.step('the list is imported with its progress and its feeds show in the feed tree', async () => {
    await h.fill(frame.locator('#file'), list);
    await frame.click('#import');
    assert.match(await message(frame, 'Imported from'), /Imported from .*my feeds\.opml\./);
    // Four outlines: the folder's step encloses its two feeds'.
    assert.equal(await frame.textContent('#step'), 'Done: 4 steps.');
    await frame.waitForFunction(() => /News/.test(document.getElementById('tree').textContent) &&
      /Weather Log/.test(document.getElementById('tree').textContent), null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the tree reads "${await frame.textContent('#tree')}": ${e}`); });
    await frame.click('#tree >> text=News');
    await page.keyboard.press('ArrowRight');
    await frame.waitForFunction(() => /Daily Planet/.test(document.getElementById('tree').textContent) &&
      /Caf\u00e9 Gazette/.test(document.getElementById('tree').textContent), null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the tree reads "${await frame.textContent('#tree')}": ${e}`); });
    // The feed catalogs and their feeds, as the feed band has them: none of the organiser's groups.
    assert.deepEqual(await treeRows(frame), ['My Catalogs', '*Comments', 'News', 'Caf\u00e9 Gazette', 'Daily Planet', 'Weather Log']);
  });

  // The reminder's window is as large as the page asks (640x600), whatever it shows: the tab's frame
  // is brought to that size. There the tree's box shows a few folders with their feeds whole; a
  // longer list scrolls in it, also below Google Reader's second field.
  await h.step('at its window\'s size the page with its tree stays inside the window, its buttons in reach', async () => {
    const want = { width: 640, height: 600 };
    const inner = () => frame.evaluate(() => ({ width: innerWidth, height: innerHeight }));
    const size = page.viewportSize();
    try {
      for (let i = 0, now = await inner(); i < 3 && (now.width !== want.width || now.height !== want.height); i++, now = await inner()) {
        const v = page.viewportSize();
        await h.resize(page, { width: v.width + want.width - now.width, height: v.height + want.height - now.height });
        await frame.waitForFunction((w) => innerWidth === w.width && innerHeight === w.height, want, { timeout: 5000 }).catch(() => {});
      }
      assert.deepEqual(await inner(), want);
      const cut = await frame.evaluate(() => {
        const box = document.getElementById('tree').getBoundingClientRect();
        return [...document.querySelectorAll('#tree a[_type="text"]')].filter((a) => {
          const b = a.getBoundingClientRect();
          return b.top < box.top || b.bottom > box.bottom;
        }).map((a) => a.textContent);
      });
      assert.deepEqual(cut, [], 'the nodes the tree\'s box cuts off');
      await h.fill(frame.locator('#file'), pile);
      await frame.click('#import');
      assert.match(await message(frame, `Imported from ${pile}.`), /Imported from .*pile\.opml\./);
      // The folder unfolded before stays unfolded: the tree is redrawn from the import's change
      // records alone, not drawn anew (and folded up) as well.
      await frame.waitForFunction(() => /Reading Pile/.test(document.getElementById('tree').textContent) &&
        /Daily Planet/.test(document.getElementById('tree').textContent), null, { timeout: 20000 })
        .catch(async (e) => { throw new Error(`the tree reads "${await frame.textContent('#tree')}": ${e}`); });
      await frame.click('#tree >> text=Reading Pile');
      await page.keyboard.press('ArrowRight');
      await frame.waitForFunction(() => /Pile 15/.test(document.getElementById('tree').textContent), null, { timeout: 20000 })
        .catch(async (e) => { throw new Error(`the tree reads "${await frame.textContent('#tree')}": ${e}`); });
      const rows = (await treeRows(frame)).length;
      for (const radio of ['#sourceOpml', '#sourceGoogleReader']) {
        await frame.click(radio);
        await frame.waitForFunction((r) => (r === '#sourceGoogleReader') === !!document.getElementById('friends').offsetParent, radio);
        // The page drawn again after the change holds the whole tree once more.
        await frame.waitForFunction((n) => document.querySelectorAll('#tree a[_type="text"]').length === n, rows, { timeout: 5000 });
        const fit = await frame.evaluate(() => {
          const tree = document.getElementById('tree');
          // A button is in reach when it lies inside the window and nothing covers its middle.
          const reach = ['file', 'browse', 'import', 'cancel', 'remind', 'close'].map((id) => {
            const e = document.getElementById(id), b = e.getBoundingClientRect();
            return { id, bottom: Math.round(b.bottom), hit: document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2) === e };
          });
          return { innerWidth, innerHeight, width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight,
            tree: { bottom: Math.round(tree.getBoundingClientRect().bottom), shows: tree.clientHeight, holds: tree.scrollHeight }, reach };
        });
        const said = `${radio}: ${JSON.stringify(fit)}`;
        assert.ok(fit.width <= fit.innerWidth && fit.height <= fit.innerHeight, `the page runs past its window: ${said}`);
        assert.ok(fit.tree.bottom <= fit.innerHeight && fit.tree.shows > 0 && fit.tree.holds > fit.tree.shows,
          `the tree does not scroll in a box of its own: ${said}`);
        assert.ok(fit.reach.every((b) => b.bottom <= fit.innerHeight && b.hit), `out of reach: ${said}`);
      }
    } finally {
      await h.resize(page, size);
    }
  });
});
