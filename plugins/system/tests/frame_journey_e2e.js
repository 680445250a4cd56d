// The organiser's window as a person moves about it, in Debian's Chromium at 900x700, from a fresh
// home to a restart: after each other window tab was shown (a bookmark's add page, the catalog
// chooser of "Move to", a feed's page) the organiser is drawn again whole, in the theme's look; a
// list's item opened leaves the content pane its tabs in sight, its page in one tab of the
// organiser (a double-click makes no second, a feed's neither in a list nor in the Feeds band) and
// beside it, in the details pane, its details to read, following the row chosen and the tab shown,
// not a row right-clicked, nor the page before in its tab, nor a second copy of the tab's own list
// (it folds instead); its tab's "Add to favourites" keeps its page as a shortcut in the
// documents' Favorites; a feed's list previewed in the details pane leaves the organiser's tab its
// title; a catalog deleted with its only feed takes the feed's tab
// along; no image of the window is missing.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

h.feedEnvironment();
const shot = h.screenshots('frame');
const start = 'vlt://{general}/start.htm';
const size = { width: 900, height: 700 };
const feed = h.feedServer('Harbour News', ['Tides', 'Boats']);

// A click (or double-click) on a list cell beside its text, at its right edge; a list drawn anew
// meanwhile has the cell without a box for a moment, so it is looked for again.
async function besideText(cell, action = 'click') {
  for (const until = Date.now() + 20000; ; await new Promise((r) => setTimeout(r, 100))) {
    await cell.waitFor({ state: 'visible', timeout: 20000 });
    const box = await cell.boundingBox();
    if (box) return cell[action]({ position: { x: box.width - 4, y: box.height / 2 } });
    if (Date.now() > until) throw new Error('the cell is never laid out');
  }
}

const missing = [];
let feedUrl;
h.run({
  setUp: async () => {
    feedUrl = await feed.listen();
    // "My page" is the page plug-in's: here it is missing, as on an install without it.
    const config = path.join(h.home, 'install', 'system', 'config.xml');
    fs.writeFileSync(config, fs.readFileSync(config, 'utf8').replace(/<plugin\b(?:(?!<\/plugin>)[\s\S])*?<info name="page"[\s\S]*?<\/plugin>/, ''));
  },
  start: o.startOrganizer, viewport: size, shot: shot.file('failed'), end: () => feed.close(),
  onBrowser: (context) => context.on('response', (r) => { if (r.status() === 404) missing.push(r.url()); }),
}, async (t) => {
  let { context, page } = t;

  let frame;
  const toStart = () => h.toTab(page, start);
  // The organiser as the window shows it: the sidebar's tree and the content pane's frame shown
  // with a size, and the content pane's tab strip inside the window.
  const drawn = async (what) => {
    const seen = await page.waitForFunction(() => {
      const shown = (f) => f.getClientRects().length && getComputedStyle(f).visibility !== 'hidden';
      const tab = [...document.querySelectorAll('#frames iframe')].find(shown);
      const doc = tab && tab.contentDocument;
      if (!doc) return false;
      const inner = [...doc.querySelectorAll('iframe')].filter((f) => shown(f) && f.getBoundingClientRect().width > 0);
      const content = inner.map((f) => f.getBoundingClientRect()).sort((a, b) => b.width * b.height - a.width * a.height)[0];
      const tree = [...doc.querySelectorAll('a[_type="text"]')].some((a) => a.getClientRects().length && a.getBoundingClientRect().width > 0);
      // The active tab inside its strip, which clips what runs out of it.
      const strip = [...doc.querySelectorAll('.tabstripTabActive')].filter((e) => e.closest('.tabstripHeader'))
        .map((e) => [e.getBoundingClientRect(), e.closest('.tabstripHeader').parentElement.getBoundingClientRect()])
        .filter(([r]) => r.width > 0 && r.height > 0).map(([r, s]) => r.left >= s.left - 1 && r.right <= s.right + 1 && r)[0];
      const box = tab.getBoundingClientRect();
      // Drawn in the theme's look: the theme's style sheets are there with their rules.
      const styled = [...doc.styleSheets].reduce((n, x) => { try { return n + x.cssRules.length; } catch (e) { return n; } }, 0) > 20;
      return styled && tree && content && content.width >= box.width / 2 && content.height > 300 && strip && strip.right <= box.width + 1 &&
        strip.bottom <= box.height && { content: [Math.round(content.width), Math.round(content.height)] };
    }, null, { timeout: 20000 }).catch(async (e) => {
      await shot(page, `not-drawn-${what}`);
      throw new Error(`the organiser is not drawn after ${what}: ${e.message}`);
    });
    return seen.jsonValue();
  };

  await h.step('the first start draws the organiser whole at 900x700', async () => {
    await o.waitForActive(page, start, undefined, 60000);
    frame = await h.activeFrame(page, '.frameSplitterV');
    await drawn('the first start');
    await shot(page, '1-start');
    // The page's title once, as its tab reads it.
    assert.equal(await frame.title(), 'Welcome');
  });

  await h.step('narrowed to 560 px and widened to 1280 px, the organiser\'s panes follow the window both ways', async () => {
    // The shown frames of the organiser's page, left to right, and how far right they reach.
    const panes = () => frame.evaluate(() => {
      const shown = [...document.querySelectorAll('iframe')].filter((f) => f.getClientRects().length && getComputedStyle(f).visibility !== 'hidden')
        .map((f) => f.getBoundingClientRect()).filter((r) => r.width > 1 && r.height > 1).sort((a, b) => a.left - b.left);
      const d = document.documentElement;
      return { width: d.clientWidth, height: d.clientHeight, frames: shown.map((r) => [Math.round(r.left), Math.round(r.width), Math.round(r.height)]),
        right: Math.max(0, ...shown.map((r) => Math.round(r.right))), bottom: Math.max(0, ...shown.map((r) => Math.round(r.bottom))),
        scroll: [d.scrollWidth, d.scrollHeight] };
    });
    const follows = async (width, height) => {
      await page.setViewportSize({ width, height });
      let seen;
      for (const until = Date.now() + 20000; Date.now() < until; await page.waitForTimeout(200)) {
        seen = await panes();
        if (seen.width > width - 40 && seen.right >= seen.width - 12 && seen.right <= seen.width + 1 && seen.bottom >= seen.height - 12 &&
          seen.bottom <= seen.height + 1 && seen.scroll[0] <= seen.width + 1 && seen.scroll[1] <= seen.height + 1) return seen;
      }
      await shot(page, `not-fitted-${width}`);
      assert.fail(`at ${width} px the panes do not fill the window: ${JSON.stringify(seen)}`);
    };
    await follows(size.width, size.height);
    await follows(560, 700);
    await follows(1280, 800);
    await shot(page, '1-wide');
    await follows(size.width, size.height);
  });

  await h.step('the main toolbar keeps every button in the window, on one row, at 900x700', async () => {
    const layout = await h.toolbarLayout(page, 'New');
    assert.deepEqual(layout.out, [], JSON.stringify(layout));
    assert.equal(layout.rows, 1, `the toolbar wraps: ${JSON.stringify(layout)}`);
    assert.ok(layout.area >= layout.bar, `the toolbar's area hides part of its bar: ${JSON.stringify(layout)}`);
  });

  // The list's pager and its buttons where the window shows them: inside the viewport of their
  // page and of every frame around it, with nothing to scroll.
  const pagerInSight = async (list, what) => {
    let seen;
    for (const until = Date.now() + 10000; Date.now() < until; await page.waitForTimeout(200)) {
      seen = await list.evaluate(() => [...document.querySelectorAll('[id$=":pager"], [id$=":pager"] td[tabindex]')]
        .filter((e) => e.getClientRects().length).map((e) => {
          const r = e.getBoundingClientRect();
          let [left, top, right, bottom] = [r.left, r.top, r.right, r.bottom], inside = true;
          for (let w = e.ownerDocument.defaultView; ; w = w.parent) {
            inside = inside && left >= -0.5 && top >= -0.5 && right <= w.innerWidth + 0.5 && bottom <= w.innerHeight + 0.5;
            const f = w.frameElement;
            if (!f) break;
            const b = f.getBoundingClientRect();
            [left, top, right, bottom] = [left + b.left + f.clientLeft, top + b.top + f.clientTop, right + b.left + f.clientLeft, bottom + b.top + f.clientTop];
          }
          return { what: e.title || e.id, bottom: Math.round(bottom), inside };
        }));
      if (seen.length > 1 && seen.every((e) => e.inside)) return;
    }
    await shot(page, `pager-${what}`);
    assert.fail(`${what}: the pager is not in sight: ${JSON.stringify(seen)}`);
  };

  await h.step('an empty list\'s pager says it is on no page, in sight at 900x700', async () => {
    await o.catalogTree(frame).text('My Catalogs').first().click();
    const list = await h.frameShowing(page, '#items');
    await list.waitForFunction(() => /\d+\/\d+\(\d+\)/.test(document.body.innerText), null, { timeout: 20000 });
    assert.match(await list.innerText('body'), /0\/0\(0\)/);
    assert.equal(await frame.title(), 'My Catalogs');
    await pagerInSight(list, 'the catalog list');
  });

  await h.step('"My page" of a missing plug-in fails in a tab of its own; the organiser\'s tab stays', async () => {
    await frame.locator('[title="The organiser\'s menu"]').click();
    await frame.locator('text="My page" >> visible=true').first().click();
    await page.waitForFunction(() => [...document.querySelectorAll('#tabs .tab.active')].some((t) => t.textContent.startsWith('Page not available')),
      null, { timeout: 20000 }).catch(async (e) => { throw new Error(`${e.message}: the tabs ${JSON.stringify(await o.tabs(page))}`); });
    const says = async () => {
      for (const f of page.frames()) if ((await f.innerText('body').catch(() => '')).includes('No plug-in is named {page}.')) return true;
      return false;
    };
    for (const until = Date.now() + 20000; !(await says());) {
      assert.ok(Date.now() < until, 'the failed tab says why');
      await page.waitForTimeout(100);
    }
    await shot(page, '1-mypage');
    const all = await o.tabs(page);
    assert.equal(all.length, 2, JSON.stringify(all));
    assert.equal(all[0].url, `${start}?mode=organize`);
    await page.keyboard.press('Control+W');
    await h.waitForActive(page, start);
    await drawn('the failed page');
  });

  await h.step('after the bookmark\'s add page was shown, the organiser is drawn again', async () => {
    await o.addBookmark(page, 'Harbour chart', 'https://example.org/chart');
    await toStart();
    await drawn('the add page');
  });

  const tree = () => o.catalogTree(frame);
  await h.step('after the catalog chooser of "Move to" was shown and closed, the organiser is drawn again', async () => {
    await tree().shownUnder('My Catalogs', 'Harbour chart');
    await tree().menu('Harbour chart', 'Move to');
    await h.waitForActive(page, 'vlt://{general}/selectcatalog.htm');
    // Closed by one Escape once it is on screen: the keys go to the page come to the front.
    const chooser = await o.frameWith(page, '#pick');
    await chooser.locator('#cancel').waitFor({ state: 'visible', timeout: 20000 });
    await chooser.locator('#pick a[_type="text"]').first().waitFor({ state: 'visible', timeout: 20000 });
    await shot(page, '2-chooser');
    await page.keyboard.press('Escape');
    await h.waitForActive(page, start, 10000);
    await drawn('the chooser');
  });

  await h.step('after a feed\'s page was shown, the organiser is drawn again', async () => {
    await h.subscribe(page, feedUrl);
    await toStart();
    await drawn('the feed page');
    await shot(page, '3-back');
  });

  // The frames that show the item, where the window draws them: its editor (its title field
  // filled in) and its details (what it stores, to read: no field to edit).
  const showingItem = async () => {
    const boxes = [];
    for (const f of page.frames()) {
      const shows = await f.evaluate(() => {
        const i = document.querySelector('input[name="ItemTitle"]');
        if (i) return i.value === 'Harbour chart' && 'editor';
        const title = document.querySelector('h1');
        return !!title && title.innerText === 'Harbour chart' && document.body.innerText.includes('https://example.org/chart') &&
          !document.querySelector('input, textarea, select') && 'details';
      }).catch(() => false);
      const box = shows && await (await f.frameElement().catch(() => null))?.boundingBox().catch(() => null);
      if (box && box.width > 0 && box.height > 0) boxes.push({ ...box, shows });
    }
    return boxes.sort((x, y) => x.x - y.x);
  };
  // The tab of the bookmark's editor: the item's title before its page's.
  const editorTab = 'Harbour chart - Bookmark';
  // The organiser's own tabs (the content pane's strip), those its row has no room for too.
  const contentTabs = () => frame.evaluate(() => [...document.querySelectorAll('*')]
    .filter((e) => e.classList && ['tabstripTabNormal', 'tabstripTabHover', 'tabstripTabActive'].some((c) => e.classList.contains(c)) &&
      e.closest('.tabstripHeader'))
    .map((e) => (e.classList.contains('tabstripTabActive') ? '*' : '') + e.innerText.trim()));

  await h.step('a row clicked once: its page in a tab of the organiser, its details beside it, the content pane\'s tabs in sight', async () => {
    // The list this click opens: its tab showed the same list before, which gives way to it.
    await h.markFrames(page);
    await tree().text('My Catalogs').first().click();
    const list = await h.freshFrameShowing(page, '#items');
    await list.getByText('Harbour chart', { exact: true }).first().waitFor({ timeout: 20000 });
    const before = await contentTabs();
    await list.getByText('Harbour chart', { exact: true }).first().click();
    let boxes = [];
    for (const until = Date.now() + 20000; boxes.length < 2 && Date.now() < until;) {
      boxes = await showingItem();
      if (boxes.length < 2) await page.waitForTimeout(200);
    }
    await shot(page, '4-item');
    assert.deepEqual(boxes.map((b) => b.shows), ['editor', 'details'], `the item's page and its details are shown: ${JSON.stringify(boxes)}`);
    const [editor, details] = boxes;
    assert.ok(editor.width >= 400, `the item's page is ${editor.width} px wide`);
    assert.ok(details.x >= editor.x + editor.width - 2, `the details lie beside the page: ${JSON.stringify(boxes)}`);
    assert.ok(details.x + details.width <= size.width + 1 && details.y + details.height <= size.height + 1,
      `the details lie inside the window: ${JSON.stringify(details)}`);
    const tabs = await contentTabs();
    assert.equal(tabs.length, before.length + 1, `one tab more: ${JSON.stringify(tabs)}`);
    // The new tab is the one shown, named as the page it shows.
    let title = '';
    for (const f of page.frames())
      if (await f.evaluate(() => !!document.querySelector('input[name="ItemTitle"]') && innerWidth >= 400).catch(() => false)) title = await f.title();
    assert.ok(title, 'the item\'s page has a title');
    assert.ok(tabs.includes(`*${title}`), `the shown tab is named "${title}": ${JSON.stringify(tabs)}`);
    await drawn('the item opened');
  });

  await h.step('a double-click on the row keeps the one tab of the item', async () => {
    await frame.locator('.tabstripTabNormal', { hasText: 'My Catalogs' }).first().click();
    const list = await h.frameShowing(page, '#items');
    const before = await contentTabs();
    const windowTabs = (await o.tabs(page)).length;
    // On the row beside its title's text (the title itself opens the bookmark's address).
    const cell = list.locator('tr', { hasText: 'Harbour chart' }).locator('td', { hasText: 'Harbour chart' }).last();
    await besideText(cell, 'dblclick');
    await frame.waitForFunction((t) => [...document.querySelectorAll('.tabstripTabActive')].some((e) => e.innerText.trim() === t),
      editorTab, { timeout: 20000 });
    await page.waitForTimeout(1000);  // a second tab opened by the same double-click would be there by now
    // The item's page loads again in its tab, which reads its plain title until the page names it.
    const names = async () => (await contentTabs()).map((t) => t.replace('*', ''));
    for (const until = Date.now() + 20000; (await names()).length === before.length && JSON.stringify(await names()) !==
      JSON.stringify(before.map((t) => t.replace('*', ''))) && Date.now() < until;) await page.waitForTimeout(200);
    assert.deepEqual(await names(), before.map((t) => t.replace('*', '')));
    assert.equal((await o.tabs(page)).length, windowTabs, 'no window tab either');
    assert.deepEqual((await showingItem()).map((b) => b.shows), ['editor', 'details']);
    await shot(page, '5-dblclick');
  });

  await h.step('the details pane shown in a wide window, the window narrowed: the content pane keeps its room and its active tab', async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await drawn('the window widened');
    // The content pane's width beside the sidebar and the details pane, as the window lays it out.
    const editorWidth = async () => (await showingItem()).find((b) => b.shows === 'editor')?.width || 0;
    for (const width of [900, 800]) {
      await page.setViewportSize({ width, height: size.height });
      let seen = 0;
      for (const until = Date.now() + 20000; Date.now() < until; await page.waitForTimeout(200)) {
        const box = await showingItem();
        if (box.length === 2 && box[1].x + box[1].width <= width + 1 && (seen = box[0].width) >= 300) break;
      }
      await shot(page, `5-narrowed-${width}`);
      assert.ok(seen >= 300, `at ${width} px the item's page is ${seen} px wide`);
      await drawn(`the window narrowed to ${width} px`);
    }
    await page.setViewportSize(size);
    await drawn('the window back at 900 px');
    assert.ok(await editorWidth() >= 400);
  });

  await h.step('three tabs of the organiser and the details pane at 900x700: the tabs keep one row, the active one in sight', async () => {
    // The strip's tabs as drawn: the row each stands on, and whether the strip shows it whole.
    const strip = () => frame.evaluate(() => [...document.querySelectorAll('.tabstripTabNormal, .tabstripTabHover, .tabstripTabActive')]
      .filter((e) => e.closest('.tabstripHeader') && e.getClientRects().length).map((e) => {
        const r = e.getBoundingClientRect(), s = e.closest('.tabstripHeader').parentElement.getBoundingClientRect();
        return { text: (e.classList.contains('tabstripTabActive') ? '*' : '') + e.innerText.trim(), top: Math.round(r.top - s.top),
          inside: r.left >= s.left - 1 && r.right <= s.right + 1 && r.bottom <= s.bottom + 1 };
      }));
    const oneRow = async (what) => {
      let seen;
      for (const until = Date.now() + 20000; Date.now() < until; await page.waitForTimeout(200)) {
        seen = await strip();
        if (seen.length && seen.every((t) => t.top === 0 && t.inside) && seen.some((t) => t.text.startsWith('*'))) return;
      }
      await shot(page, `not-one-row-${what}`);
      assert.fail(`${what}: the strip draws ${JSON.stringify(seen)}`);
    };
    assert.ok((await contentTabs()).length >= 3, JSON.stringify(await contentTabs()));
    await oneRow('the item opened');
    // A feed's articles in the tree's tab, then the item's tab again: the details beside it.
    await tree().text('Harbour News').first().click();
    await frame.locator('.tabstripTabActive', { hasText: 'Feed - Harbour News' }).waitFor({ timeout: 20000 });
    await oneRow('the feed shown');
    await shot(page, '5-three-tabs');
    await tree().text('My Catalogs').first().click();
    await frame.locator('.tabstripTabActive', { hasText: 'My Catalogs' }).waitFor({ timeout: 20000 });
    await oneRow('the list shown');
    await drawn('the list shown');
    // Each tab brought into view, as choosing it from the tab list does: the strip stays put.
    await frame.evaluate(() => document.querySelectorAll('.tabstripTabNormal, .tabstripTabActive')
      .forEach((e) => e.scrollIntoView({ block: 'nearest', inline: 'end' })));
    assert.deepEqual(await h.sideways(page), [], 'nothing scrolled sideways');
  });

  await h.step('a change typed in the item\'s editor marks its tab until it is saved', async () => {
    await frame.locator('.tabstripTabNormal, .tabstripTabActive', { hasText: editorTab }).first().click();
    const active = async () => (await contentTabs()).find((t) => t.startsWith('*'));
    const shows = (label) => frame.waitForFunction((l) => [...document.querySelectorAll('.tabstripTabActive')]
      .some((e) => e.getClientRects().length && e.innerText.trim() === l), label, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the editor's tab reads ${JSON.stringify(await active())}, not ${label}: ${e.message}`); });
    await shows(editorTab);
    let editor;
    for (const until = Date.now() + 20000; !editor && Date.now() < until; await page.waitForTimeout(200))
      for (const f of page.frames())
        if (await f.evaluate(() => !!document.querySelector('#description') && innerWidth >= 400).catch(() => false)) editor = f;
    assert.ok(editor, 'the editor is shown');
    await editor.click('#description');
    await page.keyboard.type('Depths and moorings');
    await page.keyboard.press('Tab');
    await shows(`* ${editorTab} *`);
    await shot(page, '6-changed');
    await editor.click('#save');
    await shows(editorTab);
    await o.says(editor, 'message', 'Saved.');
    assert.equal(await editor.inputValue('#description'), 'Depths and moorings');
    // Changed again, the tab is marked and the status no longer says it is saved.
    await editor.click('#description');
    await page.keyboard.type(', buoys');
    await page.keyboard.press('Tab');
    await shows(`* ${editorTab} *`);
    await editor.waitForFunction(() => document.getElementById('message').textContent === '', null, { timeout: 20000 })
      .catch(async () => assert.fail(`the status still reads ${JSON.stringify(await editor.textContent('#message'))}`));
    await editor.click('#save');
    await shows(editorTab);
    await o.says(editor, 'message', 'Saved.');
  });

  await h.step('"Add to favourites" in the item\'s tab menu keeps its page as a shortcut in the documents\' Favorites', async () => {
    const favorites = path.join(h.home, 'Documents', 'Favorites');
    const { answers, asked, askedTimes, off } = o.dialogs(page);
    try {
      answers.push('Harbour chart');
      await frame.locator('.tabstripTabActive', { hasText: editorTab }).first().click({ button: 'right' });
      await frame.locator('td >> text="Add to favourites" >> visible=true').first().click();
      await askedTimes(1);
      assert.deepEqual(asked, [`prompt: Add to favourites as: [${editorTab}]`]);
      const file = path.join(favorites, 'Harbour chart.url');
      for (const until = Date.now() + 20000; !fs.existsSync(file) && Date.now() < until;) await page.waitForTimeout(100);
      assert.deepEqual(fs.readdirSync(favorites), ['Harbour chart.url']);
      // The editor's own address, which the organiser opens again.
      assert.match(fs.readFileSync(file, 'utf8'), /^\[InternetShortcut\]\r\nURL=vlt:\/\/\{bookmark\}\/[^\r\n]+\r\n$/);
    } finally {
      off();
    }
    await frame.locator('.tabstripTabActive', { hasText: editorTab }).waitFor({ timeout: 20000 });
  });

  await h.step('Escape in the item\'s editor closes its tab of the organiser, as in a dialog', async () => {
    const before = await contentTabs();
    let editor;
    for (const f of page.frames())
      if (await f.evaluate(() => !!document.querySelector('input[name="ItemTitle"]') && innerWidth >= 400).catch(() => false)) editor = f;
    assert.ok(editor, 'the editor is shown');
    await editor.focus('input[name="ItemTitle"]');
    await page.keyboard.press('Escape');
    await frame.waitForFunction(() => ![...document.querySelectorAll('.tabstripTabActive, .tabstripTabNormal, .tabstripTabHover')]
      .some((e) => e.closest('.tabstripHeader') && / - Bookmark( \*)?$/.test(e.innerText.trim())), null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the editor's tab stays: ${JSON.stringify(await contentTabs())} (${e.message})`); });
    assert.equal((await contentTabs()).length, before.length - 1, JSON.stringify(await contentTabs()));
    await drawn('the editor closed');
  });

  await h.step('"Save and close" in the item\'s editor saves the new title and closes its tab', async () => {
    await frame.locator('.tabstripTabNormal, .tabstripTabActive', { hasText: 'My Catalogs' }).first().click();
    const list = await h.frameShowing(page, '#items');
    const before = await contentTabs();
    const cell = list.locator('tr', { hasText: 'Harbour chart' }).locator('td', { hasText: 'Harbour chart' }).last();
    await besideText(cell);
    let editor;
    for (const until = Date.now() + 20000; !editor && Date.now() < until; await page.waitForTimeout(200))
      for (const f of page.frames())
        if (await f.evaluate(() => !!document.querySelector('#saveClose') && innerWidth >= 400).catch(() => false)) editor = f;
    assert.ok(editor, 'the editor is shown');
    await editor.waitForFunction(() => document.querySelector('input[name="ItemTitle"]').value === 'Harbour chart', null, { timeout: 20000 });
    await h.fill(editor.locator('input[name="ItemTitle"]'), 'Harbour charts');
    await editor.click('#saveClose');
    await frame.waitForFunction(() => ![...document.querySelectorAll('.tabstripTabActive, .tabstripTabNormal, .tabstripTabHover')]
      .some((e) => e.closest('.tabstripHeader') && / - Bookmark( \*)?$/.test(e.innerText.trim())), null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the editor's tab stays: ${JSON.stringify(await contentTabs())} (${e.message})`); });
    assert.deepEqual((await contentTabs()).map((t) => t.replace('*', '')), before.map((t) => t.replace('*', '')));
    await h.shows(await h.frameShowing(page, '#items'), 'Harbour charts');
  });

  await h.step('after the Feeds band and back (a feed\'s list seen there), the tree and the shown page stand where they stood', async () => {
    const rows = () => frame.evaluate(() => [...document.querySelectorAll('a[_type="text"]')].filter((a) => a.getClientRects().length)
      .map((a) => { const r = a.getBoundingClientRect(); return `${a.innerText}@${Math.round(r.left)},${Math.round(r.top)}`; }));
    // The shown page's frame (the first right of the sidebar; the details pane lies further right)
    // begins at the content pane's left edge, where its first tab does.
    const aligned = async (what) => {
      const at = await frame.evaluate(() => {
        const tab = [...document.querySelectorAll('.tabstripTabActive, .tabstripTabNormal')].filter((e) => e.getClientRects().length)
          .map((e) => e.getBoundingClientRect().left).sort((x, y) => x - y)[0];
        const pages = [...document.querySelectorAll('iframe')].filter((f) => f.getClientRects().length && getComputedStyle(f).visibility !== 'hidden')
          .map((f) => f.getBoundingClientRect()).filter((r) => r.width > 1 && r.left >= tab - 4).sort((x, y) => x.left - y.left);
        return { tab, page: pages.length ? pages[0].left : null };
      });
      assert.ok(at.page !== null && Math.abs(at.page - at.tab) <= 4, `${what}: the page begins at ${at.page}, the tabs at ${at.tab}`);
    };
    const before = await rows();
    await aligned('before');
    await h.goToBand(frame, 'Feeds');
    // The Feeds band's first opening reminds of the import in a window tab of its own.
    await o.dismissReminder(page);
    await toStart();
    await frame.locator('a[_type="text"]', { hasText: 'Unread' }).first().waitFor({ timeout: 20000 });
    await aligned('in the Feeds band');
    // A feed's list keeps its toolbar inside its pane.
    await frame.locator('a[_type="text"] >> visible=true', { hasText: /^Harbour News/ }).first().click();
    const list = await h.frameShowing(page, '#list');
    await h.shows(list, 'Tides');
    await shot(page, '6-feed-list');
    await pagerInSight(list, 'the feed list');
    // In a window shorter than the list's rows, the list fits its pane below the toolbar: the pager
    // stays in sight.
    const size = page.viewportSize();
    await page.setViewportSize({ width: 900, height: 500 });
    try {
      await pagerInSight(list, 'the feed list at 900x500');
    } finally {
      await page.setViewportSize(size);
    }
    // (its buttons go on over more lines: the bar and its last button end within the pane)
    const widths = await list.evaluate(() => [Math.round(Math.max(document.getElementById('toolbar').getBoundingClientRect().right,
      ...[...document.querySelectorAll('#toolbar td[tabindex]')].map((td) => td.getBoundingClientRect().right))),
    document.documentElement.clientWidth, document.documentElement.scrollWidth]);
    assert.ok(widths[0] <= widths[1] && widths[2] <= widths[1], `the toolbar is ${widths[0]} px wide in a pane of ${widths[1]} px`);
    await h.goToBand(frame, 'Catalogs');
    await frame.locator('a[_type="text"]', { hasText: 'Filters' }).first().waitFor({ timeout: 20000 });
    await drawn('the band switch');
    await shot(page, '6-bands');
    assert.deepEqual(await rows(), before);
    await aligned('back in the Catalogs band');
  });

  await h.step('the My Catalogs list at 900x700: a click, the focus and a search in it scroll nothing sideways', async () => {
    const long = 'Harbour chart of the northern approaches with every buoy and light';
    await o.addBookmark(page, long, 'https://example.org/approaches');
    await toStart();
    await tree().text('My Catalogs').first().click();
    await frame.locator('.tabstripTabActive', { hasText: 'My Catalogs' }).waitFor({ timeout: 20000 });
    const list = await h.frameShowing(page, '#items');
    const row = list.locator('tr', { hasText: long }).first();
    await row.waitFor({ state: 'visible', timeout: 20000 });
    const still = async (what) => assert.deepEqual(await h.sideways(page), [], what);
    await row.locator('td').last().click({ position: { x: 2, y: 2 } });
    await still('a row clicked');
    await list.focus('#items');
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowRight');
    await still('the list focused, its keys pressed');
    // Everything the list draws brought into view, as the browser does for a search on the page:
    // a box that hides its overflow scrolls to show what it cuts off, with no bar to scroll back.
    await list.evaluate(() => { for (const e of document.querySelectorAll('#items *')) e.scrollIntoView({ inline: 'end', block: 'nearest' }); });
    await still('searched');
    await shot(page, '6-list-searched');
  });

  await h.step('the Forms band\'s list keeps its flag in sight and its titles readable in the sidebar', async () => {
    await toStart();
    await h.goToBand(frame, 'Forms');
    // The band's list: the one drawn in a frame as narrow as the sidebar.
    let list;
    for (const until = Date.now() + 20000; !list && Date.now() < until; await page.waitForTimeout(100))
      for (const f of page.frames())
        if (await f.evaluate(() => !!document.querySelector('#items .listViewHeader td') && document.documentElement.clientWidth < 250 &&
          document.documentElement.clientWidth > 0).catch(() => false)) list = f;
    assert.ok(list, 'the Forms band shows no list');
    // Its header comes before its toolbar: the buttons are measured once they are drawn.
    await list.waitForFunction(() => [...document.querySelectorAll('#toolbar td[tabindex]')].filter((td) => td.offsetWidth > 0 && td.title).length >= 6,
      null, { timeout: 20000 }).catch(() => {});
    await shot(page, '6-forms-band');
    // Each column's header cell lies within the band, none cut off at its right edge; the title's
    // takes what the narrow columns leave (the rating gives way in so narrow a list), its caption whole.
    const cells = await list.evaluate(() => {
      const right = document.getElementById('items').getBoundingClientRect().right;
      return [...document.querySelectorAll('#items .listViewHeader td')].map((c) => {
        const r = c.getBoundingClientRect(), body = c.querySelector('.toolbarButtonBody') || c;
        return { text: c.innerText.trim() || c.title || (c.querySelector('img') ? 'image' : ''), shown: r.width > 0 && r.right <= right + 1,
          width: Math.round(r.width), whole: body.scrollWidth <= body.clientWidth + 1 };
      });
    });
    assert.ok(cells.length >= 3 && cells.every((c) => c.shown), `the band cuts off columns: ${JSON.stringify(cells)}`);
    const title = cells.find((c) => c.text === 'Title');
    assert.ok(title && title.whole && title.width >= 90 && !cells.some((c) => c.text === 'Rating'), `the band's title column: ${JSON.stringify(cells)}`);
    // Its toolbar is one row inside the band: every button at the same top, each a picture named
    // by its tooltip, the list right below.
    const bar = await list.evaluate(() => {
      const right = document.documentElement.clientWidth, items = document.getElementById('items').getBoundingClientRect();
      const shown = [...document.querySelectorAll('#toolbar td[tabindex]')].filter((td) => td.offsetWidth > 0 && td.title);
      return { right, below: Math.round(items.top), buttons: shown.map((td) => {
        const r = td.getBoundingClientRect(), body = td.querySelector('.toolbarButtonBody');
        return { title: td.title, top: Math.round(r.top), bottom: Math.round(r.bottom), right: Math.round(r.right),
          picture: !!body && getComputedStyle(body).backgroundImage.startsWith('url(') };
      }) };
    });
    const tops = new Set(bar.buttons.map((b) => b.top));
    assert.ok(bar.buttons.length >= 6 && tops.size === 1 && bar.buttons.every((b) => b.right <= bar.right && b.picture && b.bottom <= bar.below + 1),
      `the band's toolbar: ${JSON.stringify(bar)}`);
    // Its "New" opens the editor of a new form, which saves it: the band lists it.
    await list.click('#toolbar td[title="Make a new item"]');
    // The shared editor, told to make a form, in a tab of its own.
    await page.waitForFunction(() => {
      const t = decodeURIComponent(decodeURIComponent((document.querySelector('#tabs .tab.active') || {}).title || ''));
      return /edit\.htm/.test(t) && /pluginGuid=\{00000000-0000-0000-0002-000000000008\}/i.test(t);
    }, null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the active tab: ${JSON.stringify((await o.tabs(page)).find((t) => t.active))}: ${e.message}`); });
    // Its page: a title to type, no address (the bookmarks' editors have one).
    let editor;
    for (const until = Date.now() + 20000; !editor && Date.now() < until; await page.waitForTimeout(100))
      for (const f of page.frames())
        if (await f.evaluate(() => !!document.getElementById('title') && !!document.getElementById('saveClose') &&
          !document.getElementById('link') && !!document.querySelector('#basic a')).catch(() => false)) editor = f;
    assert.ok(editor, 'no editor of a new form');
    await h.fill(editor.locator('#title'), 'Trip report');
    await editor.click('#save');
    await editor.waitForFunction(() => document.getElementById('message').textContent === 'Saved.', null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the editor says "${await editor.textContent('#message')}": ${e.message}`); });
    await toStart();
    await list.locator('#items', { hasText: 'Trip report' }).waitFor({ timeout: 20000 });
    await h.goToBand(frame, 'Catalogs');
  });

  const feedRow = '#items a[title="Harbour News"]';
  await h.step('a feed previewed from its row in a list: its articles in the details pane, the organiser\'s tab keeps its title', async () => {
    const windowTab = () => page.$eval('#tabs .tab.active .label', (t) => t.innerText.trim());
    await tree().text('My Catalogs').first().click();
    await frame.locator('.tabstripTabActive', { hasText: 'My Catalogs' }).waitFor({ timeout: 20000 });
    // The catalog's list, not the Forms band's, which is a list too.
    const list = await h.frameShowing(page, feedRow);
    const title = list.locator('tr', { hasText: 'Harbour News' }).locator('a', { hasText: 'Harbour News' }).first();
    await title.click({ button: 'right' });
    await list.locator('text="Preview" >> visible=true').first().click();
    // The pane's list titles its own page: once it has, the organiser had its chance to take it.
    let pane;
    for (const until = Date.now() + 20000; !pane && Date.now() < until; await page.waitForTimeout(200))
      for (const f of page.frames())
        if (await f.evaluate(() => !!document.querySelector('#list') && document.title === 'Feed - Harbour News' &&
          document.body.innerText.includes('Tides') && window.frameElement && !window.frameElement.getAttribute('__tabName')).catch(() => false)) pane = f;
    await shot(page, '6-feed-previewed');
    assert.ok(pane, 'the details pane shows the feed\'s articles');
    assert.equal(await frame.title(), 'My Catalogs');
    assert.equal(await windowTab(), 'My Catalogs');
    // The same list opened as a page of its own names its tab, and the organiser's with it.
    await title.click();
    await frame.locator('.tabstripTabActive', { hasText: 'Feed - Harbour News' }).waitFor({ timeout: 20000 });
    await page.waitForFunction(() => document.querySelector('#tabs .tab.active .label').innerText.trim() === 'Feed - Harbour News', null, { timeout: 20000 });
  });

  // What the details pane shows: the heading or title of the page in its frame, a frame of no tab
  // drawn right of the content pane, in sight (a folded pane lies under the content pane).
  const inDetails = async (heading) => {
    for (const f of page.frames())
      if (await f.evaluate((t) => {
        const e = window.frameElement, r = e && e.getBoundingClientRect();
        if (!e || e.getAttribute('__tabName') || !e.getClientRects().length || r.left < 400 ||
          e.ownerDocument.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) !== e) return false;
        const h1 = document.querySelector('h1');
        return document.title === t || (!!h1 && h1.innerText === t);
      }, heading).catch(() => false)) return true;
    return false;
  };
  const detailsShow = async (heading, what) => {
    for (const until = Date.now() + 20000; !(await inDetails(heading)); await page.waitForTimeout(200))
      if (Date.now() > until) {
        await shot(page, `details-${heading}`);
        assert.fail(`${what}: the details pane does not show "${heading}"`);
      }
  };
  // The pane folded away: no frame of no tab in sight right of the content pane (a folded pane
  // lies under the content pane).
  const detailsFolded = async (what) => {
    const drawn = () => Promise.all(page.frames().map((f) => f.evaluate(() => {
      const e = window.frameElement, r = e && e.getBoundingClientRect();
      return !!e && !e.getAttribute('__tabName') && r.width > 0 && r.left >= 400 &&
        e.ownerDocument.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === e;
    }).catch(() => false)));
    for (const until = Date.now() + 20000; (await drawn()).some(Boolean); await page.waitForTimeout(200))
      if (Date.now() > until) {
        await shot(page, 'details-not-folded');
        assert.fail(`${what}: the details pane is still drawn`);
      }
  };
  const windowTabs = async () => (await o.tabs(page)).length;

  await h.step('the form made in the Forms band, double-clicked there, shows its details in the pane; ticked, it is exported', async () => {
    await toStart();
    await h.goToBand(frame, 'Forms');
    const rows = '#items tr[id*=":row:"]';
    let band;
    for (const until = Date.now() + 20000; !band && Date.now() < until; await page.waitForTimeout(100))
      for (const f of page.frames())
        if (await f.evaluate((r) => document.documentElement.clientWidth < 250 && document.documentElement.clientWidth > 0 &&
          [...document.querySelectorAll(r)].some((row) => row.innerText.includes('Trip report')), rows).catch(() => false)) band = f;
    assert.ok(band, 'the Forms band does not list the form');
    const row = band.locator(rows, { hasText: 'Trip report' }).first();
    await besideText(row.locator('a', { hasText: 'Trip report' }).first(), 'dblclick');
    await detailsShow('Trip report', 'the form double-clicked in the Forms band');
    const states = [];
    for (const f of page.frames())
      states.push(await f.evaluate(() => (window.frameElement && !window.frameElement.getAttribute('__tabName') &&
        document.getElementById('state') && document.querySelector('h1') ? document.getElementById('state').innerText : null)).catch(() => null));
    assert.ok(!states.some((t) => t), `the details pane says: ${JSON.stringify(states)}`);
    // Ticked in the band, exported from its toolbar into a file of its own.
    const exportButton = '#toolbar td[title="Export the chosen items to a file"]';
    // Under load the band's list may draw its rows again after the double-click's details came:
    // a tick given to the row before is gone with it, and the person ticks the row shown.
    for (let tries = 0; ; tries++) {
      await row.locator('input[type="checkbox"]').first().click({ timeout: 10000 }).catch(async (e) => {
        await shot(page, 'form-tick');
        throw e;
      });
      const ready = await band.waitForFunction((b) => document.querySelector(b).getAttribute('aria-disabled') !== 'true',
        exportButton, { timeout: 5000 }).then(() => true, () => false);
      if (ready) break;
      const ticked = await row.locator('input[type="checkbox"]').first().isChecked().catch(() => false);
      if (ticked || tries === 2) throw new Error(`Export stays greyed with the form ${ticked ? '' : 'not '}ticked`);
    }
    await band.click(exportButton);
    await o.waitForActive(page, 'vlt://{general}/export.htm', 'Export items');
    const dialog = await o.activeFrame(page, '#fileName');
    await dialog.waitForFunction(() => document.activeElement && document.activeElement.id === 'fileName', null, { timeout: 20000 });
    assert.equal(await dialog.textContent('#what'), 'One item will be exported.');
    const file = path.join(h.home, 'Documents', 'Veltrane', 'tripform.vltx');
    await h.fill(dialog.locator('#fileName'), 'tripform');
    await dialog.press('#fileName', 'Enter');
    await o.says(dialog, 'message', `Exported one item to ${file}.`).catch(async (e) => {
      await shot(page, 'form-export');
      throw new Error(`the export dialog says "${await dialog.textContent('#message')}": ${e.message}`);
    });
    const xml = fs.readFileSync(file, 'utf8');
    assert.ok(xml.includes('Trip report') && xml.includes('name="FormXML"'), 'the form is in the document with its description');
    await dialog.waitForFunction(() => document.activeElement && document.activeElement.id === 'cancel', null, { timeout: 20000 });
    await page.keyboard.press('Enter');  // Close
    await page.waitForFunction(() => ![...document.querySelectorAll('#tabs .tab')].some((t) => t.title.includes('/export.htm')),
      null, { timeout: 20000 });
    await toStart();
    await h.goToBand(frame, 'Catalogs');
  });

  await h.step('a feed double-clicked in a list or in the Feeds band opens once: its tab of the organiser, no window tab', async () => {
    // One tab of the organiser shows the feed once its page has named it, and no window tab came.
    const once = async (where) => {
      let seen;
      for (const until = Date.now() + 10000; Date.now() < until; await page.waitForTimeout(200)) {
        seen = { windowTabs: (await o.tabs(page)).map((t) => t.label), tabs: await contentTabs() };
        if (seen.windowTabs.length === before && seen.tabs.filter((x) => x.replace('*', '') === 'Feed - Harbour News').length === 1) return;
      }
      assert.fail(`from ${where}: ${JSON.stringify(seen)}`);
    };
    await frame.locator('.tabstripTabNormal, .tabstripTabActive', { hasText: 'My Catalogs' }).first().click();
    const list = await h.frameShowing(page, feedRow);
    const before = await windowTabs();
    await list.locator('tr', { hasText: 'Harbour News' }).locator('a', { hasText: 'Harbour News' }).first().dblclick();
    await frame.locator('.tabstripTabActive', { hasText: 'Feed - Harbour News' }).waitFor({ timeout: 20000 });
    await page.waitForTimeout(1000);  // a second opening by the same double-click would be there by now
    await once('the list');
    await h.goToBand(frame, 'Feeds');
    await frame.locator('a[_type="text"] >> visible=true', { hasText: 'Unread' }).first().waitFor({ timeout: 20000 });
    const node = frame.locator('a[_type="text"] >> visible=true', { hasText: /^Harbour News/ }).first();
    await node.waitFor({ timeout: 20000 });
    await node.dblclick();
    await frame.locator('.tabstripTabActive', { hasText: 'Feed - Harbour News' }).waitFor({ timeout: 20000 });
    await page.waitForTimeout(1000);
    await once('the Feeds band');
    await h.goToBand(frame, 'Catalogs');
    await frame.locator('a[_type="text"]', { hasText: 'Filters' }).first().waitFor({ timeout: 20000 });
  });

  await h.step('the details pane follows the row chosen after a feed: a bookmark\'s row clicked beside its title, its title by keys', async () => {
    // The catalog's list in front (its tab may have no room left in the strip: the tree opens it).
    // The tree's click loads the list in its tab again: the list of before is on its way out, and a
    // click on it would be lost; the new one comes with its first row drawn chosen.
    const catalogList = async () => {
      await h.markFrames(page);
      await tree().text('My Catalogs').first().click();
      await frame.locator('.tabstripTabActive', { hasText: 'My Catalogs' }).waitFor({ timeout: 20000 });
      return h.freshFrameShowing(page, feedRow);
    };
    const bookmark = (list) => list.locator('tr', { hasText: 'Harbour charts' });
    const choose = {
      'a click beside the title': async (list) => {
        await besideText(bookmark(list).locator('td', { hasText: 'Harbour charts' }).last());
      },
      'Enter on the title': async (list) => {
        await bookmark(list).locator('a', { hasText: 'Harbour charts' }).first().focus();
        await page.keyboard.press('Enter');
      },
    };
    for (const [how, act] of Object.entries(choose)) {
      // The feed's row opens its articles in the feed's tab: the pane, with no copy of them to
      // show beside them, folds; the list's tab shows the feed's articles in the pane.
      await (await catalogList()).locator(feedRow).first().click();
      await frame.locator('.tabstripTabActive', { hasText: 'Feed - Harbour News' }).waitFor({ timeout: 20000 });
      await detailsFolded(`${how}: the feed chosen first`);
      const list = await catalogList();
      await detailsShow('Feed - Harbour News', `${how}: the list's tab shown again`);
      await act(list);
      await detailsShow('Harbour charts', how);
      assert.ok(!(await inDetails('Feed - Harbour News')), `${how}: the feed's list left the pane`);
    }
    await shot(page, '6-details-follow');
  });

  await h.step('the details pane follows the tab shown, not a row right-clicked, until the row\'s menu previews it', async () => {
    // Each tab brings back what the pane showed for it: nothing for the feed's own tab (the pane
    // folds rather than show its articles twice), the bookmark for the list's, chosen there last.
    const tab = (title) => frame.locator('.tabstripTabNormal, .tabstripTabActive', { hasText: title }).first();
    await tab('Feed - Harbour News').click();
    await frame.locator('.tabstripTabActive', { hasText: 'Feed - Harbour News' }).waitFor({ timeout: 20000 });
    await detailsFolded('the feed\'s tab shown');
    await tab('My Catalogs').click();
    await frame.locator('.tabstripTabActive', { hasText: 'My Catalogs' }).waitFor({ timeout: 20000 });
    await detailsShow('Harbour charts', 'the list\'s tab shown again');
    // A right-click opens the row's menu and chooses no row: the pane stays with the row drawn
    // chosen until the menu's "Preview" shows the row's item.
    const list = await h.frameShowing(page, feedRow);
    const chosen = () => list.evaluate(() => [...document.querySelectorAll('#items tr')]
      .filter((r) => /\blistView(SelectedRow|Bookmark)\b/.test(r.className)).map((r) => r.innerText.trim()));
    const before = await chosen();
    await list.locator(feedRow).first().click({ button: 'right' });
    await list.locator('text="Preview" >> visible=true').first().waitFor({ timeout: 20000 });
    await page.waitForTimeout(500);  // a pane that followed the right-click would be on its way by now
    assert.ok(await inDetails('Harbour charts'), 'the right-click left the pane as it was');
    assert.deepEqual(await chosen(), before, 'the right-click changed the row drawn chosen');
    await list.locator('text="Preview" >> visible=true').first().click();
    await detailsShow('Feed - Harbour News', 'the feed\'s row previewed from its menu');
  });

  await h.step('another page chosen in the tree of the tab in front: the details pane leaves the article of the page before', async () => {
    await h.goToBand(frame, 'Feeds');
    const node = (text) => frame.locator('a[_type="text"] >> visible=true', { hasText: text }).first();
    await node('Unread').waitFor({ timeout: 20000 });
    await node(/^Harbour News/).waitFor({ timeout: 20000 });
    await h.markFrames(page);
    await node(/^Harbour News/).click();
    const articles = await h.freshFrameShowing(page, '#list a[title="Tides"]');
    await articles.locator('#list a[title="Tides"]').first().click();
    await detailsShow('Tides', 'an article chosen');
    // The article read changes the tree's unread counts, and the tree draws its nodes again: a
    // click on a node being replaced is lost, so it is given again until the list comes.
    await h.markFrames(page);
    let unread = null;
    for (let i = 0; i < 3 && !unread; i++) {
      await node('Unread').click();
      unread = await h.freshFrameShowing(page, '#list', 7000).catch(() => null);
    }
    assert.ok(unread, 'the Unread list never came');
    for (const until = Date.now() + 20000; await inDetails('Tides'); await page.waitForTimeout(200))
      if (Date.now() > until) {
        await shot(page, 'details-old-article');
        assert.fail('the details pane keeps the article of the page before');
      }
    await h.goToBand(frame, 'Catalogs');
  });

  await h.step('a catalog deleted with its only feed takes the feed\'s tab with it', async () => {
    const { answers, asked, off } = o.dialogs(page);
    const feedTab = () => frame.locator('.tabstripTabNormal, .tabstripTabActive', { hasText: 'Feed - Harbour News' });
    try {
      // A catalog of its own for the feed, named in the browser's prompt; the feed dragged there
      // from the root is filed only there.
      answers.push('Harbour feeds');
      await tree().menu('My Catalogs', 'New catalog');
      await tree().shownUnder('My Catalogs', 'Harbour feeds');
      await o.drag(page, tree().text('Harbour News').first(), tree().text('Harbour feeds').first());
      await tree().shownUnder('Harbour feeds', 'Harbour News');
      // Its articles in the organiser's tab, as the tree's click shows them.
      await tree().under('Harbour feeds', 'Harbour News').first().click();
      await frame.locator('.tabstripTabActive', { hasText: 'Feed - Harbour News' }).waitFor({ timeout: 20000 });
      // The catalog deleted by keys from its menu (Shift+F10, the arrows, Enter), the question
      // answered: the feed goes with it, and so does its tab.
      answers.push(true);
      await tree().text('Harbour feeds').first().focus();
      await o.menuCommand(page, frame, 'Delete');
      await tree().text('Harbour feeds').waitFor({ state: 'detached', timeout: 20000 });
      await feedTab().waitFor({ state: 'detached', timeout: 20000 })
        .catch(async (e) => { throw new Error(`the deleted feed's tab stays: ${JSON.stringify(await contentTabs())} (${e.message})`); });
      await shot(page, '6-feed-deleted');
      assert.equal(await tree().text('Harbour News').count(), 0, 'the feed left the tree');
      assert.deepEqual(asked.map((q) => q.replace(/:.*/, '')), ['prompt', 'confirm'], `asked ${JSON.stringify(asked)}`);
      await drawn('the catalog deleted');
    } finally {
      off();
    }
  });

  await h.step('after a restart of the organiser it is drawn whole', async () => {
    ({ page } = Object.assign(t, await o.restart(context, page, [])));
    await o.waitForActive(page, start, undefined, 60000);
    frame = await h.activeFrame(page, '.frameSplitterV');
    await drawn('the restart');
    await shot(page, '7-restarted');
    assert.deepEqual(missing, [], `no image of the window is missing: ${missing}`);
  });
});
