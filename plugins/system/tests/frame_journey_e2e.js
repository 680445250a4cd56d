// The organiser's window as a person moves about it, in Debian's Chromium at 900x700, from a fresh
// home to a restart: after each other window tab was shown (a bookmark's add page, the catalog
// chooser of "Move to", a feed's page) the organiser is drawn again whole, in the theme's look; a
// list's item opened (the details pane raised beside it) leaves the content pane its tabs in
// sight; no image of the window is missing.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

h.feedEnvironment();
const shots = path.join(h.build, 'screenshots');
fs.mkdirSync(shots, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(shots, `frame-${name}.png`) });
const start = 'vlt://{general}/start.htm';
const size = { width: 900, height: 700 };
const feed = h.feedServer('Harbour News', ['Tides', 'Boats']);

(async () => {
  let context, main, page;
  const missing = [];
  try {
    const feedUrl = await feed.listen();
    h.installAll();
    // "My page" is the page plug-in's: here it is missing, as on an install without it.
    const config = path.join(h.home, 'install', 'system', 'config.xml');
    fs.writeFileSync(config, fs.readFileSync(config, 'utf8').replace(/<plugin\b(?:(?!<\/plugin>)[\s\S])*?<info name="page"[\s\S]*?<\/plugin>/, ''));
    main = o.startOrganizer();
    context = await h.launchBrowser(size);
    context.on('response', (r) => { if (r.status() === 404) missing.push(r.url()); });
    page = await context.newPage();
    await page.goto(await main.address);

    let frame;
    const toStart = async () => {
      await page.click(`#tabs .tab[title^="${start}"]`);
      await h.waitForActive(page, start);
    };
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
        const strip = [...doc.querySelectorAll('.tabstripTabActive')].map((e) => e.getBoundingClientRect())
          .find((r) => r.width > 0 && r.height > 0);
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

    await h.step('an empty list\'s pager says it is on no page', async () => {
      await o.catalogTree(frame).text('My Catalogs').first().click();
      const list = await h.frameShowing(page, '#items');
      await list.waitForFunction(() => /\d+\/\d+\(\d+\)/.test(document.body.innerText), null, { timeout: 20000 });
      assert.match(await list.innerText('body'), /0\/0\(0\)/);
      assert.equal(await frame.title(), 'My Catalogs');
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
      await shot(page, '2-chooser');
      // Closed by Escape, pressed again where the first one came before the chooser took the keys.
      for (let i = 0; i < 3; ++i) {
        await page.keyboard.press('Escape');
        if (await h.waitForActive(page, start, 3000).then(() => true, () => false)) break;
      }
      await h.waitForActive(page, start);
      await drawn('the chooser');
    });

    await h.step('after a feed\'s page was shown, the organiser is drawn again', async () => {
      await h.subscribe(page, feedUrl);
      await toStart();
      await drawn('the feed page');
      await shot(page, '3-back');
    });

    await h.step('an item opened from its list leaves the content pane its tabs in sight', async () => {
      await tree().text('My Catalogs').first().click();
      const list = await h.frameShowing(page, '#items');
      // Its editor opens, in a tab of the window or of the organiser, as wide as a page needs. A
      // click that lands while the list draws its rows again is lost (the person clicks again).
      const editing = async () => {
        for (const f of page.frames()) {
          const w = await f.evaluate(() => {
            const i = document.querySelector('input[name="ItemTitle"]');
            return i && i.value === 'Harbour chart' && innerWidth > 150 ? innerWidth : 0;
          }).catch(() => 0);
          if (w) return w;
        }
        return 0;
      };
      let width = 0;
      for (let click = 0; click < 3 && !width; ++click) {
        await list.getByText('Harbour chart', { exact: true }).first().click();
        for (const until = Date.now() + 10000; !width && Date.now() < until;) width = await editing() || (await page.waitForTimeout(200), 0);
      }
      assert.ok(width >= 400, `the item's page is ${width} px wide`);
      await shot(page, '4-item');
      if (!(await o.tabs(page)).find((t) => t.active).url.startsWith(start)) await page.keyboard.press('Control+W');
      await toStart();
      await drawn('the item opened');

    });

    await h.step('after a restart of the organiser it is drawn whole', async () => {
      ({ page, main } = await o.restart(context, page, []));
      await o.waitForActive(page, start, undefined, 60000);
      frame = await h.activeFrame(page, '.frameSplitterV');
      await drawn('the restart');
      await shot(page, '7-restarted');
      assert.deepEqual(missing, [], `no image of the window is missing: ${missing}`);
    });
  } catch (e) {
    await h.step('the run', () => { throw e; });
  } finally {
    if (process.exitCode && page) await shot(page, 'failed').catch(() => {});
    if (process.exitCode && main) console.log(`the main program's errors:\n${main.errText().slice(-3000)}`);
    feed.close();
    await h.finish(context);
  }
})();
