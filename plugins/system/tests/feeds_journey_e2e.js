// The feed reader as a person uses it every day, in Debian's Chromium at 1280x800, from a fresh
// home to a restart: the organiser started as the desktop starts it; two feeds of a local HTTP
// server subscribed (one from the start menu's New > Feed, one handed over), each named by its
// document's title and shown with its site's icon; one feed's articles listed (the commands for the
// articles chosen greyed while none is), one read (a click chooses it and shows it in the details pane,
// a double-click opens it once in a tab of the organiser; read rows look unlike unread ones; its reading page
// opens the original; marked unread again it is among the recent items) and its original page opened from the row's menu; that feed marked all
// read from its list while the other keeps its counts, the chosen feed drawn as chosen, no node as a link; a list of feeds imported and its feed downloaded at once; a feed
// chosen again in the catalog tree opens no second tab, and another there no copy of its articles in the details
// pane, which folds beside a list it has nothing for; a long title keeps to one line of the tree; after the restart
// the titles and counts are as they were.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

h.feedEnvironment();
const shot = h.screenshots('feeds');
const start = 'vlt://{general}/start.htm';

// An icon file of one 32-pixel PNG picture (a size no picture of the organiser has).
function siteIcon() {
  const zlib = require('zlib');
  const crcTable = [...Array(256)].map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b) => { let c = ~0; for (const x of b) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8); return (~c) >>> 0; };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(32, 0); ihdr.writeUInt32BE(32, 4); ihdr[8] = 8; ihdr[9] = 6;
  const rows = Buffer.alloc(32 * (1 + 32 * 4));
  for (let y = 0; y < 32; ++y) for (let x = 0; x < 32; ++x) rows.writeUInt32BE(0x2266aaff, y * 129 + 1 + x * 4);
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
  const head = Buffer.alloc(22);
  head.writeUInt16LE(1, 2); head.writeUInt16LE(1, 4);
  head[6] = 32; head[7] = 32; head.writeUInt16LE(1, 10); head.writeUInt16LE(32, 12);
  head.writeUInt32LE(png.length, 14); head.writeUInt32LE(22, 18);
  return Buffer.concat([head, png]);
}

const alpha = h.feedServer('Alpha Daily', ['A one', 'A two', 'A three']);
const beta = h.feedServer('Beta Weekly', ['B one', 'B two']);
const gamma = h.feedServer('Gamma Log', ['G one']);
const long = 'Comments: What the river crossing meant for the valley and both of its villages';
const delta = h.feedServer(long, ['D one']);

let alphaUrl, betaUrl, gammaUrl, deltaUrl;
h.run({
  setUp: async () => {
    [alphaUrl, betaUrl, gammaUrl, deltaUrl] = [await alpha.listen(), await beta.listen(), await gamma.listen(), await delta.listen()];
    // Alpha's site has its icon already (as the site-icon download leaves it).
    const icons = path.join(h.home, 'Shortcut Icon');
    fs.mkdirSync(icons, { recursive: true });
    fs.writeFileSync(path.join(icons, 'icon_alpha.ico'), siteIcon());
    fs.writeFileSync(path.join(icons, 'shortcuticon.ini'),
      `[General]\r\n${new URL(alphaUrl).host}=${path.join(icons, 'icon_alpha.ico')}\r\n`);
  },
  start: o.startOrganizer, viewport: { width: 1280, height: 800 }, shot: shot.file('failed'),
  end: () => { for (const s of [alpha, beta, gamma, delta]) s.close(); },
}, async (t) => {
  let { context, page } = t;

  let frame;
  const toStart = () => h.toTab(page, start);
  // The node of the band shown (the hidden bands keep their trees).
  const node = (label) => frame.locator('a[_type="text"] >> visible=true', { hasText: new RegExp(`^${label}$`) }).first();
  const counts = () => frame.evaluate(() => [...document.querySelectorAll('a[_type="text"]')]
    .filter((a) => a.getClientRects().length).map((a) => a.textContent).join(' | '));
  const shows = (label, ms = 30000) => node(label).waitFor({ state: 'visible', timeout: ms })
    .catch(async (e) => { throw new Error(`the feed tree shows ${await counts()}, not ${label}: ${e.message}`); });

  // The chosen node of the band shown is marked as chosen, the others not; none is drawn as a link
  // (underlined, in a link's colour), whether it links its page or not.
  const looksChosen = async (label) => {
    const look = () => frame.evaluate((t) => {
      const nodes = [...document.querySelectorAll('a[_type="text"]')].filter((a) => a.getClientRects().length);
      const style = (a) => { const c = getComputedStyle(a); return { line: c.textDecorationLine, color: c.color, back: c.backgroundColor }; };
      const chosen = nodes.filter((a) => a.textContent === t).map(style)[0];
      const others = nodes.filter((a) => a.textContent !== t).map(style);
      const plain = 'rgba(0, 0, 0, 0)';
      return { chosen: !!chosen && chosen.back !== plain, othersPlain: others.every((o) => o.back === plain),
        underlined: [chosen, ...others].filter((o) => o && o.line !== 'none').length,
        linkColoured: [chosen, ...others].filter((o) => o && o.color === 'rgb(0, 0, 238)').length };
    }, label);
    const want = { chosen: true, othersPlain: true, underlined: 0, linkColoured: 0 };
    for (const until = Date.now() + 10000; JSON.stringify(await look()) !== JSON.stringify(want); await page.waitForTimeout(200))
      if (Date.now() > until) {
        const drawn = await frame.evaluate(() => [...document.querySelectorAll('a[_type="text"]')].filter((a) => a.getClientRects().length)
          .map((a) => `${a.textContent} ${a.className} ${getComputedStyle(a).color}`));
        assert.deepEqual(await look(), want, `how the tree draws its chosen node ${label}: ${JSON.stringify(drawn)}`);
      }
  };

  await h.step('the first start shows the organiser; a feed subscribed from the start menu\'s New > Feed', async () => {
    await o.waitForActive(page, start, undefined, 60000);
    frame = await h.activeFrame(page, '.frameSplitterV');
    await frame.locator('[title="The organiser\'s menu"]').click();
    await frame.locator('text="New" >> visible=true').first().hover();
    const entry = frame.locator('text="Feed" >> visible=true').first();
    await entry.waitFor({ timeout: 10000 });
    await shot(page, '1-new-menu');
    // The entries that open a submenu show its arrow: the theme's image, drawn with a size.
    const arrows = await frame.evaluate(() => [...document.querySelectorAll('td[class*="_popup"]')]
      .filter((e) => e.getClientRects().length && ['Go to', 'New', 'Recent items'].includes(e.innerText.trim()))
      .map((e) => {
        const a = e.querySelector('[buttonArrow]');
        const r = a && a.getBoundingClientRect();
        return `${e.innerText.trim()}: ${a && /url\(/.test(getComputedStyle(a).backgroundImage) && r.width >= 8 && r.height >= 8}`;
      }));
    assert.deepEqual(arrows, ['Go to: true', 'New: true', 'Recent items: true']);
    await entry.click();
    const form = await h.activeFrame(page, '#url');
    await form.click('#url');
    await page.keyboard.type(alphaUrl);
    await page.keyboard.press('Enter');
    // Subscribed, the page closes, in its tab as in a dialog: no "New feed" tab is left behind.
    await h.closed(page, 'vlt://{feed}/edit.htm', () => form.textContent('#message').catch(() => ''));
  });

  await h.step('a second feed subscribed; the feed band names both by their documents\' titles', async () => {
    await h.subscribe(page, betaUrl);
    await toStart();
    await h.goToBand(frame, 'Feeds');
    await o.dismissReminder(page);
    await toStart();
    await shows('Alpha Daily\\(3\\)');
    await shows('Beta Weekly\\(2\\)');
    await shows('Unread\\(5\\)');
    assert.ok(!(await counts()).includes('127.0.0.1'), `no feed is named by its address: ${await counts()}`);
    // Alpha's node shows its site's icon, served by the system's Bin, and no picture is missing.
    await frame.waitForFunction(() => [...document.images].some((i) => i.complete && i.naturalWidth === 32) &&
      [...document.images].every((i) => i.complete && i.naturalWidth), null, { timeout: 30000 }).catch(async (e) => {
      const broken = await frame.evaluate(() => [...document.images].filter((i) => !i.naturalWidth).map((i) => i.src));
      const sizes = [];
      for (const src of broken) {
        const r = await context.request.get(src);
        sizes.push(`${r.status()} ${r.headers()['content-type']} ${(await r.text()).slice(0, 300)}`);
      }
      throw new Error(`the site's icon is not shown; the missing pictures answer ${JSON.stringify(sizes)}: ${e.message}`);
    });
    await shot(page, '2-two-feeds');
  });

  // The feed arrowed onto shows its articles in the content pane, as a click does, in its folder
  // as in the Unread group; the keys stay with the tree, so the next arrow walks on.
  await h.step('the arrows in the feed band show each feed\'s articles as they choose it; the tree keeps the keys', async () => {
    // The list of the tab in front of the content pane, and the titles it shows.
    const shownList = () => frame.evaluate(() => {
      const active = [...document.querySelectorAll('.tabstripTabActive')].find((e) => e.getClientRects().length);
      return active ? active.innerText.trim() : '';
    });
    const listShows = async (feed, article) => {
      let tab = '', f = null;
      for (const until = Date.now() + 20000; Date.now() < until; await page.waitForTimeout(200)) {
        tab = await shownList();
        f = null;
        for (const c of page.frames())
          if (await c.evaluate((a) => !!window.frameElement && window.frameElement.getClientRects().length > 0 &&
            !!document.querySelector('#list') && document.body.innerText.includes(a), article).catch(() => false)) f = c;
        if (tab === `Feed - ${feed}` && f) return;
      }
      await shot(page, 'arrows-failed');
      assert.fail(`the content pane shows "${tab}"${f ? '' : ` and no list with ${article}`}, not the articles of ${feed}`);
    };
    const keysWithTree = async (label) => {
      assert.equal(await o.focusedText(frame), label, 'the arrow moved the focus');
      assert.ok(await frame.evaluate(() => document.hasFocus() && document.activeElement.matches('a[_type="text"]')),
        `the keys stay with the tree at ${label}`);
    };
    await node('Alpha Daily\\(3\\)').click();
    await listShows('Alpha Daily', 'A three');
    await o.pressAndWait(page, frame, 'ArrowDown');
    await listShows('Beta Weekly', 'B two');
    await keysWithTree('Beta Weekly');
    await o.pressAndWait(page, frame, 'ArrowUp');
    await listShows('Alpha Daily', 'A three');
    await keysWithTree('Alpha Daily');
    // The Unread group opened by the keys: its feeds, by title, open as the folder's do.
    await o.keysTo(page, frame, 'Unread', 'ArrowUp');
    await page.keyboard.press('ArrowRight');
    await frame.locator('a[_type="text"] >> visible=true', { hasText: /^Beta Weekly\(2\)$/ }).nth(1).waitFor({ timeout: 20000 });
    await o.pressAndWait(page, frame, 'ArrowDown');
    await keysWithTree('Alpha Daily');
    await o.pressAndWait(page, frame, 'ArrowDown');
    await listShows('Beta Weekly', 'B two');
    await keysWithTree('Beta Weekly');
    await o.pressAndWait(page, frame, 'ArrowUp');
    await listShows('Alpha Daily', 'A three');
    // Folded again, the group leaves the tree as the next steps know it, Alpha's list in front.
    await o.keysTo(page, frame, 'Unread', 'ArrowUp');
    await page.keyboard.press('ArrowLeft');
    await frame.locator('a[_type="text"] >> visible=true', { hasText: /^Beta Weekly\(2\)$/ }).nth(1).waitFor({ state: 'detached', timeout: 20000 });
    await o.keysTo(page, frame, 'Alpha Daily');
    await listShows('Alpha Daily', 'A three');
  });

  let list;
  const rowOf = (title) => list.locator('tr', { hasText: title }).first();
  // How heavy each article's title is drawn in its row, by title.
  const weights = () => list.evaluate(() => Object.fromEntries([...document.querySelectorAll('tr a')]
    .map((a) => [a.innerText.trim(), getComputedStyle(a).fontWeight])));
  const weight = async (title) => (await weights())[title];
  await h.step('one feed\'s articles listed; one read: its row no longer looks unread, the counts drop', async () => {
    await node('Alpha Daily\\(3\\)').click();
    list = await h.frameShowing(page, '#list');
    await h.shows(list, 'A three');
    // Every button of the list's toolbar lies whole inside its pane, in a window as in one of 900
    // by 700 with the details pane open: the bar goes on over more lines rather than hiding its last
    // buttons past the edge (no scroll bar shows them in every browser), and the list starts below it.
    const toolbarLayout = () => list.evaluate(() => {
      const bar = document.getElementById('toolbar'), pane = document.documentElement.clientWidth;
      const buttons = [...bar.querySelectorAll('td[tabindex]')].filter((td) => td.offsetWidth > 0 && td.innerText.trim());
      const out = { pane, page: document.documentElement.scrollWidth, sideways: bar.scrollWidth - bar.clientWidth,
        below: Math.round(document.getElementById('list').getBoundingClientRect().top), outside: [] };
      for (const td of buttons) {
        const r = td.getBoundingClientRect();
        if (r.left < 0 || r.right > pane + 1 || r.bottom > out.below + 1 || td.scrollWidth > td.clientWidth + 1)
          out.outside.push(`${td.innerText.trim()} ${Math.round(r.left)}-${Math.round(r.right)}/${Math.round(r.bottom)}`);
      }
      return { ok: buttons.length >= 8 && out.page <= pane && out.sideways <= 0 && !out.outside.length, out };
    });
    const inPane = async (what) => {
      let l;
      for (const until = Date.now() + 10000; !(l = await toolbarLayout()).ok && Date.now() < until;) await page.waitForTimeout(200);
      assert.ok(l.ok, `${what}: the list's toolbar ${JSON.stringify(l.out)}`);
    };
    await inPane('at 1280 by 800');
    // The rows as drawn go with a failure: a row missing here was once seen under load.
    const rows = () => list.evaluate(() => [...document.querySelectorAll('tr')].map((r) => r.innerText.trim().slice(0, 40)));
    assert.equal(await weight('A two'), await weight('A one'), `unread rows look alike: ${JSON.stringify(await weights())} ${JSON.stringify(await rows())}`);
    // A command for the articles chosen is drawn greyed while none is, as the others once one is.
    const greyed = (want) => list.waitForFunction((w) => {
      const b = [...document.querySelectorAll('#toolbar td')].find((e) => e.innerText.trim() === 'Mark as read');
      return !!b && (getComputedStyle(b).opacity < 0.9) === w;
    }, want, { timeout: 20000 }).catch((e) => { throw new Error(`"Mark as read" is not drawn ${want ? 'greyed' : 'as the others'}: ${e.message}`); });
    await greyed(true);
    const box = rowOf('A one').locator('input[type=checkbox]');
    await box.click();
    await greyed(false);
    await box.click();
    await greyed(true);
    // A click chooses the article and shows its reading page in the details pane; a double-click
    // opens it once, in a tab of the organiser. The window gets no tab for it either way.
    const windowTabs = () => page.$$eval('#tabs .tab', (ts) => ts.map((t) => t.title));
    const before = (await windowTabs()).length;
    // The frame that shows the article's reading page: in the details pane (a frame of no tab,
    // right of the content pane) or in a tab of the organiser.
    const reading = async (inTab) => {
      for (const f of page.frames())
        if (await f.evaluate((tab) => {
          const e = window.frameElement;
          return !!e && !!e.getAttribute('__tabName') === tab && e.getClientRects().length > 0 &&
            e.getBoundingClientRect().width > 0 && (tab || e.getBoundingClientRect().left > 400) &&
            !!document.querySelector('#content') && document.querySelector('h1').innerText === 'A two';
        }, inTab).catch(() => false)) return f;
      return null;
    };
    const shownIn = async (inTab, what) => {
      let f;
      for (const until = Date.now() + 30000; !(f = await reading(inTab)); await page.waitForTimeout(200))
        if (Date.now() > until) {
          await shot(page, `${what}-failed`);
          assert.fail(`${what}: the article's reading page is not shown; the window tabs: ${JSON.stringify(await windowTabs())}`);
        }
      await h.shows(f, 'Text of A two');
      await page.waitForTimeout(1000);  // a tab opened as well would be there by now
      assert.equal((await windowTabs()).length, before, `${what}: no window tab opens: ${JSON.stringify(await windowTabs())}`);
      return f;
    };
    const articleTabs = () => frame.evaluate(() => [...document.querySelectorAll('.tabstripTabNormal, .tabstripTabHover, .tabstripTabActive')]
      .filter((e) => e.closest('.tabstripHeader') && e.innerText.trim() === 'A two').length);
    await list.getByText('A two', { exact: true }).click();
    await rowOf('A two').and(list.locator('tr.listViewBookmark')).waitFor({ timeout: 20000 })
      .catch((e) => { throw new Error(`the row clicked is not the chosen one: ${e.message}`); });
    await shownIn(false, 'a click');
    assert.equal(await articleTabs(), 0, 'a click opens no tab of the organiser');
    await h.resize(page, { width: 900, height: 700 });
    await inPane('at 900 by 700 beside the details pane');
    await shot(page, '3-narrow-list');
    await h.resize(page, { width: 1280, height: 800 });
    await shot(page, '3-details');
    await list.getByText('A two', { exact: true }).dblclick();
    const article = await shownIn(true, 'a double-click');
    assert.equal(await articleTabs(), 1, 'a double-click opens one tab of the organiser');
    // The reading page links the original page, which opens in a tab of its own.
    await article.getByText('Open the original page', { exact: true }).click();
    await h.waitForActive(page, `${alphaUrl.replace('/news.xml', '')}/story1`, 30000);
    await page.keyboard.press('Control+W');
    await toStart();
    // The article's tab closed, the feed's list is in front again.
    await frame.locator('.tabstripTabNormal, .tabstripTabActive', { hasText: /^A two$/ }).first().dblclick();
    await frame.locator('.tabstripTabNormal, .tabstripTabActive', { hasText: 'Feed - Alpha Daily' }).first().click();
    await frame.locator('.tabstripTabActive', { hasText: 'Feed - Alpha Daily' }).waitFor({ timeout: 20000 });
    await shows('Alpha Daily\\(2\\)');
    await h.shows(list, 'A two');
    await list.waitForFunction(() => {
      const w = (t) => { const a = [...document.querySelectorAll('tr a')].find((x) => x.innerText.trim() === t); return a && getComputedStyle(a).fontWeight; };
      return w('A two') && w('A one') && w('A two') !== w('A one');
    }, null, { timeout: 20000 }).catch(async (e) => {
      throw new Error(`the read row looks as the unread ones (${await weight('A two')} / ${await weight('A one')}): ${e.message}`);
    });
    await shot(page, '3-read');
  });

  await h.step('the article read, marked unread again, is among the start menu\'s Recent items; one never opened is not', async () => {
    // A read article is hidden from the lists of used items; unread again, it shows its use.
    await rowOf('A two').locator('input[type=checkbox]').click();
    await list.getByText('Mark as unread', { exact: true }).click();
    await shows('Alpha Daily\\(3\\)');
    await frame.locator('[title="The organiser\'s menu"]').click();
    await frame.locator('text="Recent items" >> visible=true').first().hover();
    const shown = () => frame.evaluate(() => [...document.querySelectorAll('td[class*="_popup"]')]
      .filter((e) => e.getClientRects().length).map((e) => e.innerText.trim()));
    await frame.locator('td', { hasText: 'A two' }).last().waitFor({ timeout: 20000 })
      .catch(async (e) => { throw new Error(`the recent items are ${JSON.stringify(await shown())}: ${e.message}`); });
    assert.ok(!(await shown()).includes('A one'), `an article never opened is not recent: ${JSON.stringify(await shown())}`);
    await shot(page, '3-recent');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await frame.waitForFunction(() => ![...document.querySelectorAll('td[class*="_popup"]')].some((e) => e.getClientRects().length &&
      e.innerText.trim() === 'Recent items'), null, { timeout: 10000 });
  });

  await h.step('"Open the original page" from an article\'s row menu opens its page', async () => {
    await rowOf('A three').click({ button: 'right' });
    const entry = list.locator('text="Open the original page" >> visible=true').first();
    await entry.waitFor({ timeout: 10000 });
    await entry.click();
    await h.waitForActive(page, `${alphaUrl.replace('/news.xml', '')}/story2`, 30000);
    assert.deepEqual(alpha.stories.filter((s) => s === '/story2').length > 0, true, 'the original page was fetched');
    await shot(page, '4-original');
    await page.keyboard.press('Control+W');
    await toStart();
  });

  await h.step('that feed marked all read from its list: the other feed keeps its counts', async () => {
    await list.getByText('Mark all as read', { exact: true }).click();
    await shows('Alpha Daily');
    await shows('Beta Weekly\\(2\\)');
    await shows('Unread\\(2\\)');
    // The feed chosen, now without a count, is drawn as chosen, not as a link.
    await looksChosen('Alpha Daily');
    // The list hears its articles were read: none looks unread any more.
    await list.waitForFunction(() => {
      const w = [...document.querySelectorAll('tr a')].filter((a) => /^A (one|two|three)$/.test(a.innerText.trim()))
        .map((a) => getComputedStyle(a).fontWeight);
      return w.length === 3 && new Set(w).size === 1;
    }, null, { timeout: 20000 }).catch(async (e) => {
      throw new Error(`the rows still look unread: ${JSON.stringify(await weights())}: ${e.message}`);
    });
    await shot(page, '5-marked');
  });

  await h.step('a list of feeds imported: its feed is downloaded at once', async () => {
    const list = path.join(h.home, 'more.opml');
    fs.writeFileSync(list, '<?xml version="1.0" encoding="UTF-8"?><opml version="2.0"><body>' +
      `<outline text="Gamma" type="rss" xmlUrl="${gammaUrl}"/></body></opml>`);
    await o.handOver('vlt://{feed}/importopml.htm');
    await h.waitForActive(page, 'vlt://{feed}/importopml.htm');
    const form = await h.activeFrame(page, '#file');
    await h.fill(form.locator('#file'), list);
    await form.press('#file', 'Enter');
    await h.shows(form, `Imported from ${list}.`);
    await toStart();
    // The list names it: that name stays; the download brings its article.
    await shows('Gamma\\(1\\)', 20000);
    assert.ok(gamma.requests > 0, 'the imported feed was downloaded');
  });

  await h.step('a feed chosen again in the catalog tree keeps the one tab of its articles', async () => {
    await toStart();
    // The tabs of the strips drawn that show a feed's articles, those the narrow strip hides too.
    const feedTabs = () => frame.evaluate(() => [...document.querySelectorAll('.tabstripTabNormal')]
      .filter((e) => e.closest('.tabstripHeader')?.getClientRects().length && /^Feed - /.test(e.textContent.trim()))
      .map((e) => e.textContent.trim()));
    const tabsAre = async (want) => {
      for (const until = Date.now() + 20000; JSON.stringify(await feedTabs()) !== JSON.stringify(want);) {
        if (Date.now() > until) throw new Error(`the feed tabs are ${JSON.stringify(await feedTabs())}, not ${JSON.stringify(want)}`);
        await page.waitForTimeout(100);
      }
    };
    await node('Alpha Daily').click();
    await tabsAre(['Feed - Alpha Daily']);
    // The catalog band lists the feeds under My Catalogs (the feed band is hidden meanwhile).
    await h.goToBand(frame, 'Catalogs');
    await shows('My Catalogs');
    if (!(await node('Alpha Daily').waitFor({ timeout: 8000 }).then(() => true, () => false)))
      await node('My Catalogs').locator('xpath=preceding-sibling::img[@_type="junction"]').click();
    await shows('Alpha Daily');
    // The tab shown has its articles already: nothing opens again.
    await node('Alpha Daily').click();
    await node('Alpha Daily').and(frame.locator('.treeNodeSelected')).waitFor({ timeout: 20000 });
    await looksChosen('Alpha Daily');
    await tabsAre(['Feed - Alpha Daily']);
    // Another feed opens in the tree's own tab.
    await node('Beta Weekly').click();
    await tabsAre(['Feed - Alpha Daily', 'Feed - Beta Weekly']);
    await shot(page, '6-one-tab');
    // Arrowed back onto the first feed, whose articles a tab of the feed band still has: that
    // tab comes forward, no second one opens.
    await o.keysTo(page, frame, 'Alpha Daily', 'ArrowUp');
    await frame.waitForFunction(() => [...document.querySelectorAll('.tabstripTabActive')]
      .some((e) => e.getClientRects().length && e.innerText.trim() === 'Feed - Alpha Daily'), null, { timeout: 20000 });
    await page.waitForTimeout(1000);  // a second tab the arrow opened would be there by now
    await tabsAre(['Feed - Alpha Daily', 'Feed - Beta Weekly']);
    // Each feed's tab closed in turn: the organiser answers each time, the last one closed gives
    // way to its first page.
    const active = (title) => frame.waitForFunction((t) => [...document.querySelectorAll('.tabstripTabActive')]
      .some((e) => e.getClientRects().length && e.innerText.trim() === t), title, { timeout: 20000 })
      .catch((e) => { throw new Error(`no tab "${title}" comes forward: the organiser does not answer (${e.message})`); });
    await frame.locator('.tabstripTabNormal, .tabstripTabActive', { hasText: 'Feed - Beta Weekly' }).first().dblclick();
    await tabsAre(['Feed - Alpha Daily']);
    await frame.locator('.tabstripTabNormal, .tabstripTabActive', { hasText: 'Feed - Alpha Daily' }).first().click();
    await active('Feed - Alpha Daily');
    await frame.locator('.tabstripTabNormal, .tabstripTabActive', { hasText: 'Feed - Alpha Daily' }).first().dblclick();
    await tabsAre([]);
    await active('Welcome');
  });

  await h.step('feeds and lists chosen in the catalog tree: the details pane shows their rows\' details, never the list again, and folds with none', async () => {
    // The details pane as drawn: a frame of no tab, right of the content pane, in sight (a folded
    // pane lies under the content pane).
    const pane = async () => {
      for (const f of page.frames()) {
        const seen = await f.evaluate(() => {
          const e = window.frameElement;
          if (!e || e.getAttribute('__tabName') || !e.getClientRects().length) return null;
          const r = e.getBoundingClientRect();
          if (r.width <= 0 || r.left < 400 || e.ownerDocument.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) !== e) return null;
          const h1 = document.querySelector('h1');
          return { title: document.title, heading: h1 ? h1.innerText : '', list: !!document.querySelector('#list, #items'),
            text: document.body ? document.body.innerText.trim().slice(0, 60) : '' };
        }).catch(() => null);
        if (seen) return seen;
      }
      return null;
    };
    const paneIs = async (ok, what) => {
      let seen;
      for (const until = Date.now() + 20000; !ok(seen = await pane()); await page.waitForTimeout(200))
        if (Date.now() > until) {
          await shot(page, `pane-${what.replace(/\W+/g, '-')}`);
          assert.fail(`${what}: the details pane shows ${JSON.stringify(seen)}`);
        }
    };
    // An article read redraws the tree's counts: a click on a node being replaced is lost, so it
    // is given again until the page comes.
    const choose = async (label, selector) => {
      await h.markFrames(page);
      for (let i = 0; i < 3; i++) {
        await node(label).click();
        const f = await h.freshFrameShowing(page, selector, 7000).catch(() => null);
        if (f) return f;
      }
      throw new Error(`${label} chosen in the tree shows no ${selector}`);
    };
    const articles = (feed, article) => choose(feed, `#list a[title="${article}"]`);
    const read = async (list, article) => {
      await list.locator(`#list a[title="${article}"]`).first().click();
      await paneIs((s) => s && s.heading === article, `${article} chosen`);
    };
    await toStart();
    await h.goToBand(frame, 'Catalogs');
    await shows('Alpha Daily');
    // Alpha's articles are all read: reading them again leaves the counts as they are.
    await read(await articles('Alpha Daily', 'A one'), 'A one');
    // Another feed in the tree's tab: its articles there, and no copy of them in the pane.
    await articles('Beta Weekly', 'B one');
    await page.waitForTimeout(1500);  // a copy of the list on its way to the pane would be there by now
    await paneIs((s) => !s || (!s.list && s.title !== 'Feed - Beta Weekly'), 'another feed chosen in the tree');
    // An article chosen, then a list of no feed in the same tab: the pane, with nothing to show
    // for it, folds and gives the list its room.
    await read(await articles('Alpha Daily', 'A two'), 'A two');
    await choose('Recent', '#items');
    await paneIs((s) => !s, 'the tree\'s Recent list shown');
    // The next row chosen shows the pane again.
    await read(await articles('Alpha Daily', 'A three'), 'A three');
    await shot(page, '7-details-follow-tree');
  });

  await h.step('a feed with a long title keeps to one line of the tree: an ellipsis, its count in sight, the whole title as its tooltip, no sideways scrolling', async () => {
    await h.subscribe(page, deltaUrl);
    await toStart();
    await h.goToBand(frame, 'Feeds');
    await shows(`${long}\\(1\\)`);
    // The node's text, and the box of the tree that scrolls it, as the window draws them.
    const fit = () => frame.evaluate((t) => {
      const a = [...document.querySelectorAll('a[_type="text"]')].find((e) => e.getClientRects().length && e.textContent.startsWith(t));
      let tree = a.parentElement;
      while (tree && !/auto|scroll/.test(getComputedStyle(tree).overflowX)) tree = tree.parentElement;
      const r = a.getBoundingClientRect(), b = tree.getBoundingClientRect();
      // The title is cut, the count after it is not: both drawn, side by side, inside the tree.
      const title = a.firstElementChild, count = a.lastElementChild;
      const c = count && count.getBoundingClientRect();
      return { ellipsis: !!title && title.scrollWidth > title.clientWidth && getComputedStyle(title).textOverflow === 'ellipsis',
        count: !!count && count !== title && count.textContent === '(1)' && c.width >= 12 && c.right <= b.left + tree.clientWidth + 1 &&
          Math.abs(c.top - r.top) < 8,
        inside: r.right <= b.left + tree.clientWidth + 1, sideways: tree.scrollWidth > tree.clientWidth, oneLine: r.height < 24 };
    }, long);
    assert.deepEqual(await fit(), { ellipsis: true, count: true, inside: true, sideways: false, oneLine: true });
    // The cut node is chosen by a click on its title and passed through by the keys.
    await node(`${long}\\(1\\)`).click({ position: { x: 8, y: 6 } });
    await node(`${long}\\(1\\)`).and(frame.locator('.treeNodeSelected')).waitFor({ timeout: 20000 });
    await o.pressAndWait(page, frame, 'ArrowUp');
    await o.keysTo(page, frame, long);
    assert.deepEqual(await fit(), { ellipsis: true, count: true, inside: true, sideways: false, oneLine: true });
    await node(`${long}\\(1\\)`).hover();
    await frame.waitForFunction((t) => [...document.querySelectorAll('a[_type="text"]')]
      .some((e) => e.getClientRects().length && e.title === `${t}(1)`), long, { timeout: 20000 });
    await shot(page, '7-long-title');
  });

  await h.step('after a restart of the organiser the feeds keep their titles and counts', async () => {
    ({ page } = Object.assign(t, await o.restart(context, page, [])));
    await o.waitForActive(page, start, undefined, 60000);
    frame = await h.activeFrame(page, '.frameSplitterV');
    await h.goToBand(frame, 'Feeds');
    await shows('Beta Weekly\\(2\\)');
    await shows('Alpha Daily');
    await shows('Gamma\\(1\\)');
    await shot(page, '8-restarted');
  });
});
