// The start page of web parts in the installed organiser, in Chromium: it opens on a new data
// file with the default layout, the layout dialog changes it by keys, the web-part dialog lists
// what is installed and adds one, a person drags it by its caption to the other column and gives
// it a title in the properties dialog, and after a restart the page has its layout, the web part
// in its column and its title.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;
const shots = path.join(process.env.VLT_BUILD_DIR, 'screenshots');
const STATISTIC = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D504}';

const { startPage } = o;
const regions = (frame) => frame.$$eval('#zone .frameRegion', (rs) => rs.length);

h.run({ start: o.startOrganizer, shot: path.join(shots, 'startpage-failed.png') }, async (t) => {
  let { context, page } = t;

  await h.step('the organiser opens on its new data file', async () => {
    await o.waitForActive(page, 'vlt://{general}/start.htm', undefined, 60000);
    await o.dismissReminder(page).catch(() => {});
  });

  await h.step('the start page opens with the default layout of four regions', async () => {
    const frame = await startPage(page);
    assert.equal(await regions(frame), 4);
    await o.waitForTitle(page, 'My page');
  });

  await h.step('the start page fills its window and is no wider, at 1280x800 and at 900x700', async () => {
    for (const [width, height] of [[1280, 800], [900, 700]]) {
      await page.setViewportSize({ width, height });
      const frame = await o.activeFrame(page, '#zone .frameRegion');
      // Its regions follow the window: the last ends inside the page, nothing scrolls sideways,
      // and the lowest reaches down to the page's margin at either height.
      await frame.waitForFunction(() => {
        const boxes = [...document.querySelectorAll('#zone .frameRegion')].map((r) => r.getBoundingClientRect());
        const right = Math.max(...boxes.map((b) => b.right)), bottom = Math.max(...boxes.map((b) => b.bottom));
        const root = document.scrollingElement;
        return right <= root.clientWidth && root.scrollWidth <= root.clientWidth &&
          bottom <= root.clientHeight && bottom >= root.clientHeight - 40 && root.scrollHeight <= root.clientHeight;
      }, null, { timeout: 20000 }).catch(async (e) => {
        await page.screenshot({ path: path.join(shots, `startpage-${width}.png`) });
        const sizes = await frame.evaluate(() => JSON.stringify([innerHeight, document.scrollingElement.clientHeight, document.scrollingElement.scrollHeight,
          ...['#zoneHolder', '#zone', 'body'].map((q) => { const b = document.querySelector(q).getBoundingClientRect(); return [q, b.top, b.bottom]; }),
          ...[...document.querySelectorAll('#zone .frameRegion')].map((r) => [r.className, r.getBoundingClientRect().top, r.getBoundingClientRect().bottom])]));
        throw new Error(`at ${width}x${height} the start page does not fit its window: ${sizes} ${e.message}`);
      });
      assert.ok(await page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth), `the organiser scrolls sideways at ${width}`);
    }
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  // The default layout gives each side a quarter of the page and the centre, which holds what a
  // person adds, the half; the top row spans the centre.
  await h.step('at 1280x800 and at 900x700 each side region has a quarter of the page, the centre the half', async () => {
    for (const size of [{ width: 1280, height: 800 }, { width: 900, height: 700 }]) {
      await h.resize(page, size);
      const frame = await o.activeFrame(page, '#zone .frameRegion');
      const boxes = () => frame.evaluate(() => Object.fromEntries(['Top', 'Left', 'Center', 'Right'].map((d) => {
        const b = document.querySelector(`#zone .frameRegion${d}`).getBoundingClientRect();
        return [d, { left: Math.round(b.left), right: Math.round(b.right), width: Math.round(b.width) }];
      })));
      let g, fits;
      for (const until = Date.now() + 20000; ;) {
        g = await boxes();
        const whole = g.Right.right - g.Left.left;
        const near = (w, share) => Math.abs(w - whole * share) <= 2;
        const meets = (a, b) => Math.abs(a - b) <= 1;
        fits = near(g.Left.width, 0.25) && near(g.Right.width, 0.25) && near(g.Center.width, 0.5) &&
          meets(g.Center.left, g.Left.right) && meets(g.Right.left, g.Center.right) &&
          meets(g.Top.left, g.Center.left) && meets(g.Top.width, g.Center.width);
        if (fits || Date.now() > until) break;
        await page.waitForTimeout(200);
      }
      assert.ok(fits, `at ${size.width}x${size.height}: ${JSON.stringify(g)}`);
      assert.ok(g.Center.width > g.Left.width && g.Center.width > g.Right.width, JSON.stringify(g));
      assert.ok(await page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth), `the organiser scrolls sideways at ${size.width}`);
    }
    await h.resize(page, { width: 1200, height: 800 });
  });

  await h.step('the layout dialog, with keys alone, gives the page two columns', async () => {
    const frame = await o.activeFrame(page, '#layout');
    await o.tabTo(page, frame, 'layout', 40);
    await page.keyboard.press('Enter');
    await o.waitForActive(page, 'vlt://{page}/selectlayout.htm');
    const dialog = await o.activeFrame(page, '#layout-2').catch(async (e) => {
      await page.screenshot({ path: path.join(shots, 'selectlayout-failed.png') }).catch(() => {});
      const texts = [];
      for (const f of page.frames()) texts.push(`${f.url()}: ${(await f.evaluate(() => document.body ? document.body.innerText : '').catch(() => '?')).slice(0, 200)}`);
      throw new Error(`${e.message}: ${texts.join(' | ')}`);
    });
    await dialog.waitForFunction(() => document.activeElement && document.activeElement.id === 'layout-3-2', null, { timeout: 20000 });
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await o.waitForActive(page, 'vlt://{page}/default.htm');
    const again = await o.activeFrame(page, '#zone .frameRegion');
    await again.waitForFunction(() => document.querySelectorAll('#zone .frameRegion').length === 2, null, { timeout: 20000 });
    await h.shows(again, 'Saved.');
  });

  // The dialog's page and its window both hear Escape and Enter: one answer, one close. The
  // page stays with the tabs it had, and no web part comes twice.
  const parts = (frame) => frame.$$eval('#zone .webpartContainer', (ps) => ps.length);
  const tabUrls = async () => (await o.tabs(page)).map((t) => t.url).sort().join(' ');
  await h.step('the web-part dialog lists the installed web parts by group, and Escape closes it, only it', async () => {
    const frame = await o.activeFrame(page, '#add');
    const [tabsBefore, partsBefore] = [await tabUrls(), await parts(frame)];
    await o.tabTo(page, frame, 'add', 40);
    await page.keyboard.press('Enter');
    await o.waitForActive(page, 'vlt://{page}/selectwebpart.htm');
    const dialog = await o.activeFrame(page, '#cancel');
    await h.shows(dialog, 'Note');
    await h.shows(dialog, 'Unread articles');
    // Its heading is the theme's window heading, its groups' headings the theme's smaller
    // section headings.
    const sizes = await dialog.evaluate(() => {
      const theme = (tag) => {
        for (const sheet of document.styleSheets) for (const rule of sheet.cssRules) if (rule.selectorText === tag) return rule.style.fontSize;
        return null;
      };
      const shown = (q) => getComputedStyle(document.querySelector(q)).fontSize;
      return { h1: shown('h1'), h2: shown('#parts h2'), themeH1: theme('h1'), themeH2: theme('h2') };
    });
    assert.ok(sizes.themeH1 && sizes.themeH2, JSON.stringify(sizes));
    assert.equal(sizes.h1, sizes.themeH1, JSON.stringify(sizes));
    assert.equal(sizes.h2, sizes.themeH2, JSON.stringify(sizes));
    assert.ok(parseFloat(sizes.h1) > parseFloat(sizes.h2), `the window's heading is no larger than its sections': ${JSON.stringify(sizes)}`);
    await page.keyboard.press('Escape');
    await o.waitForActive(page, 'vlt://{page}/default.htm');
    const after = await o.activeFrame(page, '#add');
    await page.waitForTimeout(500);  // a second close or answer would have come by now
    assert.equal(await tabUrls(), tabsBefore, 'the tabs after Escape');
    assert.equal(await parts(after), partsBefore, 'web parts after Escape');
  });

  await h.step('a web part chosen in the dialog by keys lands in the centre column, once', async () => {
    const frame = await o.activeFrame(page, '#add');
    const [tabsBefore, partsBefore] = [await tabUrls(), await parts(frame)];
    await o.tabTo(page, frame, 'add', 40);
    await page.keyboard.press('Enter');
    await o.waitForActive(page, 'vlt://{page}/selectwebpart.htm');
    const dialog = await o.activeFrame(page, `button[catalogId="${STATISTIC}"]`);
    await dialog.focus(`button[catalogId="${STATISTIC}"]`);
    await page.keyboard.press('Enter');
    await o.waitForActive(page, 'vlt://{page}/default.htm');
    const view = await o.activeFrame(page, '#zone .frameRegionCenter .webpartContainer');
    await h.shows(view, 'Items');
    // The tab keeps the page's title once the dialog is gone.
    await o.waitForTitle(page, 'My page');
    await page.waitForTimeout(500);
    assert.equal(await tabUrls(), tabsBefore, 'the tabs after Enter');
    assert.equal(await parts(view), partsBefore + 1, 'web parts after Enter');
  });

  await h.step('dragged by its caption\'s title, the web part moves to the left column; no text is selected, no bar stays', async () => {
    const view = await o.activeFrame(page, '#zone .webpartCaption');
    await o.drag(page, view.locator('.frameRegionCenter .webpartTitle').first(), view.locator('.frameRegionLeft'));
    await view.waitForSelector('.frameRegionLeft .webpartContainer', { timeout: 20000 });
    assert.equal(await view.$$eval('.frameRegionCenter .webpartContainer', (c) => c.length), 0);
    // Moved, not made again: it shows what it showed.
    await h.shows(view, 'Items');
    const bars = () => view.$$eval('.webpartDragIndicator', (b) => b.filter((e) => e.offsetWidth > 0 && e.offsetHeight > 0).length);
    await view.waitForFunction(() => ![...document.querySelectorAll('.webpartDragIndicator')].some((e) => e.offsetWidth > 0), null,
      { timeout: 20000 }).catch(() => {});
    assert.equal(await bars(), 0, 'the drop bar is gone after the drop');
    assert.equal(await view.evaluate(() => String(getSelection())), '', 'the drag selected text');
    // Dragged again over the centre and let go after Escape: it stays, and no bar is left.
    const from = await view.locator('.frameRegionLeft .webpartTitle').first().boundingBox();
    const to = await view.locator('.frameRegionCenter').boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2 + 10, from.y + from.height / 2 + 5, { steps: 3 });
    await page.mouse.move(to.x + to.width / 2, to.y + 40, { steps: 8 });
    await view.waitForFunction(() => [...document.querySelectorAll('.webpartDragIndicator')].some((e) => e.offsetWidth > 0), null,
      { timeout: 20000 });
    await page.keyboard.press('Escape');
    await page.mouse.up();
    await view.waitForFunction(() => ![...document.querySelectorAll('.webpartDragIndicator')].some((e) => e.offsetWidth > 0), null,
      { timeout: 20000 }).catch(() => {});
    assert.equal(await bars(), 0, 'the drop bar is gone after a cancelled drag');
    assert.equal(await view.$$eval('.frameRegionLeft .webpartContainer', (c) => c.length), 1);
    assert.equal(await view.evaluate(() => String(getSelection())), '', 'the drag selected text');
  });

  await h.step('in the left column the data statistic stays inside it at 1280x800 and at 900x700', async () => {
    const out = await o.partsInsideRegions(page, shots);
    assert.deepEqual(out, [], JSON.stringify(out));
  });

  await h.step('its title typed in the properties dialog shows in its caption', async () => {
    const view = await o.activeFrame(page, '#zone .webpartToolbar');
    await view.click('.frameRegionLeft .webpartToolbar >> text=Properties');
    await o.waitForActive(page, 'vlt://{page}/properties.htm');
    const list = await o.activeFrame(page, '#edit-title');
    // The first property the person may change has the focus: the title.
    await list.waitForFunction(() => document.activeElement && document.activeElement.id === 'edit-title', null, { timeout: 20000 });
    await page.keyboard.press('Enter');
    await o.waitForActive(page, 'vlt://{page}/property.htm');
    const edit = await o.activeFrame(page, '#text');
    // The value has the focus, its text chosen: what the person types replaces it.
    await edit.waitForFunction(() => document.activeElement && document.activeElement.id === 'text', null, { timeout: 20000 });
    await page.keyboard.type('My numbers');
    await page.keyboard.press('Enter');
    await o.waitForActive(page, 'vlt://{page}/properties.htm');
    const again = await o.activeFrame(page, '#value-title');
    await h.shows(again, 'My numbers');
    await page.keyboard.press('Escape');
    await o.waitForActive(page, 'vlt://{page}/default.htm');
    const back = await o.activeFrame(page, '#zone .webpartTitle');
    await back.waitForFunction(() => (document.querySelector('.frameRegionLeft .webpartTitle') || {}).textContent === 'My numbers', null,
      { timeout: 20000 });
    await page.screenshot({ path: path.join(shots, 'startpage-edited.png') });
  });

  await h.step('the page background opens the layout\'s own properties, and Escape closes them', async () => {
    const frame = await o.activeFrame(page, '#background');
    await o.tabTo(page, frame, 'background', 40);
    await page.keyboard.press('Enter');
    await o.waitForActive(page, 'vlt://{page}/properties.htm');
    const list = await o.activeFrame(page, '#edit-backgroundColor');
    await h.shows(list, 'Background colour');
    await page.keyboard.press('Escape');
    await o.waitForActive(page, 'vlt://{page}/default.htm');
  });

  await h.step('a right click on the page opens its menu of page commands', async () => {
    const view = await o.activeFrame(page, '#zone .frameRegionCenter');
    const box = await view.locator('.frameRegionCenter').boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
    await h.shows(view, 'Layout properties');
    await h.shows(view, 'Paste');
    await page.keyboard.press('Escape');
  });

  await h.step('after a restart the start page keeps its two columns, the moved web part and its title', async () => {
    ({ page } = Object.assign(t, await o.restart(context, page, ['/VeltraneAgent'])));
    const frame = await startPage(page);
    await frame.waitForFunction(() => document.querySelectorAll('#zone .frameRegion').length === 2, null, { timeout: 20000 });
    await frame.waitForFunction(() => (document.querySelector('.frameRegionLeft .webpartTitle') || {}).textContent === 'My numbers', null,
      { timeout: 30000 });
    assert.equal(await frame.$$eval('.frameRegionCenter .webpartContainer', (c) => c.length), 0);
    await h.shows(frame, 'Items');
    await page.screenshot({ path: path.join(shots, 'startpage.png') });
  });
});
