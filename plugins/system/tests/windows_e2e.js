// Dialogs in windows of their own: the catalog chooser opened from the tree's menu shows in a
// window beside the main window (no tab), centred at the size its page asks, under its heading;
// keys drive it, Escape closes it with no answer, OK by the keyboard answers it. The dialogs whose
// callers give no size (the organiser's, the toolbar's, the start page's and its web parts') each
// open centred at the size their page asks, their form whole in it; so does the feed editor, new
// and for a feed subscribed in it. "Create and open" in the Data files window asks its question
// over changes not saved yet in that window; that window's page closed in the browser ends it.
// While a dialog holds the organiser, a strip over its tab names the dialog until it ends. The
// Forms band's New opens a new form's editor in a tab and no window.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

h.feedEnvironment();
const feed = h.feedServer('Local News', ['Story 0']);
const shots = path.join(h.build, 'screenshots');
// The start-up tip's notice sits on the work area's bottom-right corner; the dialogs never do.
const notNotice = (w) => !(w.rect[2] === 1280 && w.rect[3] === 1000);

let feedUrl;
h.run({ show: 'vlt://{system}/login.htm', more: { VELTRANE_WINDOWS: 'print', VELTRANE_WORK_AREA: '0,0,1280,1000' },
  viewport: { width: 1200, height: 800 }, shot: path.join(shots, 'windows-failed.png'),
  setUp: async () => { feedUrl = await feed.listen(); }, end: () => feed.close() }, async ({ main, context, page }) => {
  const dialogs = o.dialogs(page);

  await h.step('a data file made at the login page', async () => {
    await o.createDataFile(page, 'Windows', 'pw');
  });

  let tree;
  await h.step('two catalogs made from the tree\'s menu', async () => {
    tree = o.catalogTree(await o.frameWith(page, '.pageFrameSidebar'));
    await tree.text('My Catalogs').waitFor({ timeout: 20000 });
    await o.tabIntoTree(page, tree.frame);
    await o.keysTo(page, tree.frame, 'My Catalogs');
    for (const name of ['Beach', 'Hills']) {
      dialogs.answers.push(name);
      await o.menuCommand(page, tree.frame, 'New catalog');
      await tree.under('My Catalogs', name).first().waitFor({ timeout: 20000 });
    }
  });

  // The strip over the organiser's tab while a dialog holds it (`shown`), or its going (not shown):
  // its text, the pointer it takes and its size; and none of the tab's frames has the focus on it.
  const strip = async (win, shown = true) => {
    const look = () => Promise.all(win.frames().map((f) => f.evaluate(() => {
      const e = document.getElementById('__vltHeld');
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return { text: e.textContent, pointer: getComputedStyle(e).pointerEvents, width: Math.round(r.width), height: Math.round(r.height),
        focused: document.activeElement === e };
    }).catch(() => null))).then((all) => all.filter(Boolean));
    let seen;
    for (const until = Date.now() + 20000; Date.now() < until; await win.waitForTimeout(100)) {
      seen = await look();
      if (shown ? seen.length === 1 : !seen.length) break;
    }
    assert.equal(seen.length, shown ? 1 : 0, `the held strip: ${JSON.stringify(seen)}`);
    if (shown) assert.equal(seen[0].focused, false, 'the strip has the focus');
    return seen[0];
  };

  // A window its page sized: centred on the work area, not at the default rectangle, the form
  // whole in it up to `last` and the window not much larger.
  const fitsItsPage = async (win, last) => {
    await win.waitForFunction((s) => document.querySelector(s).getBoundingClientRect().width > 0, last, { timeout: 20000 });
    const [l, t, r, b] = win.desktop.rect;
    assert.notDeepEqual(win.desktop.rect, [100, 10, 1180, 990], 'not the default rectangle');
    assert.deepEqual([l + r, t + b], [1280, 1000], `centred: ${win.desktop.rect}`);
    const fit = await win.evaluate((s) => ({ width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight,
      innerWidth, innerHeight, last: document.querySelector(s).getBoundingClientRect().bottom }), last);
    assert.ok(fit.width <= fit.innerWidth && fit.height <= fit.innerHeight, `the form runs out of the window: ${JSON.stringify(fit)}`);
    assert.ok(fit.last > fit.innerHeight * 0.6, `the window is much larger than its form: ${JSON.stringify(fit)}`);
    return win.desktop.rect;
  };

  // The chooser for "Move to" of Hills: a window of its own, the main window's tabs as they were.
  const openChooser = async () => {
    const before = (await o.tabs(page)).length;
    await o.keysTo(page, tree.frame, 'Hills');
    await o.menuCommand(page, tree.frame, 'Move to');
    const win = await h.openWindow(context, main, notNotice);
    await win.waitForSelector('#pick a[_type="text"]', { timeout: 40000 });
    assert.equal((await o.tabs(page)).length, before, 'the dialog opened no tab');
    return win;
  };

  let chooserRect;
  await h.step('the catalog chooser opens in a window of its own centred at its page\'s size, under its heading; Escape closes it', async () => {
    const win = await openChooser();
    chooserRect = await fitsItsPage(win, '#cancel');
    // A catalog moves into one catalog: the heading and the window's title say what is chosen.
    assert.equal(await win.textContent('h1'), 'Choose a catalog');
    assert.equal(await win.title(), 'Choose a catalog');
    await win.screenshot({ path: path.join(shots, 'windows-chooser.png') });
    await win.waitForFunction(() => document.activeElement && document.activeElement.id === 'ok', null, { timeout: 20000 });
    // The person makes it smaller before closing it.
    await h.resize(win, { width: 300, height: 260 });
    const closed = win.ended();
    await win.keyboard.press('Escape');
    await closed;
    // No answer: Hills stays where it was.
    await tree.under('My Catalogs', 'Hills').first().waitFor({ timeout: 20000 });
  });

  // A dialog whose page asks for its size: the import reminder the Feeds band opens.
  await h.step('the import reminder opens centred at the size its page asks, its form whole', async () => {
    await h.goToBand(tree.frame, 'Feeds');
    const win = await h.openWindow(context, main, notNotice);
    await win.waitForSelector('#remind', { timeout: 40000 });
    assert.deepEqual(win.desktop.rect, [320, 200, 960, 800]);
    await win.waitForFunction(() => document.getElementById('close').getBoundingClientRect().width > 0, null, { timeout: 20000 });
    const fit = await win.evaluate(() => ({ width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight,
      innerWidth, innerHeight, close: document.getElementById('close').getBoundingClientRect().bottom }));
    assert.ok(fit.width <= fit.innerWidth && fit.height <= fit.innerHeight, `the form runs out of the window: ${JSON.stringify(fit)}`);
    assert.ok(fit.close > fit.innerHeight / 2, `the window is much larger than its form: ${JSON.stringify(fit)}`);
    await win.screenshot({ path: path.join(shots, 'windows-reminder.png') });
    // The organiser's tab, held by the dialog, names it in a strip that takes neither the focus
    // nor the pointer; the strip goes when the dialog ends.
    const held = await strip(page);
    assert.ok(/Import feeds/.test(held.text) && held.pointer === 'none' && held.width > 300 && held.height > 10, JSON.stringify(held));
    await page.keyboard.press('Tab');
    assert.deepEqual(await strip(page), held, 'the strip stays as it was, unfocused, over a key');
    await page.screenshot({ path: path.join(shots, 'windows-held.png') });
    const closed = win.ended();
    await win.keyboard.press('Escape');
    await closed;
    await strip(page, false);
    await h.goToBand(tree.frame, 'Catalogs');
    await tree.under('My Catalogs', 'Hills').first().waitFor({ timeout: 20000 });
    await o.tabIntoTree(page, tree.frame);
  });

  // The Forms band's New makes a form in the shared editor: in a tab, and no window.
  await h.step('the Forms band\'s New opens a new form\'s editor in a tab, no window of its own, the organiser not held', async () => {
    await h.goToBand(tree.frame, 'Forms');
    let band;
    for (const until = Date.now() + 20000; !band && Date.now() < until; await page.waitForTimeout(100))
      for (const f of h.tabFrames(page))
        if (await f.evaluate(() => innerWidth < 400 && !!document.getElementById('items') &&
            document.querySelectorAll('#toolbar td.toolbarButtonNormal').length > 0).catch(() => false)) band = f;
    assert.ok(band, 'the Forms band shows its list with its toolbar');
    const before = main.windows.length;
    // New is the band's first button (a picture alone in the narrow band).
    await band.locator('#toolbar td.toolbarButtonNormal').first().click();
    await page.waitForFunction(() => {
      const t = decodeURIComponent(decodeURIComponent((document.querySelector('#tabs .tab.active') || {}).title || ''));
      return /edit\.htm/.test(t) && /pluginGuid=\{00000000-0000-0000-0002-000000000008\}/i.test(t);
    }, null, { timeout: 20000 });
    let editor;
    for (const until = Date.now() + 20000; !editor && Date.now() < until; await page.waitForTimeout(100))
      for (const f of page.frames())
        if (await f.evaluate(() => !!document.getElementById('title') && !!document.getElementById('saveClose')).catch(() => false)) editor = f;
    assert.ok(editor, 'no editor of a new form');
    // Nothing typed: Escape closes it.
    await editor.focus('#title');
    await page.keyboard.press('Escape');
    await h.waitForActive(page, 'vlt://{general}/start.htm');
    assert.deepEqual(main.windows.slice(before).filter(notNotice), [], 'New opened a window of its own');
    await strip(page, false);
    await h.goToBand(tree.frame, 'Catalogs');
    await tree.under('My Catalogs', 'Hills').first().waitFor({ timeout: 20000 });
    await o.tabIntoTree(page, tree.frame);
  });

  await h.step('the chooser reopens at its page\'s size, not at the person\'s; a click ticks Beach, OK by the keyboard moves Hills', async () => {
    const win = await openChooser();
    assert.deepEqual(await fitsItsPage(win, '#cancel'), chooserRect, 'at its page\'s size again');
    const chooser = o.catalogTree(win.mainFrame());
    await (await chooser.shownUnder('My Catalogs', 'Beach')).first().click();
    const closed = win.ended();
    await o.tabTo(win, win.mainFrame(), 'ok');
    await win.keyboard.press('Enter');
    await closed;
    await tree.under('Beach', 'Hills').first().waitFor({ state: 'attached', timeout: 20000 });
  });

  // A dialog whose caller gives no size opens centred at the size its page asks, its form whole in
  // it and the window not much larger; Escape closes it (then `after` closes what opened it).
  const sizedByPage = (d) => h.step(`"${d.what}" opens centred at its page's size, its form whole`, async () => {
    await d.open();
    const win = await h.openWindow(context, main, notNotice);
    await win.waitForSelector(d.form, { timeout: 40000 });
    await fitsItsPage(win, d.last);
    if (d.check) await d.check(win);
    await win.screenshot({ path: path.join(shots, `windows-${d.what.replace(/\W+/g, '-').toLowerCase()}.png`) });
    const closed = win.ended();
    await win.keyboard.press('Escape');
    await closed;
    if (d.after) await d.after();
  });

  // The dialogs of the organiser's menu, the tree's and the toolbar's.
  const menu = (entry) => async () => {
    await tree.frame.locator('[title="The organiser\'s menu"]').click();
    await tree.frame.locator(`text="${entry}" >> visible=true`).first().click();
  };
  const toolbar = (...entries) => async () => {
    const bar = await h.toolbarFrame(page);
    for (const e of entries) {
      await bar.locator('td[tabindex] >> visible=true', { hasText: new RegExp(`^\\s*${e.replace(/[.()]/g, '\\$&')}\\s*$`) }).first().click();
    }
  };
  for (const d of [
    { what: 'Data files...', open: menu('Data files...'), form: '#openForm', last: '#create' },
    { what: 'Import...', open: menu('Import...'), form: '#pick', last: '#start' },
    { what: 'Export to a file', open: () => tree.menu('My Catalogs', 'Export to a file'), form: '#fileName', last: '#cancel',
      check: async (win) => {
        // Its buttons on one row, under the fields.
        const [field, ok, cancel] = await win.evaluate(() => ['description', 'ok', 'cancel'].map((id) => {
          const r = document.getElementById(id).getBoundingClientRect();
          return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
        }));
        assert.ok(ok.top >= field.bottom && ok.top === cancel.top && ok.right <= cancel.left,
          `the buttons are not on one row under the fields: ${JSON.stringify({ field, ok, cancel })}`);
      } },
    { what: 'Choose buttons...', open: toolbar('Buttons', 'Choose buttons...'), form: '#form', last: '#cancel' },
    { what: 'Export feeds (OPML)',
      open: async () => {
        await h.goToBand(tree.frame, 'Feeds');
        await tree.menu('Unread', 'Export feeds (OPML)');
      },
      form: '#form', last: '#close', after: () => h.goToBand(tree.frame, 'Catalogs') },
  ]) await sizedByPage(d);

  // The feed editor asks for its size itself: wider than tall, taller for a feed it edits.
  await h.step('the feed editor opens centred at its form\'s size, new and for a feed subscribed in it', async () => {
    // The organiser's menu that last switched the band is closed before it is opened again.
    await tree.frame.locator('text="Go to" >> visible=true').waitFor({ state: 'hidden', timeout: 20000 });
    await h.goToBand(tree.frame, 'Feeds');
    const shown = (t) => tree.frame.locator('a[_type="text"] >> visible=true', { hasText: new RegExp(`^${t}(\\(\\d+\\))?$`) }).first();
    // Switched: the feed band's own node is shown, the catalog band's tree no longer.
    await shown('Unread').waitFor({ timeout: 30000 });
    await tree.frame.locator('a[_type="text"][href*="-0001-000000000001}/list.htm"] >> visible=true').first()
      .waitFor({ state: 'hidden', timeout: 20000 });
    const editor = async (node, command, rect) => {
      await shown(node).click({ button: 'right' });
      await tree.command(command).click();
      const win = await h.openWindow(context, main, notNotice);
      await win.waitForSelector('#url', { timeout: 40000 });
      assert.deepEqual(await fitsItsPage(win, '#cancel'), rect, `${command}: at its form's size, centred`);
      return win;
    };
    let win = await editor('My Catalogs', 'New feed', [320, 420, 960, 580]);
    await win.click('#url');
    await win.keyboard.type(feedUrl);
    let closed = win.ended();
    await win.keyboard.press('Enter');
    await closed;
    // Downloaded and counted first: the node changes as the download lands, and a right-click
    // on it then can open no menu.
    await tree.frame.locator('a[_type="text"] >> visible=true', { hasText: /^Local News\(1\)$/ }).first().waitFor({ timeout: 30000 });
    win = await editor('Local News', 'Edit', [320, 360, 960, 640]);
    await win.waitForFunction(() => document.getElementById('title').value === 'Local News', null, { timeout: 20000 });
    await fitsItsPage(win, '#cancel');
    await win.screenshot({ path: path.join(shots, 'windows-feed-editor.png') });
    closed = win.ended();
    await win.keyboard.press('Escape');
    await closed;
    await h.goToBand(tree.frame, 'Catalogs');
  });

  // The start page's dialogs and its web parts'. A web part is added from its chooser by keys.
  let view;
  const addPart = async (catalogId) => {
    const n = await view.locator('#zone .webpartContainer').count();
    await view.click('#add');
    const win = await h.openWindow(context, main, notNotice);
    await win.focus(`button[catalogId="${catalogId}"]`);
    const closed = win.ended();
    await win.keyboard.press('Enter');
    await closed;
    await view.waitForFunction((k) => document.querySelectorAll('#zone .webpartContainer').length > k, n, { timeout: 20000 });
  };
  const LINKS = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D510}';
  const WEATHER = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D509}';
  await h.step('the start page shows, a links and a weather web part added from the chooser', async () => {
    view = await o.startPage(page);
    await addPart(LINKS);
    await addPart(WEATHER);
  });
  const caption = (title) => view.locator('.webpartCaption', { hasText: title }).first();
  const popupEntry = (t) => view.locator('td.toolbarButtonNormal_popup:visible', { hasText: new RegExp(`^\\s*${t}\\s*$`) }).first();
  // The properties of the links web part, in a window of their own while a property is edited.
  let properties;
  for (const d of [
    { what: 'Add a web part', open: () => view.click('#add'), form: '#parts button', last: '#cancel' },
    { what: 'Change the layout', open: () => view.click('#layout'), form: '#layouts button', last: '#cancel' },
    { what: 'Properties', open: () => caption('Links').locator('text=Properties').click(), form: '#rows', last: '#rows' },
    { what: 'A property',
      open: async () => {
        await caption('Links').locator('text=Properties').click();
        properties = await h.openWindow(context, main, notNotice);
        await properties.locator('[id^="edit-"]').first().click({ timeout: 40000 });
      },
      form: '#form', last: '#cancel',
      after: async () => {
        const closed = properties.ended();
        await properties.keyboard.press('Escape');
        await closed;
      } },
    { what: 'Add a link',
      open: async () => {
        await view.locator('.webpartContainer', { hasText: 'No links yet' }).locator('.webpartWarning').click({ button: 'right' });
        await popupEntry('Add a link').click();
      },
      form: '#form', last: '#cancel' },
    { what: 'Choose the city',
      open: async () => {
        await caption('Weather').locator('text=Commands').click();
        await popupEntry('Choose the city').click();
      },
      form: '#form', last: '#cancel' },
  ]) await sizedByPage(d);

  await h.step('Escape in a web part\'s Properties window ends that window and its page; the focus is back on the web part\'s caption', async () => {
    const before = await o.tabs(page);
    await caption('Links').locator('text=Properties').click();
    const win = await h.openWindow(context, main, notNotice);
    await win.waitForFunction(() => document.activeElement && /^edit-/.test(document.activeElement.id), null, { timeout: 40000 });
    const closed = win.ended();
    await win.keyboard.press('Escape');
    await closed;
    // Its address shows nothing any more: a browser opening it again is told the window ended.
    const again = await context.newPage();
    try {
      await again.goto(win.desktop.address);
      await again.waitForFunction(() => window.__vltClosed === true, null, { timeout: 20000 });
      assert.equal(await again.locator('#rows').count(), 0, 'the properties\' page is still shown at its address');
    } finally {
      await again.close();
    }
    assert.deepEqual(await o.tabs(page), before, 'the tabs after Escape');
    await view.waitForFunction(() => {
      const at = document.activeElement, c = at && at.closest && at.closest('.webpartCaption');
      return !!c && c.textContent.includes('Links');
    }, null, { timeout: 20000 }).catch(async (e) => {
      const at = await view.evaluate(() => { const a = document.activeElement; return a ? `${a.tagName}#${a.id}.${a.className}` : 'none'; });
      throw new Error(`the focus is on ${at}, not on the Links caption: ${e.message}`);
    });
  });

  // A bookmark added, then changed in its editor in the organiser: the data file holds a change
  // not saved yet. Answers the organiser's catalog tree.
  const changedBookmark = async (title, typed) => {
    await o.addBookmark(page, title, feedUrl);
    await page.locator('#tabs .tab[title^="vlt://{general}/start.htm"]:not([title*="url="])').first().click({ timeout: 10000 })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await o.tabs(page))}`); });
    const sidebar = o.catalogTree(await o.frameWith(page, '.pageFrameSidebar'));
    await h.goToBand(sidebar.frame, 'Catalogs').catch(() => {});
    // The editor shown for it (not the one it replaces) fills its fields from the item once it
    // has loaded: text typed before that would be replaced, and nothing would be changed.
    await h.markFrames(page);
    await sidebar.text(title).first().click();
    const editor = await h.freshFrameShowing(page, '#link');
    await editor.waitForFunction((t) => document.getElementById('title').value === t, title, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the editor's title reads "${await editor.inputValue('#title').catch(() => '?')}", not ${title}: ${e.message}`); });
    await editor.click('#title');
    await page.keyboard.press('End');
    await page.keyboard.type(typed);
    await page.keyboard.press('Tab');
    await editor.waitForFunction((t) => document.getElementById('title').value === t, title + typed, { timeout: 20000 });
    return sidebar;
  };

  await h.step('"Create and open" in the Data files window over a change not saved yet asks there; yes makes and opens the file', async () => {
    const sidebar = await changedBookmark('Harbour', ' view');
    await sidebar.frame.locator('[title="The organiser\'s menu"]').click();
    await sidebar.frame.locator('text="Data files..." >> visible=true').first().click();
    const win = await h.openWindow(context, main, notNotice);
    const asked = [];
    win.on('dialog', (d) => { asked.push(`window ${d.type()}: ${d.message()}`); d.accept(); });
    page.on('dialog', (d) => asked.push(`main ${d.type()}: ${d.message()}`));
    await win.waitForSelector('#createForm', { timeout: 40000 });
    await h.fill(win.locator('#newName'), 'Second');
    await h.fill(win.locator('#newPassword'), 'pw2');
    await h.fill(win.locator('#newPassword2'), 'pw2');
    await win.focus('#newPassword2');
    await win.keyboard.press('Enter');
    await win.ended(40000).catch(async (e) => { throw new Error(`${e.message}; asked: ${asked.join(' | ')}; says: ${await win.textContent('#message').catch(() => '?')}`); });
    // Asked once, in the window the person works in, not behind it in the main window.
    assert.equal(asked.length, 1, asked.join(' | '));
    assert.match(asked[0], /^window confirm: The open data file .*Windows\.vlt has changes that are not saved yet/);
    assert.ok(fs.existsSync(path.join(h.home, 'Documents', 'Veltrane', 'Second.vlt')), 'the new data file is made');
    await o.waitForActive(page, 'vlt://{general}/start.htm', undefined, 40000);
  });

  // The window's page closed in the browser is the window closed by its close box: the dialog
  // ends with no answer and its opener takes input again. A reload of it is no close.
  await h.step('the Data files window stays through a reload; its page closed while it asks ends it, the main window answers again', async () => {
    const sidebar = await changedBookmark('Lighthouse', ' north');
    const dataFiles = async () => {
      await sidebar.frame.locator('[title="The organiser\'s menu"]').click();
      await sidebar.frame.locator('text="Data files..." >> visible=true').first().click();
      const win = await h.openWindow(context, main, notNotice);
      await win.waitForSelector('#createForm', { timeout: 40000 });
      return win;
    };
    const win = await dataFiles();
    await win.reload();
    await win.waitForSelector('#createForm', { timeout: 40000 });
    // Longer than a reload may take to come back: the dialog is still there, and works.
    await win.waitForTimeout(4500);
    const asked = [];
    const question = new Promise((resolve) => win.on('dialog', (d) => { asked.push(`${d.type()}: ${d.message()}`); resolve(); }));
    await h.fill(win.locator('#newName'), 'Third');
    await h.fill(win.locator('#newPassword'), 'pw3');
    await h.fill(win.locator('#newPassword2'), 'pw3');
    await win.focus('#newPassword2');
    await win.keyboard.press('Enter');
    await question;
    assert.match(asked[0], /^confirm: The open data file .*Second\.vlt has changes that are not saved yet/);
    await win.close();
    // The main window answers again once a reload could have come back: its menu opens (while the
    // dialog held it a press there went to the dialog), and opens the window anew, which Escape
    // closes.
    const entry = sidebar.frame.locator('text="Data files..." >> visible=true').first();
    for (let i = 0; i < 20 && !(await entry.count()); ++i) {
      await sidebar.frame.locator('[title="The organiser\'s menu"]').click();
      await entry.waitFor({ timeout: 1000 }).catch(() => {});
    }
    await entry.click();
    const again = await h.openWindow(context, main, notNotice);
    await again.waitForSelector('#createForm', { timeout: 40000 });
    const closed = again.ended();
    await again.keyboard.press('Escape');
    await closed;
    assert.equal(asked.length, 1, asked.join(' | '));
    assert.ok(!fs.existsSync(path.join(h.home, 'Documents', 'Veltrane', 'Third.vlt')), 'a data file made though the question was not answered');
    await o.waitForActive(page, 'vlt://{general}/start.htm');
  });

  // Another file with a wrong password: told so in the window, which stays for another try; the
  // open file and the organiser's pages are as they were, and nothing is asked about the changes
  // not saved yet (they are not at stake). The right password then opens it.
  await h.step('a wrong password in the Data files window says so and keeps the open file; the right one opens the other file', async () => {
    const docs = path.join(h.home, 'Documents', 'Veltrane');
    const sidebar = o.catalogTree(await o.frameWith(page, '.pageFrameSidebar'));
    await sidebar.frame.locator('[title="The organiser\'s menu"]').click();
    await sidebar.frame.locator('text="Data files..." >> visible=true').first().click();
    const win = await h.openWindow(context, main, notNotice);
    const asked = [];
    win.on('dialog', (d) => { asked.push(`${d.type()}: ${d.message()}`); d.accept(); });
    await win.waitForSelector('#openForm', { timeout: 40000 });
    await o.says(win, 'current', path.join(docs, 'Second.vlt'));
    await h.fill(win.locator('#openFile'), path.join(docs, 'Windows.vlt'));
    await h.fill(win.locator('#openPassword'), 'not it');
    await win.focus('#openPassword');
    await win.keyboard.press('Enter');
    await o.says(win, 'message', 'password is not right');
    assert.deepEqual(asked, [], 'asked before the password was checked');
    // Longer than a redirect of the organiser's pages would take to show.
    await win.waitForTimeout(2000);
    assert.ok(!win.isClosed() && await win.locator('#openForm').isVisible(), 'the Data files window went away');
    const shown = await o.tabs(page);
    assert.ok(!shown.some((t) => t.url.includes('login.htm')), `the organiser went to the login page: ${JSON.stringify(shown)}`);
    await o.waitForActive(page, 'vlt://{general}/start.htm');
    await win.reload();
    await o.says(win, 'current', path.join(docs, 'Second.vlt'));
    // Again with the right password: the changes not saved yet are asked about, then it opens.
    await h.fill(win.locator('#openFile'), path.join(docs, 'Windows.vlt'));
    await h.fill(win.locator('#openPassword'), 'pw');
    await win.focus('#openPassword');
    await win.keyboard.press('Enter');
    await win.ended(40000).catch(async (e) => { throw new Error(`${e.message}; says: ${await win.textContent('#message').catch(() => '?')}`); });
    assert.equal(asked.length, 1, asked.join(' | '));
    assert.match(asked[0], /^confirm: The open data file .*Second\.vlt has changes that are not saved yet/);
    await o.waitForActive(page, 'vlt://{general}/start.htm', undefined, 40000);
  });
});
