// The item list and its editor as a person uses them: the whole system installed into a fresh
// home, a data file made in the login page, two items made in the general plug-in's edit page,
// then the items of their catalog in its item list page. The person opens an item from the list,
// changes its title in the editor below it, saves, and the list shows the new title; with rows
// ticked the same, and only a change made elsewhere to what is being typed is asked about. The
// first key typed after a save takes "Saved." away; the data file has unsaved changes while any
// editor of an item still holds some, and none given up are asked about when files change.
// Debian's Chromium drives it with the mouse and the keyboard.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const h = require('harness.js');
const shot = h.screenshots('policy-items');

h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;

const login = 'vlt://{system}/login.htm';
const start = 'vlt://{general}/start.htm';
// Feeds of the feed plug-in: an item kind the install ships.
const kind = 'pluginGuid={00000000-0000-0000-0002-000000000006}&entityIndex=0';
const root = '{00000000-0000-0000-0000-000000000000}';
const edit = `vlt://{general}/edit.htm?${kind}&catalogId=${root}`;
const list = `vlt://{general}/itemlist.htm?${kind}&catalogId=${root}`;

const { handOver, createDataFile, dialogs: answering } = require('organizer.js');
const log = (m) => console.log(`[${new Date().toISOString()}] ${m}`);
// The titles the list shows, in its order.
const titles = (frame) => frame.$$eval('#items .listViewRow, #items .listViewAlternatingRow',
  (rs) => rs.map((r) => r.textContent.trim()).filter((t) => t));
async function waitForTitles(frame, want) {
  const until = Date.now() + 20000;
  let got;
  while (Date.now() < until) {
    got = await titles(frame);
    if (JSON.stringify(got.map((t) => t.replace(/\s+\d+$/, ''))) === JSON.stringify(want)) return;
    await frame.waitForTimeout(100);
  }
  throw new Error(`the list shows ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);
}

h.run({ show: login }, async ({ page }) => {
  log('start');
  // Each question a page asks (the editors' "changed elsewhere"), answered as a person would.
  const dialogs = answering(page);
  const changedElsewhere = /^confirm: This item was changed elsewhere/;
  let itemsFile;
  await h.step('a data file is made in the login page', async () => {
    itemsFile = await createDataFile(page, 'Items', 's3cret');
  });

  log('made the file');
  // The edit pages stay open in their tabs, each an editor typed into and saved: told of the
  // saves made in the list's editor, they reload without asking.
  const editPages = {};
  await h.step('two items are made in the edit page', async () => {
    for (const title of ['Alpha', 'Beta']) {
      // An address of its own for each, so that each opens a tab of its own.
      const url = `${edit}&n=${title}`;
      await h.markFrames(page);
      await handOver(url);
      const frame = editPages[title] = await h.freshFrameShowing(page, '#title');
      await frame.waitForSelector('#basic a', { timeout: 20000, state: 'attached' });
      // The editor in a tab of its own takes the keys at once: its first field has them.
      await frame.waitForFunction(() => document.hasFocus() && document.activeElement.id === 'title', null, { timeout: 20000 })
        .catch(async (e) => { throw new Error(`the keys are with "${await frame.evaluate(() => document.activeElement.outerHTML)}": ${e}`); });
      await page.keyboard.type(title);
      await frame.click('#save');
      await frame.waitForFunction(() => document.getElementById('message').textContent !== '', null, { timeout: 20000 })
        .catch(async (e) => { throw new Error(`the edit page shows "${await frame.innerHTML('body')}": ${e}`); });
      log(`${title}: ${await frame.textContent('#message')} ${await frame.inputValue('#title')}`);
      assert.equal(await frame.textContent('#message'), 'Saved.');
    }
  });

  await h.step('the flag and the rating of an edit page are reached by Tab and set by keys, with a focus one sees', async () => {
    const alpha = editPages.Alpha;
    await h.toTabAt(page, (await h.tabs(page)).findIndex((t) => t.url.includes('n%3dAlpha')));
    await alpha.click('#title');
    // Tab from the title reaches the flag's icon, then the stars, before the buttons.
    const tabTo = async (what, test) => {
      for (let i = 0; i < 6; ++i) {
        await page.keyboard.press('Tab');
        if (await alpha.evaluate(test)) return;
      }
      assert.fail(`Tab never reaches the ${what}: the keys are with ${await alpha.evaluate(() => document.activeElement.outerHTML.slice(0, 120))}`);
    };
    const outlined = () => alpha.evaluate(() => getComputedStyle(document.activeElement).outlineStyle !== 'none');
    const flag = () => alpha.evaluate(() => document.querySelector('span[name="Flag"] img').getAttribute('src'));
    // A star's image as the browser has it is an address of the view's own: the empty star is
    // the one all five show with no rating.
    let empty = null;
    const starsOf = (none) => [...document.querySelectorAll('span[name="Rating"] img')].filter((i) => i.getAttribute('src') !== none).length;
    const stars = () => alpha.evaluate(starsOf, empty);
    await tabTo('flag', () => document.activeElement === document.querySelector('span[name="Flag"] img'));
    assert.ok(await outlined(), 'the flag shows no focus');
    const unflagged = await flag();
    await page.keyboard.press('Enter');
    await alpha.waitForFunction((was) => document.querySelector('span[name="Flag"] img').getAttribute('src') !== was, unflagged,
      { timeout: 10000 }).catch(() => assert.fail(`Enter leaves the flag at ${unflagged}`));
    await tabTo('rating', () => document.activeElement === document.querySelector('span[name="Rating"]'));
    assert.ok(await outlined(), 'the rating shows no focus');
    await page.keyboard.press('Home');
    await alpha.waitForFunction(() => new Set([...document.querySelectorAll('span[name="Rating"] img')].map((i) => i.getAttribute('src'))).size === 1,
      null, { timeout: 10000 }).catch(() => assert.fail('Home leaves stars filled'));
    empty = await alpha.evaluate(() => document.querySelector('span[name="Rating"] img').getAttribute('src'));
    // (the keys one after the other, each seen: a star more or less, none past the ends; Enter no click)
    for (const [key, want] of [['ArrowLeft', 0], ['ArrowRight', 1], ['ArrowUp', 2], ['End', 5], ['ArrowUp', 5],
      ['ArrowLeft', 4], ['ArrowDown', 3], ['Enter', 3]]) {
      await page.keyboard.press(key);
      if (key === 'Enter') await page.waitForTimeout(500);  // a click it made would have rated by now
      await alpha.waitForFunction(({ none, n }) => [...document.querySelectorAll('span[name="Rating"] img')]
        .filter((i) => i.getAttribute('src') !== none).length === n, { none: empty, n: want }, { timeout: 10000 })
        .catch(async () => assert.fail(`after ${key} the rating shows ${await stars()} stars, not ${want}`));
    }
    await alpha.click('#save');
    await alpha.waitForFunction(() => document.getElementById('message').textContent === 'Saved.', null, { timeout: 20000 })
      .catch(async () => assert.fail(`the page says "${await alpha.textContent('#message')}"`));
  });

  await h.step('an editor that names no kind of item says so, offers no Save, and Escape closes it', async () => {
    const url = `vlt://{general}/edit.htm?catalogId=${root}`;
    await handOver(url);
    // The editor shown inside the organiser of its tab: the frame that tells it cannot open.
    let frame;
    for (const until = Date.now() + 20000; !frame; await page.waitForTimeout(100)) {
      for (const f of page.frames())
        if (await f.evaluate(() => /cannot be opened/.test((document.getElementById('message') || {}).textContent)).catch(() => false)) frame = f;
      if (!frame && Date.now() > until) throw new Error(`no editor tells it cannot open: ${JSON.stringify(await h.tabs(page))}`);
    }
    assert.equal(await frame.textContent('#message'), 'The item cannot be opened: The page names no item and no kind of item to make.');
    assert.equal(await frame.isDisabled('#save'), true);
    assert.equal(await frame.isDisabled('#saveClose'), true);
    await frame.waitForFunction(() => document.hasFocus() && document.activeElement.id === 'title', null, { timeout: 20000 });
    const shown = async () => (await h.tabs(page)).some((t) => decodeURIComponent(t.url).includes(url));
    assert.equal(await shown(), true, 'the editor has a tab');
    await page.keyboard.press('Escape');
    for (const until = Date.now() + 20000; await shown(); await page.waitForTimeout(100))
      if (Date.now() > until) throw new Error(`Escape left the editor open: ${JSON.stringify(await h.tabs(page))}`);
  });

  let frame;
  log('made the item');
  await h.step('the item list of the catalog shows it', async () => {
    // The list's own page: the editor's tab, given way to it, may show a list of its own.
    await h.markFrames(page);
    await handOver(list);
    frame = await h.freshFrameShowing(page, '#items');
    await waitForTitles(frame, ['Alpha', 'Beta']).catch(async (e) => { throw new Error(`${e}: ${await frame.innerHTML('body')}`); });
    // The root catalog has no name in the file; its tab is titled as the tree shows it.
    await page.waitForFunction(() => document.querySelector('#tabs .tab.active').textContent.includes('Feed - My Catalogs'),
      null, { timeout: 20000 }).catch(async (e) => { throw new Error(`${e}: ${await page.textContent('#tabs .tab.active')}`); });
  });

  log('listed');
  await h.step('a right click on the row opens its menu as one column at the pointer', async () => {
    const row = frame.locator('#items .listViewRow, #items .listViewAlternatingRow').first();
    const at = await row.evaluate((r) => r.getBoundingClientRect().toJSON());
    await row.click({ button: 'right', position: { x: 150, y: 8 } });
    await frame.waitForFunction(() => [...document.querySelectorAll('[title="Delete the item"]')]
      .some((e) => e.closest('.toolbarContainer_popup') && e.getBoundingClientRect().width > 0), null, { timeout: 20000 });
    await shot(page, 'row-menu');
    const l = await h.menuLayout(frame, 'Delete the item');
    h.assertMenuAt(l, at.left + 150, at.top + 8);
    assert.ok(l.entries.some((e) => e.text === 'Export'), JSON.stringify(l));
    await page.keyboard.press('Escape');
    await frame.waitForFunction(() => ![...document.querySelectorAll('[title="Delete the item"]')]
      .some((e) => e.closest('.toolbarContainer_popup') && e.getBoundingClientRect().width > 0), null, { timeout: 10000 });
  });

  // The editor's title after a save is the stored one (the record of the save has reached it).
  const shows = (f, id, title) => f.waitForFunction(([i, t]) => (document.getElementById(i) || {}).value === t, [id, title],
    { timeout: 20000 });
  // Keys typed at the end of the title in the list's editor `id`, its field left with Tab, saved.
  const typeAndSave = async (id, keys) => {
    await frame.click(`#${id}`);
    await page.keyboard.press('End');
    await page.keyboard.type(keys);
    await page.keyboard.press('Tab');
    await frame.click('#save');
    await frame.waitForFunction(() => document.getElementById('message').textContent === 'Saved.', null, { timeout: 20000 });
  };
  await h.step('an item opened from the list, retitled and saved, is retitled in the list and its edit page', async () => {
    await frame.click('#items >> text=Alpha');
    await shows(frame, 'title1', 'Alpha');
    await h.fill(frame.locator('#title1'), '');
    await typeAndSave('title1', 'Gamma');
    // The row follows the change record, and so does the item's edit page, which has nothing unsaved.
    await waitForTitles(frame, ['Gamma', 'Beta']);
    await shows(editPages.Alpha, 'title', 'Gamma');
    assert.deepEqual(dialogs.asked, []);
  });

  await h.step('with both rows ticked, an item saved in the editor below is not said to be changed elsewhere; a change elsewhere to what is typed is', async () => {
    const rows = frame.locator('#items tr[id*=":row:"]');
    // Ticked one after the other, each once it shows its tick, as a person sees it.
    for (const n of [0, 1]) {
      const box = rows.nth(n).locator('input[type=checkbox]').first();
      await box.click();
      await frame.waitForFunction((b) => b.checked, await box.elementHandle(), { timeout: 10000 });
    }
    await frame.click('#items >> text=Beta');
    await shows(frame, 'title2', 'Beta');
    await typeAndSave('title2', ' two');
    await waitForTitles(frame, ['Gamma', 'Beta two']);
    await shows(editPages.Beta, 'title', 'Beta two');
    assert.deepEqual(dialogs.asked, [], 'a save of its own is no change elsewhere');
    assert.equal(await rows.locator('input[type=checkbox]:checked').count(), 2, 'the rows stay ticked');

    // Being typed into, the editor is asked about a change made elsewhere (the item's rating,
    // given in its row); kept, what was typed stays.
    await frame.click('#title2');
    await page.keyboard.press('End');
    await page.keyboard.type(' three');
    dialogs.answers.push(false);
    await rows.filter({ hasText: 'Beta two' }).locator('div[rating] img').nth(4).click();
    for (const until = Date.now() + 20000; !dialogs.asked.length && Date.now() < until;) await page.waitForTimeout(100);
    assert.equal(dialogs.asked.length, 1, JSON.stringify(dialogs.asked));
    assert.match(dialogs.asked[0], changedElsewhere);
    assert.equal(await frame.inputValue('#title2'), 'Beta two three');
  });

  // The tab of one of the pages by its address, shown by a click on it.
  const toTabOf = async (part) => {
    const at = (await h.tabs(page)).findIndex((t) => t.url.includes(part));
    assert.ok(at >= 0, `no tab shows ${part}: ${JSON.stringify(await h.tabs(page))}`);
    await h.toTabAt(page, at);
  };
  // Another data file made (or, given its path, opened) at the login page, as a person types it;
  // the question about the open file's unsaved changes, when it comes, answered `answer` ("no"
  // keeps the open file, and the page says so). Answers whether it was asked and what is open.
  const otherFile = async (name, answer, open) => {
    const before = dialogs.asked.length;
    if ((await h.tabs(page)).some((t) => t.url.startsWith(login))) await h.toTab(page, login);
    else await handOver(login);
    await h.waitForActive(page, login);
    const form = await h.activeFrame(page, '#createForm');
    await form.waitForFunction(() => document.getElementById('newFolder').value !== '', null, { timeout: 20000 });
    dialogs.answers.push(answer);
    await form.click(open ? '#openFile' : '#newName');
    await page.keyboard.press('Control+A');
    await page.keyboard.type(open || name);
    if (!open) {
      await page.keyboard.press('Tab');  // the folder, filled in
      await page.keyboard.press('Tab');
      await page.keyboard.type('pw');
    }
    await page.keyboard.press('Tab');
    await page.keyboard.type(open ? 's3cret' : 'pw');
    await page.keyboard.press('Enter');
    let made;
    for (const until = Date.now() + 60000; made === undefined; await page.waitForTimeout(100)) {
      // Asked, the page says the open file stays (as it said after any question before).
      const kept = dialogs.asked.length > before &&
        await form.evaluate(() => /keeps its changes/.test(document.getElementById('message').textContent)).catch(() => false);
      if (kept) made = false;
      else if (((await h.tabs(page)).find((t) => t.active) || { url: '' }).url.startsWith(start)) made = true;
      else if (Date.now() > until) throw new Error(`neither made nor kept: ${JSON.stringify(await h.tabs(page))}`);
    }
    const asked = dialogs.asked.slice(before);
    if (!asked.length) dialogs.answers.pop();  // no question came for the answer
    assert.ok(asked.length <= 1, asked.join('\n'));
    if (asked.length) assert.match(asked[0], /^confirm: The open data file .*Items\.vlt has changes that are not saved yet/);
    assert.equal(made, !asked.length || answer, asked.join('\n'));
    return asked.length > 0;
  };
  await h.step('a star given in an edit page marks its tab once; Escape asks as over typed text: "no" keeps the page, "leave" closes it', async () => {
    await toTabOf('n%3dBeta');
    const beta = editPages.Beta;
    await shows(beta, 'title', 'Beta two');
    const before = dialogs.asked.length;
    await beta.locator('span[name="Rating"] img').nth(1).click();
    // The tab names the page changed, with one mark.
    const marked = '* Beta two - Item *';
    await page.waitForFunction((t) => [...document.querySelectorAll('#tabs .tab')].some((e) => e.textContent.replace(/\u00d7/g, '').trim() === t), marked,
      { timeout: 20000 }).catch(async (e) => { throw new Error(`the tabs read ${JSON.stringify(await page.$$eval('#tabs .tab', (ts) => ts.map((t) => t.textContent.trim())))}: ${e}`); });
    await beta.click('#title');
    dialogs.answers.push(false);
    await page.keyboard.press('Escape');
    await dialogs.askedTimes(before + 1);
    assert.match(dialogs.asked[before], /Your changes have not been saved/);
    assert.ok((await h.tabs(page)).some((t) => t.url.includes('n%3dBeta')), 'kept, the edit page stays');
    await page.keyboard.press('Escape');  // answered "leave"
    for (const until = Date.now() + 20000; (await h.tabs(page)).some((t) => t.url.includes('n%3dBeta')); await page.waitForTimeout(100))
      if (Date.now() > until) throw new Error(`Escape left the edit page open: ${JSON.stringify(await h.tabs(page))}`);
    assert.equal(dialogs.asked.length, before + 2, JSON.stringify(dialogs.asked));
  });
  await h.step('a key typed after a save takes "Saved." away at once; of two editors of one item, the one that goes takes only its own changes from the file\'s mark', async () => {
    // The list's editor of the other item goes with its changes; the list's editor of the item.
    await frame.click('#items >> text=Gamma');
    await shows(frame, 'title3', 'Gamma');
    await toTabOf('n%3dAlpha');
    const alpha = editPages.Alpha;
    await shows(alpha, 'title', 'Gamma');
    assert.equal(await alpha.textContent('#message'), 'Saved.');
    await alpha.click('#title');
    await page.keyboard.press('End');
    await page.keyboard.type('!');
    await alpha.waitForFunction(() => document.getElementById('message').textContent === '', null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`beside unsaved text the page says "${await alpha.textContent('#message')}": ${e}`); });
    assert.equal(await alpha.evaluate(() => document.activeElement.id), 'title', 'the field still has the keys');
    // The list's editor of the same item changed too, then given way to the other item's.
    await toTabOf('itemlist.htm');
    await frame.click('#title3');
    await page.keyboard.press('End');
    await page.keyboard.type('?');
    await page.keyboard.press('Tab');
    await frame.click('#items >> text=Beta two');
    await shows(frame, 'title4', 'Beta two');
    assert.equal(await otherFile('Other', false), true, 'the edit page\'s changes are still unsaved');
    // The edit page given up by Escape, its question answered "leave": nothing is unsaved now.
    await toTabOf('n%3dAlpha');
    await alpha.click('#title');
    await page.keyboard.press('Escape');  // the question about leaving it is answered "leave"
    for (const until = Date.now() + 20000; (await h.tabs(page)).some((t) => t.url.includes('n%3dAlpha')); await page.waitForTimeout(100))
      if (Date.now() > until) throw new Error(`Escape left the edit page open: ${JSON.stringify(await h.tabs(page))}`);
    assert.equal(await otherFile('Other', false), false, 'a question about changes given up');
    // Back to the first file from the new one: nothing of the editors given up is asked about.
    assert.equal(await otherFile('', false, itemsFile), false, 'a question about changes given up in the first file');
  });
});
