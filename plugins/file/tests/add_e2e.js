// A person adds a bookmark and a file: the whole system installed into a fresh home, the main
// program as a real process, Debian's Chromium driving it with the keyboard. A data file is made
// at the login page; the bookmark page adds a web address, the file page a file from disk by its
// path, and both are found in the top catalog: in the file page's list and in the catalog tree;
// opened for a catalog (a list's New), the file page files into that catalog. A folder added
// shows as catalogs in the sidebar's Files band, each opening its list of files; added again,
// nothing in it shows twice.
// The file page's Cancel and both pages' Escape ask before giving up typed text.
// The windows of their own (the open dialog, the agent's notices) are listed as they show.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');

h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;
const login = 'vlt://{system}/login.htm';
const start = 'vlt://{general}/start.htm';
const addBookmark = 'vlt://{bookmark}/add.htm';
const addFile = 'vlt://{file}/add.htm';
const newFeed = 'vlt://{feed}/edit.htm';

const { tabs, waitForActive, handOver, frameWith, activeFrame, closed, catalogTree, openCatalogTree, dialogs, escapeAsksOverTyped, keysTo, waitForTitle } =
  require('organizer.js');

async function state(frame, text) {
  await frame.waitForFunction((t) => document.getElementById('state').textContent.includes(t), text, { timeout: 20000 })
    .catch(async (e) => {
      const body = await Promise.race([frame.evaluate(() => document.body.innerText), new Promise((r) => setTimeout(() => r('<no answer>'), 3000))])
        .catch((x) => `<${x}>`);
      throw new Error(`the page shows "${String(body).slice(0, 400)}": ${e}`);
    });
}

// "A folder with everything in it" chosen by a click; the engine checks it, the page shows it then.
async function chooseFolder(frame) {
  await frame.click('#typeFolder');
  await frame.waitForFunction(() => document.getElementById('typeFolder').checked, null, { timeout: 20000 });
}

const disk = path.join(h.home, 'disk');
const report = path.join(disk, 'Quarterly report.txt');
const trip = path.join(disk, 'Trip');
h.run({ setUp: () => {
  fs.mkdirSync(path.join(trip, 'Photos'), { recursive: true });
  fs.writeFileSync(report, 'numbers');
  fs.writeFileSync(path.join(disk, 'Minutes.txt'), 'said');
  fs.writeFileSync(path.join(trip, 'Plan.txt'), 'go');
  fs.writeFileSync(path.join(trip, 'Photos', 'List.txt'), 'shots');
  for (const name of ['Single one.txt', 'Single two.pdf', 'Single three.txt', 'Single four.txt', 'Single five.txt'])
    fs.writeFileSync(path.join(disk, name), name);
}, show: login, more: { VELTRANE_WINDOWS: 'print' } }, async ({ page, context, main }) => {
  await h.step('a data file is made at the login page', async () => {
    const frame = await frameWith(page, '#createForm');
    await frame.waitForFunction(() => document.getElementById('newFolder').value !== '', null, { timeout: 20000 });
    await h.fill(frame.locator('#newName'), 'Desk');
    await frame.focus('#newPassword');
    await page.keyboard.type('pw');
    await page.keyboard.press('Tab');
    await page.keyboard.type('pw');
    await page.keyboard.press('Enter');
    await waitForActive(page, start);
  });

  await h.step('the data file is opened with its password', async () => {
    await handOver(login);
    await waitForActive(page, login);
    const frame = await frameWith(page, '#openForm');
    const made = path.join(h.home, 'Documents', 'Veltrane', 'Desk.vlt');
    await h.fill(frame.locator('#openFile'), made);
    await frame.focus('#openPassword');
    await page.keyboard.type('pw');
    await page.keyboard.press('Enter');
    await waitForActive(page, start);
  });

  // Cancel gives up what was typed only when the person says so; with nothing typed it just
  // closes. The heading over the catalog's list shows only over a list.
  await h.step('the file page over an empty catalog shows no heading; its Cancel asks only over a typed path', async () => {
    const { asked, answers, off } = dialogs(page);
    try {
      await handOver(addFile);
      await waitForActive(page, addFile, 'Add files');
      let frame = await frameWith(page, '#path');
      await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'path', null, { timeout: 20000 });
      assert.equal(await frame.locator('#items li').count(), 0, 'the new data file\'s top catalog holds something');
      assert.equal(await frame.isVisible('text=The top catalog holds'), false, 'the heading shows over an empty list');
      await page.keyboard.type(report);
      answers.push(false);
      await frame.click('#cancel');
      await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'path', null, { timeout: 20000 });
      assert.deepEqual(asked, ['confirm: Close without adding what you typed?']);
      assert.equal(await frame.inputValue('#path'), report, 'the typed path is kept after "no"');
      answers.push(true);
      await frame.focus('#cancel');
      await page.keyboard.press('Enter');
      await closed(page, addFile);
      assert.equal(asked.length, 2, asked.join(' | '));
      // Nothing typed: nothing to lose, no question.
      await handOver(addFile);
      await waitForActive(page, addFile, 'Add files');
      frame = await frameWith(page, '#path');
      await frame.click('#cancel');
      await closed(page, addFile);
      assert.equal(asked.length, 2, asked.join(' | '));
    } finally {
      off();
    }
  });

  // Leaving the typed path tells the open data file of it (a call to the agent), and a click on
  // Cancel right after typing comes in while that call is on its way: answered "no", the page still
  // gives the path the focus, and the keys go on there. The call and the click cross in their own
  // time on each page, so a few pages are tried.
  await h.step('Cancel clicked right after typing, answered "no", leaves the keys in the path on each of 6 pages', async () => {
    const { answers, off } = dialogs(page);
    try {
      for (let i = 0; i < 6; i++) {
        await handOver(addFile);
        await waitForActive(page, addFile, 'Add files');
        const frame = await frameWith(page, '#path');
        await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'path', null, { timeout: 20000 });
        await page.keyboard.type('/typed');
        answers.push(false);
        await frame.click('#cancel');
        await frame.waitForFunction(() => document.activeElement && document.activeElement.id === 'path', null, { timeout: 10000 })
          .catch(async (e) => {
            throw new Error(`page ${i + 1}: the focus is on #${await frame.evaluate(() => document.activeElement && document.activeElement.id)}: ${e.message}`);
          });
        await page.keyboard.type(' on');
        await frame.waitForFunction(() => document.getElementById('path').value === '/typed on', null, { timeout: 10000 });
        answers.push(true);
        await frame.click('#cancel');
        await closed(page, addFile);
      }
    } finally {
      off();
    }
  });

  // Escape on an add page does what its Cancel does: over typed text it asks, "no" keeps the page
  // and the text, "yes" closes it; with nothing typed it closes at once.
  await h.step('Escape and Cancel on the file, bookmark and new-feed pages ask only over typed text', async () => {
    for (const [url, title, id] of [[addFile, 'Add files', 'path'], [addBookmark, undefined, 'title'], [newFeed, undefined, 'url']]) {
      const open = async () => {
        await handOver(url);
        await waitForActive(page, url, title);
        const frame = await frameWith(page, `#${id}`);
        await frame.waitForFunction((i) => document.activeElement && document.activeElement.id === i, id, { timeout: 20000 });
        return frame;
      };
      await escapeAsksOverTyped(page, open, id, () => closed(page, url));
      // The page's own Cancel (Close) asks the same.
      const { asked, answers, off } = dialogs(page);
      try {
        const frame = await open();
        await page.keyboard.type('Typed');
        answers.push(true);
        await frame.click('#cancel');
        await closed(page, url);
        assert.deepEqual(asked, ['confirm: Close without adding what you typed?'], url);
      } finally {
        off();
      }
    }
  });

  await h.step('the bookmark page adds a web address and refuses a script address', async () => {
    await handOver(addBookmark);
    await waitForActive(page, addBookmark);
    const frame = await frameWith(page, '#link');
    await frame.focus('#title');
    await page.keyboard.type('Example site');
    await frame.focus('#link');
    await page.keyboard.type('javascript:alert(1)');
    await page.keyboard.press('Enter');
    await state(frame, 'The address must begin with http:// or https://.');
    await h.fill(frame.locator('#link'), '');
    await frame.focus('#link');
    await page.keyboard.type('https://example.org/');
    await page.keyboard.press('Enter');
    await closed(page, addBookmark, () => frame.textContent('#state').catch(() => ''));
  });

  await h.step('the file page adds a file by its path and shows both in the top catalog', async () => {
    await handOver(addFile);
    await waitForActive(page, addFile, 'Add files');
    const frame = await frameWith(page, '#path');
    await frame.focus('#path');
    await page.keyboard.type(report);
    await page.keyboard.press('Enter');
    await state(frame, 'Added.');
    await frame.waitForFunction(() => document.querySelectorAll('#items li').length >= 2, null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the catalog shows "${await frame.textContent('#items')}": ${e}`); });
    const titles = await frame.$$eval('#items li', (ls) => ls.map((l) => l.textContent));
    assert.ok(await frame.isVisible('text=The top catalog holds'), 'no heading over the list');
    assert.ok(titles.includes('Example site'), titles.join('|'));
    assert.ok(titles.includes('Quarterly report'), titles.join('|'));
  });

  await h.step('the catalog tree shows both under the top catalog', async () => {
    // The general plug-in's catalogs with the items of every kind in them.
    const tree = `vlt://{general}/catalogtree.htm?entityIndex=-1&useItem=true`;
    await handOver(tree);
    await waitForActive(page, tree, 'Catalogs');
    const frame = await frameWith(page, '#tree a[_type="text"]');
    const shown = () => frame.$$eval('#tree a[_type="text"]', (as) => as.map((a) => a.textContent));
    await frame.waitForFunction(() => {
      const t = [...document.querySelectorAll('#tree a[_type="text"]')].map((a) => a.textContent);
      return t.includes('Example site') && t.includes('Quarterly report');
    }, null, { timeout: 20000 }).catch(async (e) => { throw new Error(`the tree shows ${JSON.stringify(await shown())}: ${e}`); });
  });

  // No desktop here: the desktop's opener finds no program for the file, and a notice says so.
  await h.step('opened in its program where no program opens its type: a notice says so', async () => {
    const frame = await frameWith(page, '#tree a[_type="text"]');
    await catalogTree(frame).text('Quarterly report').first().dblclick();
    const dialog = await h.openWindow(context, main, (w) => !w.notice, 20000);
    assert.equal(await dialog.inputValue('#openWith'), '', 'the usual program is asked for');
    await dialog.click('#ok');
    for (let told = ''; !told.includes('No program opens');) {
      const notice = await h.openWindow(context, main, (w) => w.notice, 20000);
      told = await notice.innerText('body');
      if (told.includes('No program opens')) assert.match(told, /No program opens Quarterly report\.txt\./, told);
      await notice.click('#close');
      await notice.ended();
    }
  });

  await h.step('opened with a program that is not there: a notice says so', async () => {
    const frame = await frameWith(page, '#tree a[_type="text"]');
    await catalogTree(frame).text('Quarterly report').first().dblclick();
    const dialog = await h.openWindow(context, main, (w) => !w.notice, 20000);
    await h.fill(dialog.locator('#openWith'), path.join(h.home, 'no such program'));
    await dialog.click('#ok');
    // Notices come one after another; the start-up tip may come first.
    for (let told = ''; !told.includes('could not be started');) {
      const notice = await h.openWindow(context, main, (w) => w.notice, 20000);
      told = await notice.innerText('body');
      if (told.includes('could not be started')) assert.match(told, /The program .*no such program could not be started/, told);
      await h.dismissNotice(notice);
    }
  });

  await h.step('"Save a copy" into a folder that is not there: a notice names the folder, nothing is made', async () => {
    const frame = await frameWith(page, '#tree a[_type="text"]');
    await catalogTree(frame).text('Quarterly report').first().dblclick();
    const dialog = await h.openWindow(context, main, (w) => !w.notice, 20000);
    await dialog.click('#saveas');
    const gone = path.join(h.home, 'nope', 'deeper');
    await h.fill(dialog.locator('#target'), gone);
    await dialog.click('#ok');
    for (let told = ''; !told.includes(gone);) {
      const notice = await h.openWindow(context, main, (w) => w.notice, 20000);
      told = await notice.innerText('body');
      if (told.includes(gone)) assert.match(told, /The folder .*nope\/deeper does not exist/, told);
      await h.dismissNotice(notice);
    }
    assert.equal(fs.existsSync(path.join(h.home, 'nope')), false, 'a folder was made for the copy');
  });

  await h.step('"Save a copy" into a folder: the copy is made and a notice says where', async () => {
    const frame = await frameWith(page, '#tree a[_type="text"]');
    await catalogTree(frame).text('Quarterly report').first().dblclick();
    const dialog = await h.openWindow(context, main, (w) => !w.notice, 20000);
    await dialog.click('#saveas');
    const out = path.join(h.home, 'copies');
    fs.mkdirSync(out, { recursive: true });
    await h.fill(dialog.locator('#target'), out);
    await dialog.click('#ok');
    for (let told = ''; !told.includes('Saved a copy');) {
      const notice = await h.openWindow(context, main, (w) => w.notice, 20000);
      told = await notice.innerText('body');
      if (told.includes('Saved a copy')) assert.ok(told.includes(`Saved a copy of Quarterly report.txt in ${out}.`), told);
      await notice.click('#close');
      await notice.ended();
    }
    assert.equal(fs.readFileSync(path.join(out, 'Quarterly report.txt'), 'utf8'), 'numbers');
  });

  await h.step('a second copy into that folder takes a free name and leaves the first as it is', async () => {
    const out = path.join(h.home, 'copies');
    fs.writeFileSync(path.join(out, 'Quarterly report.txt'), 'my own edit');
    const frame = await frameWith(page, '#tree a[_type="text"]');
    await catalogTree(frame).text('Quarterly report').first().dblclick();
    const dialog = await h.openWindow(context, main, (w) => !w.notice, 20000);
    await dialog.click('#saveas');
    await h.fill(dialog.locator('#target'), out);
    await dialog.click('#ok');
    const second = path.join(out, 'Quarterly report (2).txt');
    for (let told = ''; !told.includes('Saved a copy');) {
      const notice = await h.openWindow(context, main, (w) => w.notice, 20000);
      told = await notice.innerText('body');
      if (told.includes('Saved a copy')) assert.ok(told.includes(`Saved a copy of Quarterly report.txt as ${second}.`), told);
      await notice.click('#close');
      await notice.ended();
    }
    assert.equal(fs.readFileSync(second, 'utf8'), 'numbers');
    assert.equal(fs.readFileSync(path.join(out, 'Quarterly report.txt'), 'utf8'), 'my own edit');
  });

  await h.step('a path that names no file is said so and adds nothing', async () => {
    await page.locator('#tabs .tab', { hasText: 'Add files' }).click();
    await waitForActive(page, addFile, 'Add files');
    const frame = await frameWith(page, '#path');
    // The tab shown again may draw its list anew: counted once it shows the two items added.
    await frame.waitForFunction(() => document.querySelectorAll('#items li').length >= 2, null, { timeout: 20000 });
    const before = await frame.$$eval('#items li', (ls) => ls.length);
    const missing = path.join(disk, 'missing.txt');
    await h.fill(frame.locator('#path'), missing);
    await frame.press('#path', 'Enter');
    await state(frame, 'cannot be added');
    // The words name the path and what is wrong with it, not a code.
    assert.equal(await frame.textContent('#state'), `The file cannot be added: The file ${missing} does not exist.`);
    await frame.waitForFunction((n) => document.querySelectorAll('#items li').length === n, before, { timeout: 20000 })
      .catch(async (e) => {
        const items = await frame.$$eval('#items li', (ls) => ls.map((l) => l.textContent)).catch((x) => x.message);
        throw new Error(`the page says "${await frame.textContent('#state')}" and lists ${JSON.stringify(items)}, not ${before} items: ${e}`);
      });
  });

  // Spaces typed around the commas are no part of the paths. A list stops at a path that names no
  // file: nothing of it is added, and the page names that path.
  await h.step('several paths with spaces around their commas are all added; one missing adds none', async () => {
    const frame = await frameWith(page, '#path');
    const at = (name) => path.join(disk, name);
    const shown = () => frame.$$eval('#items li', (ls) => ls.map((l) => l.textContent));
    const missing = at('missing.txt');
    const cases = [
      { typed: `${at('Single one.txt')}, ${at('Single two.pdf')}`, added: ['Single one', 'Single two'] },
      { typed: `  ${at('Single three.txt')} ,   ${at('Single four.txt')} `, added: ['Single three', 'Single four'] },
      { typed: `${at('Single five.txt')}, ${missing}`, added: [], said: `The file cannot be added: The file ${missing} does not exist.` },
    ];
    for (const c of cases) {
      const before = await shown();
      await h.fill(frame.locator('#path'), c.typed);
      await frame.press('#path', 'Enter');
      await state(frame, c.said ? 'cannot be added' : 'Added.');
      if (c.said) assert.equal(await frame.textContent('#state'), c.said, c.typed);
      const want = before.length + c.added.length;
      await frame.waitForFunction((n) => document.querySelectorAll('#items li').length === n, want, { timeout: 20000 })
        .catch(async (e) => { throw new Error(`"${c.typed}": the catalog shows ${JSON.stringify(await shown())}: ${e}`); });
      const now = await shown();
      for (const t of c.added) assert.ok(now.includes(t), `"${c.typed}": ${t} is not in ${now.join('|')}`);
      assert.ok(!now.includes('Single five'), `"${c.typed}": the file before the missing one was added`);
    }
  });

  // A list's New opens the page with the list's catalog in its address: the files go there, not
  // into the top catalog, and the page lists that catalog under its name.
  await h.step('the file page opened for a catalog files the new files into that catalog', async () => {
    // A catalog made in the organiser's tree: its id from its node's link.
    await h.toTab(page, start);
    const tree = catalogTree(await frameWith(page, '.pageFrameSidebar'));
    await tree.text('My Catalogs').first().waitFor({ timeout: 20000 });
    const { answers, off } = dialogs(page);
    const projects = tree.under('My Catalogs', 'Projects').first();
    try {
      answers.push('Projects');
      await tree.menu('My Catalogs', 'New catalog');
      await projects.waitFor({ timeout: 20000 });
    } finally {
      off();
    }
    const id = /catalogId=(\{[^&}]+\})/i.exec(decodeURIComponent(await projects.getAttribute('href') || ''));
    assert.ok(id, `the Projects node links ${await projects.getAttribute('href')}`);
    // As a list of the catalog's files opens it with its New.
    const forCatalog = `${addFile}?catalogId=${encodeURIComponent(id[1])}`;
    await handOver(forCatalog);
    await waitForActive(page, forCatalog, 'Add files');
    let frame = await activeFrame(page, '#path');
    await frame.waitForFunction(() => document.getElementById('heading').innerText === 'Projects holds', null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the page heads its list "${await frame.innerText('#heading')}": ${e}`); });
    await h.fill(frame.locator('#path'), path.join(disk, 'Minutes.txt'));
    await frame.press('#path', 'Enter');
    await state(frame, 'Added.');
    await frame.waitForFunction(() => [...document.querySelectorAll('#items li')].map((l) => l.textContent).join('|') === 'Minutes',
      null, { timeout: 20000 }).catch(async (e) => { throw new Error(`the catalog shows "${await frame.innerText('#items')}": ${e}`); });
    // The top catalog did not get it.
    await handOver(addFile);
    await waitForActive(page, addFile, 'Add files');
    frame = await activeFrame(page, '#path');
    await frame.waitForFunction(() => document.querySelectorAll('#items li').length >= 2, null, { timeout: 20000 });
    const top = await frame.$$eval('#items li', (ls) => ls.map((l) => l.textContent));
    assert.ok(!top.includes('Minutes') && top.includes('Quarterly report'), top.join('|'));
  });

  // A folder's catalogs are the file plug-in's own: the sidebar's Files band lists them with the
  // files in each. Added again, the folder brings nothing twice.
  await h.step('a folder added shows in the sidebar\'s Files band; added again, nothing shows twice', async () => {
    const addFolder = async (folder) => {
      await handOver(addFile);
      await waitForActive(page, addFile, 'Add files');
      const frame = await activeFrame(page, '#path');
      await chooseFolder(frame);
      await h.fill(frame.locator('#path'), folder);
      await frame.press('#path', 'Enter');
      return frame;
    };
    const added = async (frame) => {
      // Only an added path is cleared from the field.
      await frame.waitForFunction(() => document.getElementById('path').value === '', null, { timeout: 20000 })
        .catch(async (e) => { throw new Error(`the page says "${await frame.textContent('#state')}": ${e}`); });
      assert.equal(await frame.textContent('#state'), 'Added. The folder is a catalog of the sidebar\'s Files band.');
    };
    await added(await addFolder(trip));
    await h.toTab(page, start);
    const sidebar = await frameWith(page, '.pageFrameSidebar');
    await h.goToBand(sidebar, 'Files');
    // The band's own tree: the other bands' trees stay in the sidebar, hidden.
    const shown = (t) => sidebar.locator('a[_type="text"] >> visible=true', { hasText: new RegExp(`^${t}(\\(\\d+\\))?$`) });
    const under = (parent, child) => shown(parent).first().locator('xpath=ancestor::div[@nowrap][1]')
      .locator('a[_type="text"]', { hasText: new RegExp(`^${child}$`) });
    const said = async (e) => new Error(`the Files band shows ${JSON.stringify(await shown('.*').allInnerTexts())}: ${e.message}`);
    const open = async (parent, child) => {
      await shown(parent).first().locator('xpath=preceding-sibling::img[@_type="junction"]').click();
      await under(parent, child).first().waitFor({ timeout: 20000 }).catch(async (e) => { throw await said(e); });
    };
    await under('My Catalogs', 'Trip').first().waitFor({ timeout: 20000 }).catch(async (e) => { throw await said(e); });
    await open('Trip', 'Plan');
    await open('Photos', 'List');
    assert.equal(await under('Trip', 'Photos').count(), 1);
    // A catalog chosen, by a click or by Enter, opens its list of files in the organiser's tab.
    const listOf = async (catalog, file) => {
      const id = /catalogId=(\{[^&}]+\})/i.exec(decodeURIComponent(await under(...catalog).first().getAttribute('href') || ''));
      assert.ok(id, `the ${catalog[1]} node links nothing`);
      // The list titles the active tab with its catalog's name.
      await waitForTitle(page, `File - ${catalog[1]}`);
      let last = [];
      for (const until = Date.now() + 20000; Date.now() < until; await page.waitForTimeout(100)) {
        last = [];
        for (const f of page.frames()) {
          const rows = await f.evaluate(() => (document.getElementById('toolbar') && document.getElementById('items')
            ? [...document.querySelectorAll('#items tr[id*=":row:"]')].map((r) => r.innerText.trim()) : null)).catch(() => null);
          if (!rows) continue;
          last.push(rows.join('|'));
          if (rows.some((r) => r.includes(file))) return rows;
        }
      }
      throw new Error(`no list of ${catalog[1]} shows ${file}: ${last.join(' ; ') || 'no list'}`);
    };
    await under('My Catalogs', 'Trip').first().click();
    const trips = await listOf(['My Catalogs', 'Trip'], 'Plan');
    assert.ok(!trips.some((r) => r.includes('List')), `a sub-catalog's file in Trip's list: ${trips.join('|')}`);
    await keysTo(page, sidebar, 'Photos');
    await page.keyboard.press('Enter');
    await listOf(['Trip', 'Photos'], 'List');

    await added(await addFolder(trip));
    // A tree drawn afresh shows what is stored: each catalog and file once.
    const fresh = await openCatalogTree(page, `vlt://{general}/catalogtree.htm?pluginGuid=${encodeURIComponent('{00000000-0000-0000-0002-000000000003}')}` +
      '&entityIndex=0&useItem=true');
    const opened = async (parent, child) => {
      await fresh.expand(parent);
      await fresh.shownUnder(parent, child);
    };
    await fresh.shownUnder('My Catalogs', 'Trip');
    await opened('Trip', 'Plan');
    await opened('Photos', 'List');
    const counts = async (tree) => ({ Trip: await tree.under('My Catalogs', 'Trip').count(), Photos: await tree.under('Trip', 'Photos').count(),
      Plan: await tree.under('Trip', 'Plan').count(), List: await tree.under('Photos', 'List').count() });
    assert.deepEqual(await counts(fresh), { Trip: 1, Photos: 1, Plan: 1, List: 1 });
    // The sidebar's band, told of every change, shows no more.
    await h.toTab(page, start);
    assert.deepEqual(await counts({ under }), { Trip: 1, Photos: 1, Plan: 1, List: 1 });
  });

  await h.step('a folder that is not there is said to be a folder', async () => {
    await handOver(addFile);
    await waitForActive(page, addFile, 'Add files');
    const frame = await activeFrame(page, '#path');
    const gone = path.join(disk, 'Gone');
    await chooseFolder(frame);
    await h.fill(frame.locator('#path'), gone);
    await frame.press('#path', 'Enter');
    await state(frame, 'cannot be added');
    assert.equal(await frame.textContent('#state'), `The folder cannot be added: The folder ${gone} does not exist.`);
  });
});
