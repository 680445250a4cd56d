// The organiser's everyday journeys as a person makes them, in Debian's Chromium: the whole system
// installed into a fresh home, the main program as a real process, a local HTTP feed server.
// The first start makes a data file at the login page and lands on the start page with its
// sidebar and bands; a feed subscribed by its address is downloaded by the refresh service and its
// articles are counted unread in the feed tree, then marked read; lists of feeds (OPML) are
// imported, followed by the open feed tree, and exported.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');
const { dismissReminder, dialogs } = require('organizer.js');

h.feedEnvironment();

const login = 'vlt://{system}/login.htm';
const feeds = 'vlt://{feed}/catalogview.htm';
const importPage = 'vlt://{feed}/importfeeds.htm';

const articles = 3;
const feed = h.feedServer('Local News', Array.from({ length: articles }, (_, i) => `Story ${i}`));
const { waitForActive, handOver, activeFrame } = h;
const shows = (frame, text, ms) => h.shows(frame, text, ms, () => ` (${feed.requests} feed requests)`);

let feedUrl;
h.run({ setUp: async () => { feedUrl = await feed.listen(); }, show: login, viewport: { width: 1100, height: 700 },
  end: () => feed.close() }, async ({ page }) => {
  await h.step('first start: a data file made at the login page by keyboard, then the start page', async () => {
    const made = await h.createDataFile(page, 'Journeys');
    assert.ok(fs.existsSync(made) && fs.statSync(made).size > 0,
      `the new data file exists: ${fs.readdirSync(path.dirname(made))}`);
  });

  await h.step('the start page shows the sidebar with its bands', async () => {
    const frame = await activeFrame(page, '.frameSplitterV');
    const node = (t) => frame.locator('a[_type="text"]', { hasText: new RegExp('^' + t + '(\\(\\d+\\))?$') }).first();
    await node('My Catalogs').waitFor({ timeout: 20000 });
    // The start menu offers the feed band (the feed tree is the feed page's in this journey).
    await frame.locator('[title="The organiser\'s menu"]').click();
    await frame.locator('text="Go to" >> visible=true').first().hover();
    await frame.locator('text="Feeds" >> visible=true').last().waitFor({ timeout: 10000 });
    await page.keyboard.press('Escape');
  });

  let tree;
  await h.step('feeds: a feed subscribed by its address is downloaded and its articles are counted unread', async () => {
    await h.subscribe(page, feedUrl);
    await handOver(feeds);
    await dismissReminder(page);
    await waitForActive(page, feeds);
    tree = await activeFrame(page, '#feeds');
    // The refresh service fetches the new feed from the server and merges its articles; the
    // feed takes its document's title.
    await shows(tree, `Local News(${articles})`, 30000);
    assert.ok(feed.requests > 0, 'the feed server was asked');
  });

  await h.step('feeds: all marked read from the menu of the Unread node', async () => {
    // The Unread node's own count does not always follow a download yet: it is found by its name.
    await tree.getByText(/^Unread(\(\d+\))?$/).click({ button: 'right' });
    const item = tree.getByText('Mark all as read', { exact: true });
    await item.waitFor({ state: 'visible', timeout: 10000 });
    await item.click({ force: true });
    await tree.waitForFunction((u) => !/Unread\(\d+\)/.test(document.body.innerText) && !document.body.innerText.includes(u + '('),
      'Local News', { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the tree shows "${await tree.innerText('body')}": ${e.message}`); });
  });

  await h.step('feeds: an OPML file is imported from the import page', async () => {
    const list = path.join(h.home, 'my feeds.opml');
    fs.writeFileSync(list, '<?xml version="1.0" encoding="UTF-8"?><opml version="2.0"><head><title>Mine</title></head><body>' +
      '<outline text="Weather Log" type="rss" xmlUrl="http://127.0.0.1:1/weather.xml"/></body></opml>');
    await handOver(importPage);
    await waitForActive(page, importPage);
    const form = await activeFrame(page, '#file');
    await form.click('#file');
    await page.keyboard.type(list);
    await page.keyboard.press('Enter');
    await shows(form, 'Imported from');
  });

  await h.step('feeds: a list imported at the OPML page appears in the open feed tree', async () => {
    const list = path.join(h.home, 'night.opml');
    fs.writeFileSync(list, '<?xml version="1.0" encoding="UTF-8"?><opml version="1.1"><body><outline text="Night Shift">' +
      '<outline text="Night Log" type="rss" xmlUrl="http://127.0.0.1:1/night.xml"/></outline>' +
      '<outline text="Later Reading"/></body></opml>');
    await handOver('vlt://{feed}/importopml.htm');
    await waitForActive(page, 'vlt://{feed}/importopml.htm');
    const form = await activeFrame(page, '#file');
    await h.fill(form.locator('#file'), list);
    await form.press('#file', 'Enter');
    await shows(form, `Imported from ${list}.`);
    // The feed tree shown before follows the store's events: the new catalog and the feed of the
    // import page before it, without a reload.
    await page.click(`#tabs .tab[title="${feeds}"]`);
    await waitForActive(page, feeds);
    await shows(tree, 'Night Shift');
    await shows(tree, 'Weather Log');
    await shows(tree, 'Later Reading');
  });

  // The person's folders are written, an empty one too; the system's own comments catalog, which
  // holds only its local feed of posted comments, is not one of them.
  await h.step('feeds: all feeds exported at the OPML page, the person\'s catalogs kept', async () => {
    const file = path.join(h.home, 'all feeds.opml');
    await handOver('vlt://{feed}/exportopml.htm');
    await waitForActive(page, 'vlt://{feed}/exportopml.htm');
    const form = await activeFrame(page, '#file');
    // No file chooser can be shown here: the page says so in its box, and the path is typed instead.
    await form.click('#browse');
    await form.waitForFunction(() => document.getElementById('message').innerText !== '', null, { timeout: 10000 });
    assert.equal(await form.innerText('#message'), 'No file chooser could be shown here: type the path of the file in the box.');
    assert.equal(await form.getAttribute('#message', 'class'), 'message error');
    await form.waitForFunction(() => document.activeElement && document.activeElement.id === 'file', null, { timeout: 5000 });
    await h.fill(form.locator('#file'), file);
    await form.press('#file', 'Enter');
    await shows(form, `Exported to ${file}.`);
    const written = fs.readFileSync(file, 'utf8');
    assert.ok(written.includes(`xmlUrl="${feedUrl}"`), written);
    assert.match(written, /<outline text="Night Shift">\s*<outline text="Night Log"[^>]*xmlUrl="http:\/\/127\.0\.0\.1:1\/night\.xml"/, written);
    assert.match(written, /<outline text="Later Reading"\s*\/>/, written);
    assert.deepEqual(written.match(/<outline text="\*[^"]*"/g), null, written);
    assert.deepEqual(written.match(/<outline /g).length, 5, written);
  });

  await h.step('feeds: exported again to a typed path of a file there, the page asks first: "no" keeps it, "yes" replaces it', async () => {
    const file = path.join(h.home, 'all feeds.opml');
    fs.writeFileSync(file, 'older');
    const form = await activeFrame(page, '#file');
    const { asked, answers, off } = dialogs(page);
    try {
      answers.push(false);
      await form.press('#file', 'Enter');
      await form.waitForFunction(() => document.activeElement && document.activeElement.id === 'file' &&
        document.activeElement.selectionEnd - document.activeElement.selectionStart === document.activeElement.value.length, null, { timeout: 20000 });
      assert.deepEqual(asked, [`confirm: ${file} already exists. Replace it?`]);
      assert.equal(await form.inputValue('#file'), file, 'the path typed is kept after "no"');
      assert.equal(fs.readFileSync(file, 'utf8'), 'older', 'written over after "no"');
      answers.push(true);
      await form.press('#file', 'Enter');
      await shows(form, `Exported to ${file}.`);
      assert.equal(asked.length, 2, asked.join(' | '));
      assert.ok(fs.readFileSync(file, 'utf8').includes(`xmlUrl="${feedUrl}"`), 'the file written again');
    } finally {
      off();
    }
  });
});
