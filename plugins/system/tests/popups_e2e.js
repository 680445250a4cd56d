// The toolbar's popups in a run as a person starts it (the organiser on the data file the agent
// opens at its start): each button answers its click, the popups are windows of the real agent's
// own under their buttons, an item chosen in one opens as the organiser opens it (still once the
// tab the toolbar started beside has closed), and Escape hides a popup.
'use strict';
const assert = require('assert/strict');
const http = require('http');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');
const t = require('tray.js');

// The bookmark's site: one page of its own.
const site = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end('<html><head><title>Hill walks</title></head><body><p id="route">Route one: over the ridge.</p></body></html>');
});

let hill, tray;
h.run({
  setUp: async () => {
    await new Promise((r) => site.listen(0, '127.0.0.1', r));
    hill = `http://127.0.0.1:${site.address().port}/hill.html`;
    // The agent's tray icon registers with a tray host of the test's own.
    tray = await t.trayHost();
  },
  show: 'vlt://{general}/start.htm?mode=organize',
  more: { VELTRANE_WINDOWS: 'print', VELTRANE_WORK_AREA: '0,0,1280,1000' },
  end: () => site.close(),
}, async ({ main, context, page }) => {
  await h.waitForActive(page, 'vlt://{general}/start.htm?mode=organize', 30000);
  // A fresh data file holds no item of the person's own (its system feeds are hidden): one to list.
  await o.addBookmark(page, 'Hill walks', hill);
  await h.waitForActive(page, 'vlt://{general}/start.htm?mode=organize', 30000);
  // Flagged from its row in the list of My Catalogs, as a person flags it.
  const tree = await o.flagFromList(page, 'Hill walks');
  const bar = await h.toolbarFrame(page);
  const button = (text) => bar.locator('td[tabindex]', { hasText: new RegExp(`^\\s*${text}\\s*$`) }).first();
  // Clicked as a person does: the first click counts, and nothing lies over the button.
  const press = async (text) => {
    await button(text).waitFor({ timeout: 30000 });
    await button(text).click({ timeout: 5000 });
  };
  const popup = async (text, shows, open = () => press(text)) => {
    await open();
    const w = await h.openWindow(context, main, (x) => !x.notice, 20000);
    if (!shows) return w;
    // The popup's page is the frame of its window's view that shows the document.
    const until = Date.now() + 20000;
    for (;;) {
      for (const f of w.frames().filter((x) => x !== w.mainFrame())) {
        if ((await f.innerText('body').catch(() => '')).includes(shows)) {
          w.content = f;
          return w;
        }
      }
      if (Date.now() > until) throw new Error(`the ${text} popup does not show "${shows}"`);
      await w.waitForTimeout(100);
    }
    return w;
  };

  // A button's rectangle on the screen: its box in the window, from the corner of the window's
  // page as the browser places it (its edges: the sides alike, the rest above).
  const onScreen = async (text) => {
    const box = await button(text).boundingBox();
    const [x, y] = await page.evaluate(() => {
      const side = Math.max(0, (outerWidth - innerWidth) / 2);
      return [screenX + side, screenY + Math.max(0, outerHeight - innerHeight - side)];
    });
    return { left: x + box.x, right: x + box.x + box.width, bottom: y + box.y + box.height };
  };
  const under = async (w, text) => {
    const b = await onScreen(text), [left, top] = w.desktop.rect;
    const says = `${text}: the popup at ${w.desktop.rect}, the button at ${JSON.stringify(b)}`;
    assert.ok(left >= Math.floor(b.left) && left < b.right, says);
    assert.ok(Math.abs(top - b.bottom) <= 1, says);
  };

  // The tab the item opened: the bookmark's own page in a tab of its own, not an organiser.
  const hillTabs = async () => (await h.tabs(page)).filter((t) => decodeURIComponent(t.url) === hill);
  const opensHill = (before) => o.opensInTab(page, hill, before, '#route');

  await h.step('The tree\'s Edit opens the item\'s editor as a dialog of its own, which Escape closes', async () => {
    const seen = new Set(main.windows.map((w) => w.address));
    await (await tree.shownUnder('My Catalogs', 'Hill walks')).first().waitFor({ timeout: 20000 });
    await tree.menu('Hill walks', 'Edit');
    // (the start-up tip's notice may come meanwhile)
    const dialog = await h.openWindow(context, main, (x) => !x.notice && !seen.has(x.address), 20000);
    let editor = null;
    for (const until = Date.now() + 20000; !editor;) {
      for (const f of dialog.frames()) if (await f.$('#link').catch(() => null)) editor = f;
      if (!editor && Date.now() > until) throw new Error('the dialog shows no bookmark editor');
      if (!editor) await dialog.waitForTimeout(100);
    }
    assert.equal(await editor.inputValue('#link'), hill);
    assert.equal((await h.tabs(page)).filter((t) => /edit\.htm/.test(decodeURIComponent(t.url))).length, 0, 'no tab of the editor');
    await editor.locator('#link').click();
    await dialog.keyboard.press('Escape');
    await dialog.ended();
  });

  // Shown again, the search popup has the focus in the field its first showing gave it: what a
  // person types goes there.
  const typesIntoSearch = async (w) => {
    await w.content.waitForFunction(() => document.activeElement && document.activeElement.id === 'text', null, { timeout: 10000 })
      .catch(async () => assert.fail(`the focus is on ${await w.content.evaluate(() => document.activeElement && document.activeElement.outerHTML.slice(0, 80))}`));
    await w.keyboard.type('hi');
    await w.content.waitForFunction(() => /hi$/.test(document.getElementById('text').value), null, { timeout: 10000 })
      .catch(async () => assert.fail(`typed, the field holds "${await w.content.inputValue('#text')}"`));
  };
  // Shown anew, the search popup shows its page alone, across the window: the details pane a
  // click on a result raised (its title asks for it) is gone.
  const searchAlone = async (w) => {
    const seen = async () => {
      const box = await (await w.content.frameElement()).boundingBox();
      const width = await w.evaluate(() => innerWidth);
      const others = [];
      for (const f of w.frames().filter((x) => x !== w.mainFrame() && x !== w.content)) {
        const b = await (await f.frameElement().catch(() => null))?.boundingBox().catch(() => null);
        if (b && b.width > 0 && (await f.innerText('body').catch(() => '')).includes('Hill walks')) others.push(f.url());
      }
      return { search: box && Math.round(box.width), window: width, others };
    };
    let s;
    for (const until = Date.now() + 3000; ; await w.waitForTimeout(200)) {
      s = await seen();
      if ((s.search >= s.window - 2 && !s.others.length) || Date.now() > until) break;
    }
    assert.ok(s.search >= s.window - 2 && !s.others.length, `the popup shows more than its search: ${JSON.stringify(s)}`);
  };
  let search, recent;
  await h.step('Recent and Search open their popups under their buttons in windows of their own', async () => {
    recent = await popup('Recent', 'Recent items');
    search = await popup('Search', 'Title contains');
    // At their own size, not over the whole work area.
    for (const w of [recent, search]) assert.equal(w.desktop.rect[2] - w.desktop.rect[0], 520, JSON.stringify(w.desktop.rect));
    assert.notEqual(search.desktop.address, recent.desktop.address);
    await under(recent, 'Recent');
    await under(search, 'Search');
    // The bookmark was added, never opened: the recent list has nothing yet (nor the file's
    // hidden system feeds).
    await recent.content.waitForFunction(() => document.getElementById('state').innerText === 'No items were opened yet.',
      null, { timeout: 10000 });
    assert.equal(await recent.content.locator('#items button').count(), 0);
  });

  await h.step('Search lists the items whose titles hold the words typed, and one opens in the organiser', async () => {
    // Typed in any case; searched again, it lists afresh.
    for (const words of ['HILL', 'walks']) {
      await h.fill(search.content.locator('#text'), words);
      await search.content.locator('#text').press('Enter');
      await search.content.locator('#results >> text=Hill walks').first().waitFor({ timeout: 20000 })
        .catch(async (e) => { throw new Error(`"${words}": ${await search.content.innerText('#state')} (${e.message})`); });
    }
    // The results stay inside the window below the form: the list and its pager end above the
    // window's bottom, and the page itself never runs past it.
    const fit = () => search.content.evaluate(() => {
      const list = document.querySelector('#results .policyList'), pager = document.querySelector('#results [id$=":pager"]');
      return { window: innerHeight, page: document.documentElement.scrollHeight, list: list && Math.round(list.getBoundingClientRect().bottom),
        pager: pager && Math.round(pager.getBoundingClientRect().bottom), rows: document.querySelectorAll('#results tr[id*=":row:"]').length };
    });
    let f;
    for (const until = Date.now() + 10000; ; await page.waitForTimeout(200)) {
      f = await fit();
      if ((f.rows > 0 && f.list && f.pager && f.page <= f.window && f.list <= f.window && f.pager <= f.window) || Date.now() > until) break;
    }
    assert.ok(f.rows > 0 && f.list && f.pager && f.page <= f.window && f.list <= f.window && f.pager <= f.window,
      `the results run past the search window: ${JSON.stringify(f)}`);
    // Double-clicked, as a person opens a row: the item opens once.
    const row = search.content.locator('#results >> text=Hill walks').first();
    const before = (await hillTabs()).length;
    await row.dblclick();
    await opensHill(before);
    await search.ended();
    await page.waitForTimeout(1500);  // a second tab the second click opened would be there by now
    assert.equal((await hillTabs()).length, before + 1, 'the double-click opened the item twice');
    search = await popup('Search', 'Title contains');
    await searchAlone(search);
    await typesIntoSearch(search);
  });

  await h.step('Escape hides the search popup, which shows its page again at the next click', async () => {
    await search.content.locator('body').click({ position: { x: 5, y: 5 } });
    await search.keyboard.press('Escape');
    await search.ended();
    const again = await popup('Search', 'Title contains');
    assert.equal(again.desktop.address, search.desktop.address, 'a hidden popup keeps its page');
    await typesIntoSearch(again);
  });

  await h.step('Start page shows the start page in a tab of its own, the organiser keeping its tab', async () => {
    const before = await h.tabs(page);
    await press('Start page');
    await h.waitForActive(page, 'vlt://{page}/default.htm', 20000);
    const after = await h.tabs(page);
    assert.equal(after.length, before.length + 1, JSON.stringify(after));
    assert.ok(after.some((t) => !t.active && t.url.startsWith('vlt://{general}/start.htm?mode=organize')), JSON.stringify(after));
    await page.click('#tabs .tab[title^="vlt://{general}/start.htm?mode=organize"]');
    await h.waitForActive(page, 'vlt://{general}/start.htm?mode=organize', 20000);
    // Asked again, the start page's tab comes to the front: no second one.
    await press('Start page');
    await h.waitForActive(page, 'vlt://{page}/default.htm', 20000);
    assert.deepEqual((await h.tabs(page)).map((t) => t.url), after.map((t) => t.url), 'the same tabs');
    await page.click('#tabs .tab[title^="vlt://{general}/start.htm?mode=organize"]');
    await h.waitForActive(page, 'vlt://{general}/start.htm?mode=organize', 20000);
  });

  await h.step('Organize opens its menu of the organiser\'s bands', async () => {
    await press('Organize');
    await bar.locator('text=/Catalogs|Feeds/ >> visible=true').first().waitFor({ timeout: 10000 });
  });

  await h.step('The flagged items page lists the flagged item; a click opens it as the organiser does', async () => {
    await h.handOver('vlt://{general}/flagpopup.htm');
    const f = await h.frameShowing(page, '#items button', 30000);
    const item = f.locator('#items button', { hasText: 'Hill walks' });
    await item.waitFor({ timeout: 10000 });
    const before = (await hillTabs()).length;
    await item.click();
    await opensHill(before);
  });
  await h.step('Once opened, the item is listed by the recent items popup; a click opens it as the organiser does and hides it', async () => {
    // Hidden by its key, once the list read meanwhile (later on a busy machine) has the focus on
    // its first item.
    await recent.content.locator('#items button', { hasText: 'Hill walks' }).waitFor({ timeout: 20000 });
    await recent.content.waitForFunction(() => document.activeElement && document.activeElement.tagName === 'BUTTON', null,
      { timeout: 10000 }).catch(() => assert.fail('the first item has the focus once listed'));
    await recent.keyboard.press('Escape');
    await recent.ended();
    recent = await popup('Recent', 'Hill walks');
    const item = recent.content.locator('#items button', { hasText: 'Hill walks' });
    await item.waitFor({ timeout: 10000 });
    await recent.content.waitForFunction(() => document.activeElement && document.activeElement.tagName === 'BUTTON', null,
      { timeout: 10000 }).catch(() => assert.fail('the first item has the focus'));
    const before = (await hillTabs()).length;
    await item.click();
    await recent.ended();
    await opensHill(before);
  });

  await h.step('Escape hides the recent items popup; shown again, its item opens again', async () => {
    recent = await popup('Recent', 'Hill walks');
    await recent.content.locator('#items button').first().waitFor({ timeout: 10000 });
    await recent.keyboard.press('Escape');
    await recent.ended();
    const again = await popup('Recent', 'Hill walks');
    assert.equal(again.desktop.address, recent.desktop.address, 'a hidden popup keeps its page');
    await under(again, 'Recent');
    const before = (await hillTabs()).length;
    await again.content.locator('#items button', { hasText: 'Hill walks' }).click({ timeout: 10000 });
    await again.ended();
    await opensHill(before);
  });

  await h.step('Opened from its row in the list, the item opens as from the recent items popup: one more tab of its address, in front', async () => {
    // Both open the item's "do" page, a new tab of the bookmark's address each time.
    await page.click('#tabs .tab[title^="vlt://{general}/start.htm?mode=organize"]');
    await h.waitForActive(page, 'vlt://{general}/start.htm?mode=organize', 20000);
    const list = await h.frameShowing(page, 'img[flag]', 30000);
    const before = (await hillTabs()).length;
    await list.locator('#items a', { hasText: 'Hill walks' }).first().dblclick();
    await opensHill(before);
  });

  // An entry of the Buttons menu, chosen as a person chooses it.
  const fromButtons = async (text) => {
    await press('Buttons');
    const entry = bar.locator('td[tabindex] >> visible=true', { hasText: new RegExp(`^\\s*${text}\\s*$`) }).first();
    await entry.waitFor({ timeout: 20000 });
    await entry.click();
  };
  await h.step('Today of the Buttons menu opens its popup: the item flagged today, which a click opens', async () => {
    const today = await popup('Today', 'Hill walks', () => fromButtons('Today'));
    assert.ok((await today.content.innerText('body')).includes('Today'), await today.content.innerText('body'));
    const before = (await hillTabs()).length;
    await today.content.locator('#items button', { hasText: 'Hill walks' }).click();
    await today.ended();
    await opensHill(before);
  });
  await h.step('Tip of the day of the Buttons menu shows a tip as a notice', async () => {
    // The start-up tip's notice closed first, unless it gave way by itself: the one asked for is
    // a notice of its own.
    const startUp = main.windows.find((x) => x.notice && !x.taken && !x.closed);
    if (startUp) await h.dismissNotice(await h.openWindow(context, main, (x) => x === startUp, 5000));
    const count = main.windows.length;
    await fromButtons('Tip of the day');
    const notice = await h.openWindow(context, main, (x) => x.notice && main.windows.indexOf(x) >= count, 20000);
    await notice.getByText('Tip of the day').first().waitFor({ timeout: 20000 });
    await notice.locator('input[name="nextTip"]').waitFor({ timeout: 20000 });
  });
  await h.step('Flagged Items of the tray menu opens the flagged items popup at the work area\'s corner, listing the flagged item', async () => {
    const seen = new Set(main.windows.map((w) => w.address));
    await tray.click(t.commands.flagged);
    // At the work area's corner, as notices are: the one window of an address not seen before.
    const w = await h.openWindow(context, main, (x) => !seen.has(x.address), 20000);
    let content = null;
    for (const until = Date.now() + 20000; !content;) {
      for (const f of w.frames().filter((x) => x !== w.mainFrame()))
        if ((await f.innerText('body').catch(() => '')).includes('Flagged items')) content = f;
      if (!content && Date.now() > until) throw new Error('the flagged items popup shows nothing');
      if (!content) await w.waitForTimeout(100);
    }
    assert.deepEqual(w.desktop.rect.slice(2), [1280, 1000], 'on the work area\'s corner');
    await content.locator('#items button', { hasText: 'Hill walks' }).waitFor({ timeout: 10000 });
    await content.locator('body').click({ position: { x: 5, y: 5 } });
    await w.keyboard.press('Escape');
    await w.ended();
  });

  // The data files switched as a person switches them: "Data files..." of the organiser's menu,
  // whose login page is a dialog of its own; once it closes the organiser is drawn for the file.
  const dataFiles = async (choose) => {
    await page.locator('#tabs .tab[title^="vlt://{general}/start.htm"]:not([title*="url="])').first().click();
    await h.waitForActive(page, 'vlt://{general}/start.htm', 20000);
    const seen = new Set(main.windows.map((w) => w.address));
    const menu = await h.activeFrame(page, '[title="The organiser\'s menu"]');
    await menu.locator('[title="The organiser\'s menu"]').click();
    await menu.locator('text="Data files..." >> visible=true').first().click();
    const dialog = await h.openWindow(context, main, (x) => !x.notice && !seen.has(x.address), 20000);
    o.dialogs(dialog);  // a question about the open file's changes is answered yes
    let login = null;
    for (const until = Date.now() + 20000; !login;) {
      for (const f of dialog.frames()) if (await f.$('#createForm').catch(() => null)) login = f;
      if (!login && Date.now() > until) throw new Error('the dialog shows no login page');
      if (!login) await dialog.waitForTimeout(100);
    }
    await login.waitForFunction(() => document.getElementById('newFolder').value !== '', null, { timeout: 20000 });
    await choose(login, dialog.keyboard);
    await dialog.ended(120000).catch(async (e) => {
      throw new Error(`the login page stays: ${await login.innerText('body').catch(() => '?')} (${e.message})`);
    });
    await h.waitForActive(page, 'vlt://{general}/start.htm', 20000);
  };
  // A search typed into the search popup: the first row of `finds` it lists, once listed.
  const searchFor = async (words, finds) => {
    search = await popup('Search', 'Title contains');
    await h.fill(search.content.locator('#text'), words);
    await search.content.locator('#text').press('Enter');
    await search.content.locator(`#results >> text=${finds}`).first().waitFor({ timeout: 20000 })
      .catch(async (e) => { throw new Error(`"${words}": ${await search.content.innerText('body')} (${e.message})`); });
    return search.content.locator(`#results >> text=${finds}`).first();
  };
  const sea = hill.replace('hill.html', 'sea.html');
  const seaTabs = async () => (await h.tabs(page)).filter((t) => decodeURIComponent(t.url) === sea);
  await h.step('After another data file is made and opened, Recent and Search show and open that file\'s items', async () => {
    // "Create and open", by keys: a name, the folder suggested, a password twice.
    await dataFiles(async (login, keys) => {
      await login.click('#newName');
      await keys.press('Control+A');
      await keys.type('Second');
      await keys.press('Tab');
      await keys.press('Tab');
      await keys.type('pw');
      await keys.press('Tab');
      await keys.type('pw');
      await keys.press('Enter');
    });
    await o.addBookmark(page, 'Sea walks', sea);
    // Not "the data file changed": the new file has no item opened yet.
    recent = await popup('Recent', 'Recent items');
    await recent.content.waitForFunction(() => document.getElementById('state').innerText === 'No items were opened yet.',
      null, { timeout: 20000 }).catch(async () => assert.fail(`the recent items popup says ${await recent.content.innerText('body')}`));
    await recent.keyboard.press('Escape');
    await recent.ended();
    // The new file is searched: its item, not the first file's.
    let before = (await seaTabs()).length;
    await (await searchFor('Sea', 'Sea walks')).click();
    await o.opensInTab(page, sea, before, '#route');
    await search.ended();
    await searchFor('walks', 'Sea walks');
    assert.equal(await search.content.locator('#results >> text=Hill walks').count(), 0, 'the first file\'s item is found');
    await search.keyboard.press('Escape');
    await search.ended();
    // Opened, it is listed by the recent items popup, and a click opens it.
    recent = await popup('Recent', 'Sea walks');
    before = (await seaTabs()).length;
    await recent.content.locator('#items button', { hasText: 'Sea walks' }).click({ timeout: 10000 });
    await recent.ended();
    await o.opensInTab(page, sea, before, '#route');
  });
  await h.step('Back in the first data file, Recent and Search show and open its items again', async () => {
    // Picked from the recent data files and opened: the first file has no password.
    await dataFiles(async (login) => {
      await login.locator('#recent button', { hasText: /default\.vlt$/ }).click({ timeout: 20000 });
      await login.locator('#open').click();
    });
    recent = await popup('Recent', 'Hill walks');
    assert.equal(await recent.content.locator('#items button', { hasText: 'Sea walks' }).count(), 0, 'the other file\'s item is listed');
    let before = (await hillTabs()).length;
    await recent.content.locator('#items button', { hasText: 'Hill walks' }).click({ timeout: 10000 });
    await recent.ended();
    await opensHill(before);
    before = (await hillTabs()).length;
    await (await searchFor('Hill', 'Hill walks')).click();
    await opensHill(before);
    await search.ended();
  });
  await h.step('With the first tab closed, an item of the recent items popup still opens in a tab of its own', async () => {
    // The first tab showed the page the toolbar started beside.
    const first = (await h.tabs(page))[0].url;
    await page.locator('#tabs .tab').nth(0).locator('.close').click();
    await h.closed(page, first);
    recent = await popup('Recent', 'Hill walks');
    const before = (await hillTabs()).length;
    await recent.content.locator('#items button', { hasText: 'Hill walks' }).click({ timeout: 10000 });
    await recent.ended();
    await opensHill(before);
  });
});
