// The feed reader as a person meets it, in the organiser shown by Debian's Chromium, against a
// local HTTP feed server: a data file made at the login page, a feed subscribed by its address and
// downloaded by the refresh service, its articles listed from the feed band, one read (it turns
// read, the counts drop), another flagged, a refresh that brings two new articles (the counts rise
// by two), the read one marked unread from the list's toolbar, an article written from the feed's
// menu, everything marked read, and a list of feeds imported while the feed band is open.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');
const { dismissReminder } = o;

h.feedEnvironment();

const login = 'vlt://{system}/login.htm';
const start = 'vlt://{general}/start.htm';

const feed = h.feedServer('Local News', ['Story 0', 'Story 1', 'Story 2']);
const shows = (frame, text, ms = 30000) => h.shows(frame, text, ms, () => ` (${feed.requests} feed requests)`);

let feedUrl;
h.run({ setUp: async () => { feedUrl = await feed.listen(); }, show: login, end: () => feed.close() }, async ({ page, context }) => {
  await h.step('a data file is made at the login page', async () => {
    await h.createDataFile(page, 'Reader');
  });

  // The start page's frame: the feed band's tree in its sidebar, article lists in its content.
  let frame;
  const toStart = () => h.toTab(page, start);
  const node = (label) => frame.getByText(label, { exact: true });
  const menuEntry = async (label, entry) => {
    await node(label).click({ button: 'right' });
    const item = frame.getByText(entry, { exact: true });
    await item.waitFor({ state: 'visible', timeout: 10000 });
    await item.click({ force: true });
  };
  // The article list of the feed, opened from its node in the feed band. The list shown before is
  // marked: the one waited for is the page loaded afresh. A click that opens nothing (the node
  // was being relabelled) is made again, as a person would.
  let shown = null;
  const openList = async (label) => {
    if (shown) await shown.evaluate(() => { window.listedBefore = true; }).catch(() => {});
    for (let attempt = 1; ; attempt++) {
      await node(label).click();
      const list = await h.frameShowing(page, '#list');
      const fresh = await list.waitForFunction(() => !window.listedBefore && document.body.innerText.includes('Story 0'),
        null, { timeout: attempt < 3 ? 5000 : 20000 }).then(() => true, () => false);
      if (fresh) return (shown = list);
      if (attempt >= 3) throw new Error(`the list shows "${await list.innerText('body')}"`);
    }
  };
  const flagOf = (list, title) => list.locator('tr', { hasText: title }).locator('img[flag]').getAttribute('flag');

  await h.step('a feed subscribed by its address is downloaded: the feed band counts its articles unread', async () => {
    await h.subscribe(page, feedUrl);
    await toStart();
    frame = await h.activeFrame(page, '.frameSplitterV');
    await h.goToBand(frame, 'Feeds');
    await dismissReminder(page);
    await shows(frame, `Local News(3)`);
    await shows(frame, 'Unread(3)');
    assert.ok(feed.requests > 0, 'the feed server was asked');
  });

  let list;
  await h.step('the feed node opens its article list in the organiser; an article read there turns read', async () => {
    list = await openList(`Local News(3)`);
    for (const t of ['Story 1', 'Story 2']) await shows(list, t);
    // The message box above the toolbar takes room only while it says something.
    const room = () => list.evaluate(() => ({
      message: document.getElementById('message').offsetHeight,
      toolbar: document.getElementById('toolbar').getBoundingClientRect().top - parseFloat(getComputedStyle(document.body).paddingTop),
    }));
    assert.deepEqual(await room(), { message: 0, toolbar: 0 });
    await list.evaluate(() => { document.getElementById('message').innerText = 'A word'; });
    assert.ok((await room()).message > 0, 'a message shows');
    await list.evaluate(() => { document.getElementById('message').innerText = ''; });
    await list.getByText('Story 1', { exact: true }).click();
    // The reading page shows in the details pane beside the list: slow on a busy machine.
    let article = null;
    for (const until = Date.now() + 45000; !article; await page.waitForTimeout(200)) {
      for (const f of page.frames()) if (await f.$('#content').catch(() => null)) article = f;
      if (!article && Date.now() > until) assert.fail(`the reading page is not shown: the tabs ${JSON.stringify(await h.tabs(page))}`);
    }
    await shows(article, 'Text of Story 1');
    await shows(frame, `Local News(2)`);
    await shows(frame, 'Unread(2)');
  });

  await h.step('another article flagged from its flag cell stays flagged in the store', async () => {
    list = await openList(`Local News(2)`);
    assert.equal(await flagOf(list, 'Story 2'), '0');
    await list.locator('tr', { hasText: 'Story 2' }).locator('img[flag]').click();
    await list.waitForFunction(() => [...document.querySelectorAll('tr')]
      .some((r) => r.innerText.includes('Story 2') && r.querySelector('img[flag]').getAttribute('flag') !== '0'));
    // Listed afresh from the store at once: the flag is still there, and only on that article.
    list = await openList(`Local News(2)`);
    await list.waitForFunction(() => [...document.querySelectorAll('tr')]
      .some((r) => r.innerText.includes('Story 2') && r.querySelector('img[flag]').getAttribute('flag') !== '0'),
    null, { timeout: 10000 });
    assert.equal(await flagOf(list, 'Story 0'), '0');
  });

  await h.step('a refresh from the feed menu brings two new articles: the counts rise by two', async () => {
    const asked = feed.requests;
    feed.articles.push('Story 3', 'Story 4');
    await menuEntry(`Local News(2)`, 'Refresh the feed');
    await shows(frame, `Local News(4)`);
    await shows(frame, 'Unread(4)');
    assert.ok(feed.requests > asked, 'the feed server was asked again');
    list = await openList(`Local News(4)`);
    await shows(list, 'Story 4');
  });

  await h.step('the read article chosen in the list and marked unread from its toolbar is counted again', async () => {
    await list.locator('tr', { hasText: 'Story 1' }).locator('input[type=checkbox]').click();
    await list.getByText('Mark as unread', { exact: true }).click();
    await shows(frame, `Local News(5)`);
    await shows(frame, 'Unread(5)');
  });

  await h.step('an article written into the feed from its menu is counted unread', async () => {
    await menuEntry(`Local News(5)`, 'Write an article');
    await h.waitForActive(page, 'vlt://{feed}/appendarticle.htm');
    const editor = await h.activeFrame(page, '#title');
    await editor.click('#title');
    await page.keyboard.type('My own story');
    await editor.click('#content');
    await page.keyboard.type('Written <b>by hand</b>');
    await editor.click('#ok');
    await shows(editor, 'Saved.', 20000);
    await toStart();
    await shows(frame, `Local News(6)`);
  });

  await h.step('all marked read from the menu of the Unread node: the feed and the Unread node lose their counts', async () => {
    await menuEntry('Unread(6)', 'Mark all as read');
    await frame.waitForFunction((u) => !/Unread\(\d+\)/.test(document.body.innerText) && !document.body.innerText.includes(u + '('),
      'Local News', { timeout: 20000 }).catch(async (e) => { throw new Error(`the tree shows "${await frame.innerText('body')}": ${e.message}`); });
  });

  const treeNode = (label) => frame.locator('a[_type="text"]:visible', { hasText: new RegExp(`^${label}$`) });
  // The entries of the open node menu in order, a separator as '-'.
  const shownEntry = (text) => frame.locator(`text="${text}" >> visible=true`);
  const menuShown = () => shownEntry('Write an article').evaluate((e) => {
    const rows = [...e.closest('table').rows].filter((r) => r.offsetParent);
    return rows.map((r) => (r.querySelector('[class*="eparator"], hr') ? '-' : r.innerText.trim())).filter((t) => t);
  });
  // Edit from the feed's menu: the feed's editor, with the feed's fields. `open` asks for it
  // another way than by the mouse on the node in the band shown.
  const editFeed = async (label, open) => {
    if (open) {
      await open();
    } else {
      await treeNode(label).click({ button: 'right' });
      await shownEntry('Edit').click();
    }
    let form = null, dialog = null;
    for (const until = Date.now() + 20000; !form;) {
      for (const p of context.pages()) for (const f of p.frames()) if (!form && await f.$('#interval').catch(() => null)) { form = f; dialog = p; }
      if (!form && Date.now() > until) throw new Error('no feed editor is shown');
      if (!form) await page.waitForTimeout(100);
    }
    // The feed is read once the page is in place.
    await form.waitForFunction(() => document.getElementById('url').value || document.getElementById('message').innerText,
      null, { timeout: 10000 });
    // Closed, its tab is gone.
    dialog.ended = () => page.waitForFunction(() => true).then(async () => {
      for (const until = Date.now() + 20000; (await h.tabs(page)).some((t) => /edit\.htm/.test(t.url));) {
        if (Date.now() > until) throw new Error('the feed editor stays open');
        await page.waitForTimeout(100);
      }
    });
    return { dialog, form };
  };
  const retype = async (dialog, form, id, text) => {
    await form.click(id);
    await dialog.keyboard.press('Control+A');
    await dialog.keyboard.type(text);
  };

  await h.step('the feed menu shows no empty separators; its Edit changes the feed\'s title and interval', async () => {
    await treeNode('Local News').click({ button: 'right' });
    await shownEntry('Write an article').waitFor({ timeout: 10000 });
    const entries = await menuShown();
    assert.deepEqual(entries, ['Mark the feed as read', 'Refresh the feed', '-', 'Open', 'Edit', '-', 'Move to', 'Also file in',
      'Take out of', 'Copy to', '-', 'Delete', '-', 'Write an article'], JSON.stringify(entries));
    await page.keyboard.press('Escape');
    let { dialog, form } = await editFeed('Local News');
    assert.equal(await form.inputValue('#url'), feedUrl);
    assert.equal(await form.inputValue('#title'), 'Local News');
    assert.equal(await form.inputValue('#interval'), '0');
    // A count of minutes that is none is refused, and the feed is left as it was.
    await retype(dialog, form, '#interval', 'often');
    await dialog.keyboard.press('Enter');
    await shows(form, 'whole number', 10000);
    await retype(dialog, form, '#interval', '45');
    await retype(dialog, form, '#title', 'Town News');
    await dialog.keyboard.press('Enter');
    await dialog.ended();
    await treeNode('Town News').waitFor({ timeout: 20000 });
    ({ dialog, form } = await editFeed('Town News'));
    assert.equal(await form.inputValue('#title'), 'Town News');
    assert.equal(await form.inputValue('#interval'), '45');
    assert.equal(await form.inputValue('#url'), feedUrl);
    await form.click('#title');
    await dialog.keyboard.press('Escape');
    await dialog.ended();
  });

  await h.step('Edit of a feed in the Catalogs band, by the keys, opens the same editor; Escape leaves the feed as it was', async () => {
    await h.goToBand(frame, 'Catalogs');
    const tree = o.catalogTree(frame);
    await tree.shownUnder('My Catalogs', 'Town News');
    const tabsBefore = (await h.tabs(page)).length;
    const { dialog, form } = await editFeed('Town News', async () => {
      await o.tabIntoTree(page, frame);
      await o.keysTo(page, frame, 'Town News');
      await o.menuCommand(page, frame, 'Edit');
    });
    assert.equal(await form.inputValue('#url'), feedUrl);
    assert.equal(await form.inputValue('#title'), 'Town News');
    assert.equal(await form.inputValue('#interval'), '45');
    // Its form whole, nothing to scroll, in a window of 1280x800 and in a smaller one.
    const size = dialog.viewportSize();
    try {
      for (const at of [{ width: 1280, height: 800 }, { width: 900, height: 700 }]) {
        await dialog.setViewportSize(at);
        const fit = await form.evaluate(() => ({ width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight,
          innerWidth, innerHeight, cancel: document.getElementById('cancel').getBoundingClientRect().bottom }));
        assert.ok(fit.width <= fit.innerWidth && fit.height <= fit.innerHeight && fit.cancel <= fit.innerHeight,
          `the form runs out of the window at ${at.width}x${at.height}: ${JSON.stringify(fit)}`);
      }
    } finally {
      await dialog.setViewportSize(size);
    }
    await form.click('#title');
    await dialog.keyboard.press('Escape');
    await dialog.ended();
    // Edit opened the editor alone: no list of the feed's articles came with it.
    assert.equal((await h.tabs(page)).length, tabsBefore, JSON.stringify(await h.tabs(page)));
    await h.goToBand(frame, 'Feeds');
  });

  await h.step('a list of feeds imported while the feed band is open: the import ends and the band shows its folder', async () => {
    const file = path.join(h.home, 'evening.opml');
    fs.writeFileSync(file, '<?xml version="1.0" encoding="UTF-8"?><opml version="1.1"><body><outline text="Evening">' +
      '<outline text="Evening Log" type="rss" xmlUrl="http://127.0.0.1:1/evening.xml"/></outline></body></opml>');
    const address = 'vlt://{feed}/importfeeds.htm';
    await h.handOver(address);
    await h.waitForActive(page, address);
    const form = await h.activeFrame(page, '#file');
    await form.click('#file');
    await page.keyboard.type(file);
    await page.keyboard.press('Enter');
    await shows(form, 'Imported from', 20000);
    await toStart();
    await shows(frame, 'Evening');
  });
});
