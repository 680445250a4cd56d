// A desktop gadget in Chromium: the launcher's set-up step installs the gadgets as a person's
// install does, a person opens one (VeltraneGadget, as the README says), its window shows the web part of the agent's data file, they change the web part's title
// in its properties, which open in the gadget's flyout beside it, open its caption menu inside the
// narrow window, dock and undock it with its window's dock button (the window taking the size),
// find it docked again after closing it docked, close the gadget and open it again, and see the
// title they gave; a gadget of a web part no plug-in declares says so; a list gadget's pager
// stands clear of the dock button.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const h = require('harness.js');
const g = require('gadget.js');

h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;
const shots = path.join(process.env.VLT_BUILD_DIR, 'screenshots');
const LIST = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D510}';
const NOTE = '{F2675FC2-F98A-4131-9BB4-391BA34D695F}';
const FEED = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D512}';
const FLAG = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D503}';
const folderName = `Veltrane.${LIST}.Gadget`;

// A gadget folder of a web part no plug-in declares, written as the installer writes one.
function installGadget(kind) {
  const template = path.join(h.home, 'install', 'plugins', 'page', 'sidebar', 'template');
  const folder = path.join(h.home, 'gadgets', `Veltrane.${kind}.Gadget`);
  fs.mkdirSync(folder, { recursive: true });
  const manifest = fs.readFileSync(path.join(template, 'gadget.xml'), 'utf8').replace('src="gadget.htm"', `src="${kind}.htm"`);
  fs.writeFileSync(path.join(folder, 'gadget.xml'), manifest);
  const page = fs.readFileSync(path.join(template, 'gadget.htm'), 'utf8').replace('{0}', 'Start Veltrane').replace('{1}', 'Open a data file');
  fs.writeFileSync(path.join(folder, `${kind}.htm`), page);
  fs.copyFileSync(path.join(template, 'flyout.htm'), path.join(folder, 'flyout.htm'));
}

// VeltraneGadget showing the gadget; resolves its windows as it prints them.
const openGadget = (name = folderName) => g.openGadget(name);

// The gadget program ended as it should: by itself, with no sanitizer report (a leak or a use
// of freed memory at its close fails the step).
async function endedCleanly(gadget) {
  const { code, signal } = await gadget.ended;
  const report = /(Leak|Address|UndefinedBehavior)Sanitizer|runtime error/.exec(gadget.err);
  assert.ok(!report, `the gadget ended with a sanitizer report:\n${report ? gadget.err.slice(Math.max(0, report.index - 200), report.index + 4000) : ''}`);
  assert.equal(signal, null, `the gadget was ended by ${signal}`);
  assert.equal(code, 0, `the gadget ended with ${code}`);
}

// Its settings file as a map.
function settings(name = folderName) {
  const out = {};
  for (const line of fs.readFileSync(path.join(h.home, 'gadget-settings', name), 'utf8').split('\n')) {
    const at = line.indexOf('=');
    if (at > 0) out[line.slice(0, at)] = line.slice(at + 1);
  }
  return out;
}

// A property of the web part set in its property dialog, opened from the properties in the
// flyout (the gadget's window `n` when it opens): typed, or chosen by its text where the dialog
// offers a list.
async function setProperty(context, gadget, props, name, value, n) {
  await props.click(`#edit-${name}`);
  const dialog = await g.showWindow(context, gadget, n);
  const edit = await g.frameWith(dialog, '#text');
  // The dialog has read the property once it gives the focus to the field of its value.
  await edit.waitForFunction(() => document.activeElement && ['text', 'list'].includes(document.activeElement.id), null, { timeout: 20000 });
  const choice = await edit.evaluate(() => document.getElementById('listLabel').style.display !== 'none');
  assert.equal(await edit.evaluate(() => document.activeElement.id), choice ? 'list' : 'text', 'the focus is on the field shown');
  if (choice) await edit.selectOption('#list', { label: value });
  else await h.fill(edit.locator('#text'), value);
  const before = await props.evaluate((id) => (document.getElementById(id) || {}).textContent, `value-${name}`);
  await edit.click('#ok');
  await props.waitForFunction(([id, was]) => (document.getElementById(id) || {}).textContent !== was, [`value-${name}`, before], { timeout: 20000 });
}

(async () => {
  let context, gadget, page;
  try {
    h.installAll();
    // No viewport of the test's: the gadget's window has the size the gadget gives it.
    context = await h.launchBrowser(null);

    await h.step('after installation the set-up step fills the gadgets folder', async () => {
      const out = execFileSync(path.join(h.home, 'install', 'bin', 'VeltraneStart'), ['/setup_afterinstall'],
        { env: h.env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
      assert.match(out, /gadgets and context-menu entries are installed/);
      const folder = path.join(h.home, 'gadgets', folderName);
      for (const file of [`${LIST}.htm`, 'flyout.htm', 'gadget.xml', 'gadget.gif', 'logo.ico'])
        assert.ok(fs.existsSync(path.join(folder, file)), `the gadget folder holds ${file}`);
    });

    await h.step('the installed gadget opens and its window shows the web part', async () => {
      gadget = openGadget();
      page = await g.showWindow(context, gadget, 1);
      const frame = await g.frameWith(page, '.webpartBody');
      await frame.waitForSelector('.webpartTitle', { timeout: 20000 });
      await page.screenshot({ path: path.join(shots, 'gadget.png') });
    });

    await h.step('its caption fits the narrow window: the title and its command menu on one line', async () => {
      const frame = await g.frameWith(page, '.webpartCaption');
      const fit = await frame.evaluate(() => {
        const box = (s) => document.querySelector(s).getBoundingClientRect();
        const caption = document.querySelector('.webpartCaption');
        const [c, t, b] = [box('.webpartCaption'), box('.webpartTitle'), box('.webpartToolbar')];
        return { overflow: caption.scrollWidth - caption.clientWidth, oneLine: b.top < t.bottom && t.top < b.bottom,
          inside: b.left >= c.left && b.right <= c.right && t.width > 0, height: c.height, window: document.documentElement.clientWidth };
      });
      assert.equal(fit.overflow, 0, `the caption overflows by ${fit.overflow}px`);
      assert.ok(fit.oneLine && fit.inside, `the title and the commands share one line inside the caption: ${JSON.stringify(fit)}`);
      // The web part fills the window, and its title has all the room its one command leaves.
      const room = await frame.evaluate(() => {
        const box = (s) => document.querySelector(s).getBoundingClientRect();
        const [c, t, b] = [box('.webpartContainer'), box('.webpartTitle'), box('.webpartToolbar')];
        return { container: [c.left, c.top, c.width, c.height], window: [innerWidth, innerHeight], title: t.width, commands: b.width, gap: b.left - t.right };
      });
      assert.deepEqual(room.container, [0, 0, ...room.window], `the web part fills the gadget: ${JSON.stringify(room)}`);
      assert.ok(room.commands <= 24 && room.gap <= 1 && room.title >= room.window[0] - 40, `the title takes the caption's room: ${JSON.stringify(room)}`);
      await page.screenshot({ path: path.join(shots, 'gadget-caption.png') });
    });

    await h.step('its caption menu opens inside the narrow window', async () => {
      const frame = await g.frameWith(page, '.webpartToolbar');
      await frame.click('.webpartToolbar .toolbarButtonNormal');
      await frame.waitForSelector('.toolbarContainer_popup >> text=Delete');
      // Placed once the browser has laid it out: every entry whole inside the window.
      const entriesInside = () => [...document.querySelectorAll('.toolbarContainer_popup td')].every((e) => {
        const r = e.getBoundingClientRect();
        return r.width > 0 && r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
      });
      await frame.waitForFunction(entriesInside, null, { timeout: 20000 }).catch(async () => {
        const r = await frame.evaluate(() => JSON.stringify([...document.querySelectorAll('.toolbarContainer_popup td')].map((e) => e.getBoundingClientRect())));
        throw new Error(`the menu's entries stand outside the window: ${r}`);
      });
      await page.screenshot({ path: path.join(shots, 'gadget-menu.png') });
      // A click beside it closes it.
      await page.mouse.click(100, (await page.evaluate(() => innerHeight)) - 30);
      await frame.waitForFunction(() => { const m = document.querySelector('.toolbarContainer_popup'); return !m || m.getBoundingClientRect().width === 0; }, null, { timeout: 20000 });
    });

    let guid, keptHeight;
    await h.step('its properties open in its flyout beside it, and a new title is kept', async () => {
      const frame = await g.frameWith(page, '.webpartCaption');
      await frame.dblclick('.webpartTitle');
      const flyout = await g.showWindow(context, gadget, 2);
      const [gw, fw] = [gadget.windows[0].rect, gadget.windows[1].rect];
      assert.ok(fw[2] <= gw[0], `the flyout ${fw} stands left of the gadget ${gw}`);
      const props = await g.frameWith(flyout, '#edit-title');
      await flyout.screenshot({ path: path.join(shots, 'gadget-flyout.png') });
      // A choice reads as the person chose it ("Yes", not "true").
      await props.waitForFunction(() => document.getElementById('value-showCaption').textContent === 'Yes', null, { timeout: 20000 })
        .catch(async () => { throw new Error(`"Show the caption" reads ${await props.textContent('#value-showCaption')}`); });
      // The flyout's window takes the height of the properties it frames: every property shows
      // and nothing scrolls, in the framed page or in the flyout's own.
      const fits = () => {
        const over = (d) => [d.documentElement, d.body].map((e) => [e.scrollWidth - e.clientWidth, e.scrollHeight - e.clientHeight]);
        const all = document.querySelectorAll('[id^=edit-]'), last = all[all.length - 1].getBoundingClientRect();
        return { over: over(document), lastInside: last.top >= 0 && last.bottom <= innerHeight, window: [innerWidth, innerHeight] };
      };
      // Read again until it fits (the window grows as the browser lays the page out).
      let shown = null;
      for (const end = Date.now() + 20000; !(shown && shown.lastInside && shown.over.flat().every((v) => v <= 0)); await flyout.waitForTimeout(200))
        if (Date.now() > end) throw new Error(`the flyout does not fit its properties: ${JSON.stringify(shown)}`);
        else shown = await props.evaluate(fits).catch(() => shown);
      const own = await flyout.evaluate(() => [document.documentElement, document.body].map((e) => [e.scrollWidth - e.clientWidth, e.scrollHeight - e.clientHeight]));
      assert.ok(own.flat().every((v) => v <= 0), `the flyout's own page scrolls: ${JSON.stringify(own)}`);
      // No taller than its properties need: it grows while they scroll, wrapped a scroll bar
      // narrower, so a few lines' room may be left below them.
      const used = await props.evaluate(() => {
        const bottoms = [...document.body.children].filter((e) => e.tagName !== 'SCRIPT')
          .map((e) => e.getBoundingClientRect().bottom + parseFloat(getComputedStyle(e).marginBottom));
        return Math.ceil(Math.max(...bottoms) + parseFloat(getComputedStyle(document.body).paddingBottom));
      });
      assert.ok(shown.window[1] <= Math.max(used, 120) + 80, `the flyout is ${shown.window[1]}px high for ${used}px of properties`);
      await flyout.screenshot({ path: path.join(shots, 'gadget-flyout-fitted.png') });
      await props.click('#edit-title');
      const dialog = await g.showWindow(context, gadget, 3);
      const edit = await g.frameWith(dialog, '#text');
      await h.fill(edit.locator('#text'), 'My links');
      await edit.click('#ok');
      // The dialog closed: its opener's page went on and shows the new value.
      await props.waitForFunction(() => (document.getElementById('value-title') || {}).textContent === 'My links', null, { timeout: 20000 });
      await frame.waitForFunction(() => (document.querySelector('.webpartTitle') || {}).textContent === 'My links', null, { timeout: 20000 });
      guid = settings().guid;
      props.flyout = flyout;
      page.props = props;
    });

    await h.step('with its caption hidden, the caption floats in at the top edge and goes again', async () => {
      const frame = await g.frameWith(page, '.webpartCaption');
      await setProperty(context, gadget, page.props, 'showCaption', 'No', 4);
      const shown = () => frame.evaluate(() => getComputedStyle(document.querySelector('.webpartCaption')).display !== 'none');
      await frame.waitForFunction(() => getComputedStyle(document.querySelector('.webpartCaption')).display === 'none', null, { timeout: 20000 });
      const c = await frame.evaluate(() => { const r = document.querySelector('.webpartContainer').getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; });
      await page.mouse.move(c[0] + c[2] / 2, c[1] + c[3] / 2);
      assert.equal(await shown(), false);
      await page.mouse.move(c[0] + c[2] / 2, c[1] + 1, { steps: 4 });
      await frame.waitForFunction(() => getComputedStyle(document.querySelector('.webpartCaption')).display !== 'none', null, { timeout: 20000 });
      assert.equal(await frame.evaluate(() => getComputedStyle(document.querySelector('.webpartCaption')).position), 'absolute');
      await page.screenshot({ path: path.join(shots, 'gadget-floating-caption.png') });
      await page.mouse.move(c[0] + c[2] / 2, c[1] + c[3] - 10, { steps: 4 });
      await frame.waitForFunction(() => getComputedStyle(document.querySelector('.webpartCaption')).display === 'none', null, { timeout: 20000 });
      await setProperty(context, gadget, page.props, 'showCaption', 'Yes', 5);
      await frame.waitForFunction(() => getComputedStyle(document.querySelector('.webpartCaption')).position === 'static', null, { timeout: 20000 });
    });

    await h.step('dragging its bottom edge resizes the web part and the gadget keeps the height', async () => {
      const frame = await g.frameWith(page, '.webpartContainer');
      const c = await frame.evaluate(() => { const r = document.querySelector('.webpartContainer').getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; });
      const before = Number(settings().undockedHeight || 200);
      const x = c[0] + c[2] / 2, y = c[1] + c[3] - 1;
      await page.mouse.move(x, y - 20);
      await page.mouse.move(x, y, { steps: 3 });
      await page.mouse.down();
      await page.mouse.move(x, y - 10);
      await page.mouse.move(x, y - 50);
      await page.mouse.up();
      const end = Date.now() + 20000;
      while (Number(settings().undockedHeight || 200) === before && Date.now() < end) await page.waitForTimeout(200);
      const after = Number(settings().undockedHeight);
      // Dragged up: smaller (by how much depends on which of the pointer's steps the drag saw).
      assert.ok(after < before && after >= 40, `the kept height ${after} follows the drag from ${before}`);
      keptHeight = after;
    });

    await h.step('its dock button docks the gadget at its docked size, and the keyboard undocks it', async () => {
      const dock = page.locator('#__vltDock');
      const size = () => page.evaluate(() => { const r = document.body.getBoundingClientRect(); return [Math.round(r.width), Math.round(r.height)]; });
      // The button, the page, the window and the web part's frame in it all take the size.
      const follows = async (label, want) => {
        await page.waitForFunction(([l, w, hgt]) => {
          const b = document.getElementById('__vltDock'), r = document.body.getBoundingClientRect();
          const f = document.querySelector('iframe').getBoundingClientRect();
          return b && b.getAttribute('aria-label') === l && Math.round(r.width) === w && Math.round(r.height) === hgt &&
            innerWidth === w && innerHeight === hgt && Math.round(f.width) === w && Math.round(f.height) === hgt;
        }, [label, ...want], { timeout: 20000 }).catch(async () => {
          const win = await page.evaluate(() => [innerWidth, innerHeight]);
          throw new Error(`the dock button reads ${await dock.getAttribute('aria-label')}, the page is ${await size()} in a window of ${win}, not ${label} at ${want}`);
        });
      };
      // Floating, the page has the size the gadget keeps (the drag above kept a width too).
      const floating = [Number(settings().undockedWidth || 197), keptHeight];
      await follows('Dock', floating);
      // The page's onDock gives it the docked size the gadget keeps (new gadgets: 130 by 121).
      await dock.click();
      await follows('Undock', [130, 121]);
      await page.screenshot({ path: path.join(shots, 'gadget-docked.png') });
      // Reached with Tab (it comes after the page's own stops), pressed with Enter.
      let tabs = 0;
      while (!(await dock.evaluate((b) => document.activeElement === b)) && tabs++ < 40) await page.keyboard.press('Tab');
      assert.ok(tabs <= 40, 'Tab reaches the dock button');
      await page.keyboard.press('Enter');
      await follows('Dock', floating);
      // Docking changes no size the gadget keeps, and the web part is still shown.
      assert.equal(Number(settings().undockedHeight), keptHeight);
      await g.frameWith(page, '.webpartTitle');
    });

    await h.step('left docked, the gadget opens again docked, and floating once undocked', async () => {
      // The dock button's label, the window's size and the page's, as one text.
      const stateOf = () => {
        const b = document.getElementById('__vltDock');
        return `${b && b.getAttribute('aria-label')} ${innerWidth}x${innerHeight} ${document.body.style.width}x${document.body.style.height}`;
      };
      const reopen = async (want) => {
        await page.close();
        await endedCleanly(gadget);
        gadget = openGadget();
        page = await g.showWindow(context, gadget, 1);
        await g.frameWith(page, '.webpartTitle');
        await page.waitForFunction(`(${stateOf})() === ${JSON.stringify(want)}`, null, { timeout: 20000 })
          .catch(async () => { throw new Error(`the gadget opened as ${await page.evaluate(stateOf)}, not ${want}`); });
      };
      await page.locator('#__vltDock').click();
      await page.waitForFunction(() => innerWidth === 130 && innerHeight === 121, null, { timeout: 20000 });
      await reopen('Undock 130x121 130pxx121px');
      const r = gadget.windows[0].rect;
      assert.deepEqual([r[2] - r[0], r[3] - r[1]], [130, 121], 'its window is given the docked size');
      await page.screenshot({ path: path.join(shots, 'gadget-reopened-docked.png') });
      await page.locator('#__vltDock').click();
      const floating = [Number(settings().undockedWidth || 197), keptHeight];
      await page.waitForFunction(([w, hgt]) => innerWidth === w && innerHeight === hgt, floating, { timeout: 20000 });
      await reopen(`Dock ${floating[0]}x${floating[1]} ${floating[0]}pxx${floating[1]}px`);
    });

    await h.step('a gadget of a web part no plug-in declares says so in its window', async () => {
      await page.close();
      await endedCleanly(gadget);
      const gone = '{0A0B0C0D-0000-4000-8000-00000000DEAD}';
      installGadget(gone);
      gadget = openGadget(`Veltrane.${gone}.Gadget`);
      page = await g.showWindow(context, gadget, 1);
      const frame = await g.frameWith(page, '#gadgetError');
      assert.match(await frame.textContent('#gadgetError'), /could not be shown/);
      assert.equal(await frame.$('.webpartContainer'), null);
    });

    await h.step('closed and opened again, the gadget shows the title given', async () => {
      await page.close();
      await endedCleanly(gadget);
      gadget = openGadget();
      page = await g.showWindow(context, gadget, 1);
      const frame = await g.frameWith(page, '.webpartTitle');
      await frame.waitForFunction(() => (document.querySelector('.webpartTitle') || {}).textContent === 'My links', null, { timeout: 20000 });
      // The same placement: the gadget kept its identity in its settings, and its height.
      assert.equal(settings().guid, guid);
      assert.equal(gadget.windows[0].rect[3] - gadget.windows[0].rect[1], keptHeight);
      await page.screenshot({ path: path.join(shots, 'gadget-reopened.png') });
    });

    await h.step('deleting the web part from its caption menu closes the gadget, and its placement goes', async () => {
      const frame = await g.frameWith(page, '.webpartToolbar');
      page.once('dialog', (d) => d.accept());
      await frame.click('.webpartToolbar .toolbarButtonNormal');
      await frame.click('.toolbarContainer_popup >> text=Delete');
      await endedCleanly(gadget);
      // Opened again, the gadget shows a web part of its kind afresh.
      gadget = openGadget();
      page = await g.showWindow(context, gadget, 1);
      const again = await g.frameWith(page, '.webpartTitle');
      await again.waitForFunction(() => (document.querySelector('.webpartTitle') || {}).textContent === 'Links', null, { timeout: 20000 });
      await page.close();
      await endedCleanly(gadget);
    });

    await h.step('text typed into a note gadget reaches its values while open and is there when it opens again', async () => {
      const note = `Veltrane.${NOTE}.Gadget`;
      // The note's editing area: the frame whose document a person types in.
      const editing = async (p) => {
        for (const end = Date.now() + 40000; Date.now() < end; await p.waitForTimeout(200))
          for (const f of p.frames())
            if (await f.evaluate(() => document.designMode === 'on' || (!!document.body && document.body.isContentEditable)).catch(() => false)) return f;
        throw new Error('the note gadget shows no editing area');
      };
      const reads = async (area, text) => area.waitForFunction((t) => document.body.innerText.trim() === t, text, { timeout: 20000 })
        .catch(async () => { throw new Error(`the note reads "${await area.evaluate(() => document.body.innerText)}", not "${text}"`); });
      const open = async () => {
        gadget = openGadget(note);
        page = await g.showWindow(context, gadget, 1);
        return editing(page);
      };
      let area = await open();
      await area.click('body');
      await page.keyboard.type('Buy milk');
      await reads(area, 'Buy milk');
      // Closed at once, before the editor looked for changes again: it tells the change as it goes.
      await page.close();
      await endedCleanly(gadget);
      area = await open();
      await reads(area, 'Buy milk');
      await area.click('body');
      await page.keyboard.press('End');
      await page.keyboard.type(' and eggs');
      await reads(area, 'Buy milk and eggs');
      // While the gadget is open the text reaches its values, in the agent, once the editor has
      // looked (the person left it, or it looked again): its properties, opened anew, read it.
      const caption = await g.frameWith(page, '.webpartCaption');
      let read = '';
      for (let n = 2, end = Date.now() + 30000; ; n++) {
        // A flyout closed in the browser goes once the gadget has looked: until then it stays.
        let flyout = null;
        while (!flyout) {
          if (Date.now() > end) throw new Error(`the note's properties read "${read}"`);
          await caption.dblclick('.webpartTitle');
          flyout = await g.showWindow(context, gadget, n, 2000).catch(() => null);
        }
        read = await (await g.frameWith(flyout, '#value-content')).textContent('#value-content');
        await flyout.close();
        if (read === 'Buy milk and eggs') break;
      }
      await page.screenshot({ path: path.join(shots, 'gadget-note.png') });
      await page.close();
      await endedCleanly(gadget);
      area = await open();
      await reads(area, 'Buy milk and eggs');
      await page.close();
      await endedCleanly(gadget);
    });

    await h.step('a feed gadget with no feed chosen yet offers to choose one, its empty list raising no error', async () => {
      gadget = openGadget(`Veltrane.${FEED}.Gadget`);
      page = await g.showWindow(context, gadget, 1);
      const frame = await g.frameWith(page, '.webpartWarning');
      await frame.waitForFunction(() => /Choose the feed/.test(document.querySelector('.webpartWarning').innerText), null, { timeout: 20000 });
      // The list behind the choice asked for its rows: a page error would have come with them.
      await frame.waitForFunction(() => /0\/0\(0\)/.test(document.querySelector('.webpartBody').textContent), null, { timeout: 20000 });
      await page.close();
      await endedCleanly(gadget);
    });

    await h.step('a list gadget\'s pager stands beside its window\'s dock button, floating and docked, and inside the window', async () => {
      gadget = openGadget(`Veltrane.${FLAG}.Gadget`);
      page = await g.showWindow(context, gadget, 1);
      const frame = await g.frameWith(page, '.listViewPager');
      // The pager's shown parts (its counter and buttons) and the button, in the window.
      const parts = async () => {
        const dock = await page.locator('#__vltDock').boundingBox();
        const at = await (await frame.frameElement()).boundingBox();
        const pager = await frame.evaluate(() => [...document.querySelectorAll('.listViewPager [id$=":info"], .listViewPager td')]
          .filter((e) => e.getClientRects().length && getComputedStyle(e).visibility !== 'hidden')
          .map((e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom].map(Math.round); }));
        const width = await page.evaluate(() => innerWidth);
        return { dock: dock && [dock.x, dock.y, dock.x + dock.width, dock.y + dock.height].map(Math.round),
          pager: pager.map(([l, t, r, b]) => [l + at.x, t + at.y, r + at.x, b + at.y]), width };
      };
      const apart = ({ dock, pager, width }) => !!dock && pager.length > 0 &&
        pager.every(([l, t, r, b]) => (r <= dock[0] || l >= dock[2] || b <= dock[1] || t >= dock[3]) && l >= 0 && r <= width);
      const check = async (how) => {
        let seen;
        for (const end = Date.now() + 20000; !(seen && apart(seen)); await page.waitForTimeout(200))
          if (Date.now() > end) throw new Error(`${how}, the pager and the dock button: ${JSON.stringify(seen)}`);
          else seen = await parts();
      };
      await check('floating');
      await page.locator('#__vltDock').click();
      await page.waitForFunction(() => innerWidth === 130 && innerHeight === 121, null, { timeout: 20000 });
      await check('docked');
      await page.screenshot({ path: path.join(shots, 'gadget-pager-docked.png') });
      await page.close();
      await endedCleanly(gadget);
    });

    await h.step('ended by SIGTERM while it first reaches the agent, the gadget closes cleanly', async () => {
      gadget = openGadget();
      await new Promise((resolve) => gadget.once('window', resolve));
      gadget.kill('SIGTERM');
      await endedCleanly(gadget);
    });

    await h.step('opened without a data file, the gadget offers to open one and shows no web part', async () => {
      // The agent ends after its last client; the next one starts without the data file.
      const agents = () => h.leftOver().filter((pid) => {
        try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('VeltraneAgent'); } catch (_) { return false; }
      });
      for (const end = Date.now() + 60000; agents().length; await new Promise((r) => setTimeout(r, 200)))
        if (Date.now() > end) throw new Error('the agent did not end after its last client');
      const files = path.join(h.env.XDG_DOCUMENTS_DIR, 'Veltrane');
      assert.ok(fs.existsSync(path.join(files, 'default.vlt')), 'the data file is where the agent made it');
      fs.renameSync(files, `${files}.kept`);
      fs.writeFileSync(files, 'no folder for a new data file');
      gadget = openGadget();
      page = await g.showWindow(context, gadget, 1);
      const top = await g.frameWith(page, '#openDataFile');
      await top.waitForFunction(() => document.getElementById('openDataFile').style.display !== 'none', null, { timeout: 30000 });
      assert.equal(await top.evaluate(() => document.getElementById('container').style.display), 'none');
      await page.screenshot({ path: path.join(shots, 'gadget-no-data-file.png') });
      await page.close();
      await endedCleanly(gadget);
    });

  } catch (e) {
    await h.step('the run', () => { throw e; });
  } finally {
    if (process.exitCode && gadget) console.log(`the gadget's errors:\n${gadget.err.slice(-3000)}`);
    if (process.exitCode && page) await page.screenshot({ path: path.join(shots, 'gadget-failed.png') }).catch(() => {});
    await h.finish(context);
  }
})();
