// The organiser in a real browser: the built system installed into a test home and started as
// "VeltraneStart /organize" starts it; the start page shows its sidebar with the catalog band and a
// tab, a catalog opens its list in a tab, the start menu switches to the feed band, and the
// sidebar's width dragged with its splitter is there again after the main program was started anew.
'use strict';
const assert = require('assert');
const h = require('harness');
const o = require('organizer.js');
const { dismissReminder } = o;

// The main program's processes of this home (the launcher's child), ended as a person closing it.
function stopMain() {
  const fs = require('fs');
  for (const pid of h.leftOver()) {
    let cmd = '';
    try { cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'); } catch (_) { continue; }
    if (cmd.split('\0')[0].endsWith('/Veltrane')) process.kill(pid, 'SIGTERM');
  }
}

// The organiser's frame in the main window's page, once it shows the sidebar or the page's regions.
async function shown(page, main) {
  const frame = await h.frameOf(page, 1);
  await frame.waitForSelector('.pageFrameSidebar a[_type="text"], .frameRegion a[_type="text"]', { timeout: 20000 }).catch(async (e) => {
    throw new Error(`${e.message}\n${(await frame.content()).slice(0, 3000)}\n${main.errText()}`);
  });
  return frame;
}
// The organiser started again ("VeltraneStart /organize"), its window shown in a new page.
async function organizer(context) {
  const main = o.startOrganizer();
  const page = await context.newPage();
  await page.goto(await main.address);
  return { main, page, frame: await shown(page, main) };
}

// The outer frame's sidebar column: the region that holds the splitter.
const sidebarWidth = (frame) => frame.evaluate(() => document.querySelector('.frameSplitterV').parentElement.offsetWidth);

h.run({ start: o.startOrganizer, viewport: { width: 1100, height: 700 } }, async (t) => {
  let { context, page } = t;
  let frame = await shown(page, t.main);

  const node = (t) => frame.locator('a[_type="text"]', { hasText: new RegExp('^' + t + '$') });
  const tabShown = (t) => frame.waitForFunction((x) => [...document.querySelectorAll('.pageFrameTab *')].some((e) => e.textContent === x), t);
  await h.step('the start page shows the sidebar with the catalog band and a tab', async () => {
    for (const t of ['Recent', 'Most used', 'Flags', 'Filters', 'My Catalogs']) await node(t).waitFor({ timeout: 20000 });
    // Each group shows its icon: a picture served and drawn, none missing.
    const groups = ['Recent', 'Most used', 'Flags', 'Filters'];
    const icons = () => frame.evaluate((names) => names.map((n) => {
      const a = [...document.querySelectorAll('a[_type="text"]')].find((e) => e.textContent === n && e.getClientRects().length);
      const i = a && a.parentElement.querySelector('img[_type="image"]');
      return { n, src: i ? i.src : '', drawn: !!i && i.complete && i.naturalWidth > 0 && i.getClientRects().length > 0 };
    }), groups);
    let shownIcons;
    for (const until = Date.now() + 10000; (shownIcons = await icons()).some((i) => !i.drawn) && Date.now() < until;) await page.waitForTimeout(200);
    for (const i of shownIcons) {
      const status = i.src ? (await context.request.get(i.src)).status() : 'none';
      assert.deepStrictEqual({ group: i.n, drawn: i.drawn, status }, { group: i.n, drawn: true, status: 200 }, `the icon of ${i.n}: ${i.src}`);
    }
    await tabShown('Welcome');
    // The tab's page itself is shown to the person.
    const welcome = await h.frameShowing(page, 'h1:text("Welcome to Veltrane")');
    assert.ok(await welcome.isVisible('h1'));
    const box = await frame.evaluate(() => {
      const s = document.querySelector('.frameSplitterV').parentElement;
      return { left: s.getBoundingClientRect().left, width: s.offsetWidth, visible: getComputedStyle(s).visibility };
    });
    assert.deepEqual(box, { left: 0, width: 178, visible: 'visible' });
    // The band's header holds its menu and its pin on its one line: nothing of it lies under the
    // header's lower edge, where the band's content starts, and the pin is in sight beside the menu.
    const header = await frame.evaluate(() => {
      const bar = [...document.querySelectorAll('.pageFrameMenubar')].find((e) => e.getBoundingClientRect().width > 0);
      const b = bar.getBoundingClientRect();
      const out = [...bar.querySelectorAll('*')].filter((e) => {
        const r = e.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility === 'visible' &&
          (r.left < b.left - 0.5 || r.top < b.top - 0.5 || r.right > b.right + 0.5 || r.bottom > b.bottom + 0.5);
      }).map((e) => `${e.tagName}.${e.className} ${JSON.stringify(e.getBoundingClientRect())}`);
      const pin = bar.querySelector('[title="Hide the sidebar when the mouse leaves it"]');
      const menu = bar.querySelector('[title="The organiser\'s menu"]');
      const [p, m] = [pin, menu].map((e) => e && e.getBoundingClientRect());
      return { out, beside: !!(p && m && p.left >= m.right && p.top < m.bottom && m.top < p.bottom) };
    });
    assert.deepEqual(header, { out: [], beside: true });
    // The menu bears the shown band's name, as it does once the band is chosen from it.
    assert.equal((await frame.innerText('[title="The organiser\'s menu"]')).trim(), 'Catalogs');
  });

  await h.step('the tab\'s page follows the window\'s width', async () => {
    const welcome = await h.frameShowing(page, 'h1:text("Welcome to Veltrane")');
    const tab = await welcome.frameElement();
    // The tab's frame against the region it is laid out in, and the page's own width inside it.
    const fit = async () => ({
      ...(await tab.evaluate((f) => ({ region: f.parentElement.clientWidth, frame: f.offsetWidth }))),
      page: await welcome.evaluate(() => document.documentElement.clientWidth),
    });
    const fits = async (width, ms = 10000) => {
      const until = Date.now() + ms;
      let f;
      while (Date.now() < until) {
        f = await fit();
        if (width(f.region) && Math.abs(f.frame - f.region) <= 4 && Math.abs(f.page - f.frame) <= 4) return f;
        await page.waitForTimeout(100);
      }
      throw new Error(`the tab does not fill its region: ${JSON.stringify(f)}`);
    };
    // Opened before the browser said how wide it is, the tab fills the region all the same.
    const before = await fits(() => true);
    await page.setViewportSize({ width: 1400, height: 700 });
    await fits((w) => w >= before.region + 250);
    await page.setViewportSize({ width: 1100, height: 700 });
    await fits((w) => w === before.region);
  });

  await h.step('a catalog opens its list in a tab', async () => {
    await node('My Catalogs').first().click();
    await tabShown('My Catalogs');
    await h.frameShowing(page, '#items');
  });

  await h.step('the start menu switches the sidebar to the feed band and back', async () => {
    await h.goToBand(frame, 'Feeds');
    await dismissReminder(page);
    await node('Unread').first().waitFor({ timeout: 20000 });
    // Both bands have a root catalog: the catalog band's, made first, is hidden now.
    assert.equal(await node('My Catalogs').first().isVisible(), false);
    await h.goToBand(frame, 'Catalogs');
    await node('My Catalogs').first().waitFor({ state: 'visible', timeout: 20000 });
  });

  // Unpinned, the sidebar folds to its strip as the mouse leaves it, and comes out again each way
  // a person asks for it; the pin then fixes it.
  await h.step('an unpinned sidebar comes out of its strip for the mouse, the keys and the menus; the pin fixes it', async () => {
    const at = await page.locator('#frames iframe').first().boundingBox();
    // Out: the sidebar lies over the content where its tree is; folded: only its strip is left.
    const sidebar = (out) => frame.waitForFunction((o) => {
      const s = document.querySelector('.frameSplitterV').parentElement;
      const strip = document.querySelector('.pageFrameSidebar');
      const shown = s.contains(document.elementFromPoint(120, 300));
      return o ? shown : !shown && strip.offsetWidth === 22;
    }, out, { timeout: 5000 }).catch(() => { throw new Error(`the sidebar is not ${out ? 'out' : 'folded'}`); });
    const menuFocused = () => {
      const a = document.activeElement, menu = '[title="The organiser\'s menu"]';
      return !!a && (!!a.closest(menu) || !!a.querySelector(menu));
    };
    const away = () => page.mouse.move(at.x + 700, at.y + 400, { steps: 5 });
    const inAndAway = async () => {
      await page.mouse.move(at.x + 100, at.y + 300, { steps: 5 });
      await page.waitForTimeout(700);
      await sidebar(true);
      await away();
      await sidebar(false);
    };
    const pin = frame.locator('[title="Hide the sidebar when the mouse leaves it"]').first();
    await pin.click();
    // Unpinned under the mouse, it stays out until the mouse leaves it.
    await page.waitForTimeout(700);
    await sidebar(true);
    await away();
    await sidebar(false);

    // The mouse moved slowly onto the strip's caption.
    const label = await frame.locator('.pageFrameSidebar a').boundingBox();
    await page.mouse.move(label.x + label.width / 2, label.y + label.height / 2, { steps: 20 });
    await sidebar(true);
    assert.ok(await node('My Catalogs').first().isVisible());
    await away();
    await sidebar(false);

    // The keys: Tab to the strip's caption, Enter; the keys go on in the sidebar, at its menu.
    await o.tabUntil(page, frame, '.pageFrameSidebar a', null, 60, 'the strip\'s caption');
    await page.keyboard.press('Enter');
    await sidebar(true);
    await frame.waitForFunction(menuFocused, null, { timeout: 5000 });
    await inAndAway();

    // The start menu (opened by the keys, the sidebar folded): Go to > Catalogs.
    await o.tabUntil(page, frame, '.pageFrameSidebar a', null, 60, 'the strip\'s caption');
    for (let i = 0; i < 6 && !(await frame.evaluate(menuFocused)); i++) {
      await page.keyboard.press('Shift+Tab');
      await page.waitForTimeout(300);
    }
    assert.ok(await frame.evaluate(menuFocused), 'Shift+Tab never reached the start menu');
    await page.keyboard.press('Enter');
    await frame.locator('text="Go to" >> visible=true').first().waitFor({ timeout: 5000 });
    await h.fromStartMenu(frame, 'Go to', 'Catalogs');
    await sidebar(true);
    await inAndAway();

    // The main toolbar's Organize > Catalogs.
    const bar = await h.toolbarFrame(page);
    await bar.locator('td[tabindex]', { hasText: /^\s*Organize\s*$/ }).first().click();
    await bar.locator('text="Catalogs" >> visible=true').first().click();
    await sidebar(true);

    // Pinned again, the content makes room, and the mouse leaving folds nothing.
    await page.mouse.move(at.x + 100, at.y + 300, { steps: 5 });
    await pin.click();
    await away();
    await page.waitForTimeout(1000);
    await sidebar(true);
    assert.equal(await sidebarWidth(frame), 178);
  });

  await h.step('dragging the splitter sets the sidebar\'s width', async () => {
    const s = await frame.locator('.frameSplitterV').first().boundingBox();
    const mouse = page.mouse;
    const offset = (await page.locator('#frames iframe').first().boundingBox());
    // Boxes are the page's: the frame's box is where the organiser's page begins.
    await mouse.move(s.x + s.width / 2, s.y + 20);
    await mouse.down();
    await mouse.move(offset.x + 250, s.y + 20, { steps: 5 });
    await mouse.move(offset.x + 300, s.y + 20, { steps: 5 });
    await mouse.up();
    await frame.waitForFunction(() => document.querySelector('.frameSplitterV').parentElement.offsetWidth !== 178);
    const w = await sidebarWidth(frame);
    assert.ok(Math.abs(w - 300) <= 3, `sidebar ${w} wide`);
    // Nothing of the sidebar it passed over (the strip's caption, the tree) is left selected.
    assert.equal(await frame.evaluate(() => getSelection().toString()), '', 'text selected by the drag');
  });

  // Halfway down, the pointer dragged right passes over the content pane's own frame, a document of
  // its own in the browser: the drag still follows it to the release, and selects no text.
  await h.step('the splitter follows the pointer over the content pane\'s frame', async () => {
    const before = await sidebarWidth(frame);
    const s = await frame.locator('.frameSplitterV').first().boundingBox();
    const offset = await page.locator('#frames iframe').first().boundingBox();
    const x = s.x + s.width / 2, y = s.y + s.height / 2;
    const over = await frame.evaluate(([fx, fy]) => {
      const e = document.elementFromPoint(fx, fy);
      return e && e.tagName;
    }, [x + 40 - offset.x, y - offset.y]);
    assert.equal(over, 'IFRAME', 'the pointer passes over the content pane\'s frame');
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 30, y, { steps: 5 });
    await page.mouse.move(x + 60, y, { steps: 5 });
    await page.mouse.up();
    await frame.waitForFunction((b) => document.querySelector('.frameSplitterV').parentElement.offsetWidth !== b, before,
      { timeout: 10000 }).catch(() => {});
    assert.equal(await frame.evaluate(() => getSelection().toString()), '', 'text selected by the drag');
    const w = await sidebarWidth(frame);
    assert.ok(Math.abs(w - (before + 60)) <= 3, `sidebar ${w} wide, was ${before}`);
  });

  await h.step('the width is kept when the main program starts again', async () => {
    const before = await sidebarWidth(frame);
    await page.close();
    stopMain();
    await new Promise((r) => setTimeout(r, 1500));
    ({ page, frame } = Object.assign(t, await organizer(context)));
    await frame.waitForFunction((w) => document.querySelector('.frameSplitterV').parentElement.offsetWidth === w, before,
      { timeout: 10000 });
  });
});
