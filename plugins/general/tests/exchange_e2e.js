// Exchange and restart as a person makes them, with the keyboard alone, in Debian's Chromium: the
// whole system installed into a fresh home, the main program as a real process. A data file made
// at the login page gets a bookmark and a stored file; the top catalog is exported into a .vltx
// file from the export page, a second data file is made, and the document that the desktop hands
// to the launcher is imported there; the second file's top catalog, read through the agent, holds
// both. Then the main program is closed and started again: the same data file is open, with the
// sidebar as wide as it was and its tabs back, the same one active; and after the whole session
// ended, the same file opens after its password, and then its tabs come back.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const h = require('harness.js');

// No keyring for this run: the test's passwords reach no keyring of the machine's.
h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;

const login = 'vlt://{system}/login.htm';
const start = 'vlt://{general}/start.htm';
const top = '{00000000-0000-0000-0000-000000000000}';
const exportPage = `vlt://{general}/export.htm?type=catalog&source=${encodeURIComponent(top)}`;
const shots = path.join(h.build, 'screenshots');
// The page's notice is drawn in the theme's box of that kind ("error", "info"), under its title.
const inBox = async (frame, kind) => {
  const look = await frame.evaluate(() => {
    const m = document.getElementById('message'), t = document.getElementById('title');
    return { className: m.className, border: parseFloat(getComputedStyle(m).borderTopWidth),
      under: m.getBoundingClientRect().top >= t.getBoundingClientRect().bottom };
  });
  assert.ok(look.className === `message ${kind}` && look.border > 0 && look.under, `the notice: ${JSON.stringify(look)}`);
};

const { createDataFile, tabs, waitForActive, run, handOver, frameWith, activeFrame, says, restart, closed, dialogs } = require('organizer.js');
// The tabs a restart brings back (a login page never comes back), as a sorted list, and the active one.
async function keptTabs(page) {
  const all = (await tabs(page)).filter((t) => /^(vlt|https?):/i.test(t.url) && !/\/login\.htm([?#]|$)/i.test(t.url.split('?')[0] + '?'));
  // Every plain start page is the one start page (the organiser starts on it in its own mode).
  const name = (u) => (u.startsWith(start) && !u.includes('url=') ? start : u);
  return { urls: all.map((t) => name(t.url)).sort(), active: name((all.find((t) => t.active) || { url: '' }).url) };
}
// Waits until the window's tabs are those kept before the restart.
async function sameTabs(page, want, ms = 30000) {
  const until = Date.now() + ms;
  let got;
  while (Date.now() < until) {
    got = await keptTabs(page);
    if (JSON.stringify(got) === JSON.stringify(want)) return;
    await page.waitForTimeout(200);
  }
  assert.deepEqual(got, want, 'the tabs as they were');
}
const sidebarWidth = (frame) => frame.evaluate(() => document.querySelector('.frameSplitterV').parentElement.offsetWidth);
// After a restart: the tabs as they were, and the organiser's tab, shown again, with the sidebar
// `width` wide.
async function organiserAsLeft(page, tabsBefore, width) {
  await sameTabs(page, tabsBefore);
  await page.locator(`#tabs .tab[title^="${start}"]:not([title*="url="])`).first().click();
  await waitForActive(page, start, undefined, 30000);
  const again = await activeFrame(page, '.frameSplitterV');
  await again.waitForFunction((w) => document.querySelector('.frameSplitterV').parentElement.offsetWidth === w, width,
    { timeout: 10000 }).catch(async (e) => { throw new Error(`the sidebar is ${await sidebarWidth(again)} wide, not ${width}: ${e.message}`); });
}

const focusOn = (frame, id) => frame.waitForFunction((i) => document.activeElement && document.activeElement.id === i, id, { timeout: 20000 })
  .catch(async (e) => { throw new Error(`the focus is on "${await frame.evaluate(() => document.activeElement && document.activeElement.id)}", not ${id}: ${e.message}`); });
// A finished import: Import is done with (a second click imports nothing again), Close has the focus.
async function imported(frame) {
  await says(frame, 'state', 'Imported.', 30000);
  assert.ok(await frame.isDisabled('#start'), 'Import stays enabled after the import');
  await focusOn(frame, 'close');
}

const disk = path.join(h.home, 'disk');
const report = path.join(disk, 'Trip plan.txt');
const docs = path.join(h.home, 'Documents', 'Veltrane');
const first = path.join(docs, 'Home.vlt');
const second = path.join(docs, 'Office.vlt');
const exported = path.join(docs, 'Trip.vltx');
h.run({ setUp: () => {
  fs.mkdirSync(shots, { recursive: true });
  fs.mkdirSync(disk, { recursive: true });
  fs.writeFileSync(report, 'day one: the coast');
}, show: login, viewport: { width: 1100, height: 700 } }, async (t) => {
  let { context, page } = t;

  await h.step('first start: a data file made at the login page with the keyboard', async () => {
    await createDataFile(page, 'Home', 'pw1');
    assert.ok(fs.statSync(first).size > 0, 'the data file exists');
    const frame = await frameWith(page, '.frameSplitterV');
    // The sidebar's catalog tree.
    await frame.locator('a[_type="text"]', { hasText: /^My Catalogs$/ }).first().waitFor({ timeout: 20000 });
    await page.waitForTimeout(1000);  // the frame's own page drawn too
    await page.screenshot({ path: path.join(shots, 'journey1-start.png') });
  });

  await h.step('a bookmark and a stored file are added with the keyboard', async () => {
    await handOver('vlt://{bookmark}/add.htm');
    await waitForActive(page, 'vlt://{bookmark}/add.htm');
    let frame = await frameWith(page, '#link');
    // The title has the focus when the page opens.
    await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'title', null, { timeout: 20000 });
    await page.keyboard.type('Coast weather');
    await page.keyboard.press('Tab');
    await page.keyboard.type('https://example.org/coast');
    await page.keyboard.press('Enter');
    await closed(page, 'vlt://{bookmark}/add.htm', () => frame.textContent('#state').catch(() => ''));

    await handOver('vlt://{file}/add.htm');
    await waitForActive(page, 'vlt://{file}/add.htm', 'Add files');
    frame = await frameWith(page, '#path');
    await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'path', null, { timeout: 20000 });
    await page.keyboard.type(report);
    await page.keyboard.press('Enter');
    await says(frame, 'state', 'Added.');
    await frame.waitForFunction(() => document.querySelectorAll('#items li').length === 2, null, { timeout: 20000 });
    await page.screenshot({ path: path.join(shots, 'journey3-items.png') });
  });

  await h.step('exchange: the top catalog is exported into a .vltx file from the export page', async () => {
    await handOver(exportPage);
    await waitForActive(page, 'vlt://{general}/export.htm', 'Export items');
    const frame = await frameWith(page, '#fileName');
    await says(frame, 'what', 'The catalog holds ');
    const held = /holds (\d+) items/.exec(await frame.textContent('#what'));
    assert.ok(held && Number(held[1]) >= 2, await frame.textContent('#what'));
    // Said before anything is written: what Export will do.
    assert.match(await frame.textContent('#what'), /, all of which will be exported\.$/);
    await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'fileName', null, { timeout: 20000 });
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Trip');
    await page.keyboard.press('Tab');
    assert.equal(await frame.inputValue('#folder'), docs, 'the folder of the open data file is offered');
    await page.keyboard.press('Enter');
    await says(frame, 'message', `Exported ${held[1]} items to ${exported}.`);
    assert.ok(!(await frame.isVisible('#what')), 'what will be exported is no longer said');
    const xml = fs.readFileSync(exported, 'utf8');
    assert.match(xml, /^(<\?xml[^>]*\?>\s*)?<veltrane>/);
    for (const title of ['Coast weather', 'Trip plan']) assert.ok(xml.includes(title), `${title} is in the document`);
  });

  await h.step('exchange: exported again to the same name, the page asks first: "no" keeps the file, "yes" replaces it', async () => {
    const frame = await frameWith(page, '#fileName');
    fs.writeFileSync(exported, 'older');
    const { asked, answers, off } = dialogs(page);
    try {
      answers.push(false);
      await frame.focus('#fileName');
      await page.keyboard.press('Enter');
      await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'fileName' &&
        document.activeElement.selectionEnd - document.activeElement.selectionStart === document.activeElement.value.length, null, { timeout: 20000 });
      assert.deepEqual(asked, [`confirm: ${exported} already exists. Replace it?`]);
      assert.equal(fs.readFileSync(exported, 'utf8'), 'older', 'written over after "no"');
      answers.push(true);
      await page.keyboard.press('Enter');
      await says(frame, 'message', 'Exported ');
      assert.match(await frame.textContent('#message'), /^Exported \d+ items to /);
      assert.ok((await frame.textContent('#message')).endsWith(` to ${exported}.`), await frame.textContent('#message'));
      assert.equal(asked.length, 2, asked.join(' | '));
      const again = fs.readFileSync(exported, 'utf8');
      assert.match(again, /^(<\?xml[^>]*\?>\s*)?<veltrane>/);
      for (const title of ['Coast weather', 'Trip plan']) assert.ok(again.includes(title), `${title} is in the document`);
    } finally {
      off();
    }
  });

  await h.step('exchange: a second data file is made and the document opened from the desktop is imported', async () => {
    await handOver(login);
    await waitForActive(page, login);
    await createDataFile(page, 'Office', 'pw2');
    assert.ok(fs.statSync(second).size > 0, 'the second data file exists');
    // What a .vltx file opened on the desktop starts.
    await run(path.join(h.home, 'install', 'bin', 'VeltraneStart'), ['/vltx', exported]);
    await waitForActive(page, 'vlt://{general}/import.htm');
    const frame = await frameWith(page, '#start');
    await says(frame, 'state', 'Ready to import.');
    // The import button takes the focus once the document was read.
    await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'start', null, { timeout: 20000 });
    // The document gone from its place: the import fails, and once it is back Import tries again.
    fs.renameSync(exported, exported + '.away');
    try {
      await page.keyboard.press('Enter');
      await says(frame, 'message', 'The import failed: ', 30000);
      await inBox(frame, 'error');
      await focusOn(frame, 'start');
    } finally {
      fs.renameSync(exported + '.away', exported);
    }
    await page.keyboard.press('Enter');
    await imported(frame);
    // Escape closes the page.
    await page.keyboard.press('Escape');
    await closed(page, 'vlt://{general}/import.htm', () => frame.textContent('#state').catch(() => ''));
  });

  await h.step('exchange: the import page opened without a document (the start menu\'s Import...) takes one typed in', async () => {
    await handOver('vlt://{general}/import.htm?from=menu');
    await waitForActive(page, 'vlt://{general}/import.htm?from=menu');
    const frame = await activeFrame(page, '#open');
    await says(frame, 'state', 'Choose the document to import.');
    await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'path', null, { timeout: 20000 });
    await page.keyboard.press('Enter');
    await says(frame, 'message', 'Type the path of the document or choose it.');
    await inBox(frame, 'info');
    // No file chooser can be shown here: the page says so, and the path is typed instead.
    await frame.click('#browse');
    await says(frame, 'message', 'No file chooser could be shown here: type the path of the file in the box.');
    await inBox(frame, 'error');
    await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'path', null, { timeout: 20000 });
    await page.keyboard.type(exported + '.missing');
    await page.keyboard.press('Enter');
    await says(frame, 'message', 'The document cannot be imported: ');
    await inBox(frame, 'error');
    await h.fill(frame.locator('#path'), exported);
    await frame.click('#open');
    await says(frame, 'state', 'Ready to import.');
    assert.equal(await frame.textContent('#message'), '', 'the failure is still said once the document was read');
    await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'start', null, { timeout: 20000 });
    await page.keyboard.press('Enter');
    await imported(frame);
    // The next Enter is Close's: the page closes, nothing is imported again.
    await page.keyboard.press('Enter');
    await closed(page, 'vlt://{general}/import.htm?from=menu', () => frame.textContent('#state').catch(() => ''));
  });

  await h.step('exchange: the second data file, read through the agent, holds the exported items', async () => {
    await handOver('vlt://{file}/add.htm?check=office');
    await waitForActive(page, 'vlt://{file}/add.htm?check=office', 'Add files');
    const frame = await activeFrame(page, '#items');
    await frame.waitForFunction(() => document.querySelectorAll('#items li').length >= 2, null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the top catalog shows "${await frame.textContent('#items')}": ${e.message}`); });
    const titles = await frame.$$eval('#items li', (ls) => ls.map((l) => l.textContent));
    for (const t of ['Coast weather', 'Trip plan']) assert.ok(titles.includes(t), `${t} is in ${titles.join('|')}`);
  });

  let width;
  let tabsBefore;
  await h.step('restart: the main program closed and started again shows the same data file, its tabs, the sidebar as wide as it was', async () => {
    await handOver(start);
    const frame = await activeFrame(page, '.frameSplitterV');
    // The sidebar made wider with its splitter, so that the restart has a width to keep.
    const s = await frame.locator('.frameSplitterV').first().boundingBox();
    const at = await page.locator('#frames iframe.active').boundingBox();
    await page.mouse.move(s.x + s.width / 2, s.y + 20);
    await page.mouse.down();
    await page.mouse.move(at.x + 260, s.y + 20, { steps: 5 });
    await page.mouse.up();
    await frame.waitForFunction(() => document.querySelector('.frameSplitterV').parentElement.offsetWidth !== 178, null,
      { timeout: 10000 });
    width = await sidebarWidth(frame);
    // The file's add page is the active tab when the program closes, by a click on its tab.
    await page.locator('#tabs .tab', { hasText: /Add files/ }).first().click();
    await waitForActive(page, 'vlt://{file}/add.htm');
    tabsBefore = await keptTabs(page);
    assert.ok(tabsBefore.urls.length >= 3 && /\{file\}\/add/i.test(tabsBefore.active), JSON.stringify(tabsBefore));
    ({ page } = Object.assign(t, await restart(context, page, [])));
    await organiserAsLeft(page, tabsBefore, width);
    await page.waitForTimeout(1000);
    await page.screenshot({ path: path.join(shots, 'journey5-restart.png') });
    // The login page names the open file: the second one.
    await handOver(login);
    const form = await activeFrame(page, '#current');
    await says(form, 'current', `Open now: ${second}`);
  });

  await h.step('restart: after the session ended too, the same data file opens after its password', async () => {
    tabsBefore = await keptTabs(page);
    // The login page was the active tab: it never comes back, and the start page stays active.
    assert.equal(tabsBefore.active, '');
    tabsBefore.active = start;
    ({ page } = Object.assign(t, await restart(context, page, ['/VeltraneAgent'])));
    const form = await activeFrame(page, '#openForm', 30000);
    // The last data file is the one asked for; its password has the focus.
    await form.waitForFunction(() => document.activeElement && document.activeElement.id === 'openPassword', null, { timeout: 20000 });
    assert.equal(await form.inputValue('#openFile'), second);
    assert.equal((await tabs(page)).length, 1, 'no tab of the last run comes back before the file is open');
    await page.keyboard.type('pw2');
    await page.keyboard.press('Enter');
    // The tabs come back once the file is open.
    await organiserAsLeft(page, tabsBefore, width);
    await handOver(login);
    await says(await activeFrame(page, '#current'), 'current', `Open now: ${second}`);
  });
});
