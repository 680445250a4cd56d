// The organiser's everyday journeys as a person makes them, in Debian's Chromium: the whole system
// installed into a fresh home, the main program as a real process, a local HTTP feed server.
// The first start makes a data file at the login page and lands on the start page with its
// sidebar and bands; a feed subscribed by its address is downloaded by the refresh service and its
// articles are counted unread in the feed tree, then marked read; an OPML file is imported.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { spawn } = require('child_process');
const h = require('harness.js');

// No keyring for this run: the test's password reaches no keyring of the machine's.
h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;
// The feed server is on this machine, which the refresh service fetches from only when told so; and
// a statistics file that never moves, so that the machine's own load never holds the downloads back.
h.env.VELTRANE_FEED_LOCAL = '1';
h.env.VELTRANE_PROC_STAT = path.join(h.home, 'stat');
fs.writeFileSync(h.env.VELTRANE_PROC_STAT, 'cpu  100 0 0 100 0 0 0 0\n');

const login = 'vlt://{system}/login.htm';
const start = 'vlt://{general}/start.htm';
const feeds = 'vlt://{feed}/catalogview.htm';
const subscribe = 'vlt://{feed}/edit.htm';
const importPage = 'vlt://{feed}/importfeeds.htm';

const articles = 3;
function rss() {
  let x = '<?xml version="1.0"?><rss version="2.0"><channel><title>Local News</title><link>http://127.0.0.1/</link>';
  for (let i = 0; i < articles; i++)
    x += `<item><title>Story ${i}</title><link>http://127.0.0.1/story${i}</link><guid>story${i}</guid>` +
      `<pubDate>Sun, 27 Dec 2026 0${i}:00:00 GMT</pubDate><description>Text of story ${i}</description></item>`;
  return x + '</channel></rss>';
}
let requests = 0;
const server = http.createServer((req, res) => {
  requests++;
  res.writeHead(200, { 'Content-Type': 'application/rss+xml; charset=utf-8' });
  res.end(rss());
});

const tabs = (page) => page.$$eval('#tabs .tab', (ts) => ts.map((t) => ({ url: t.title, active: t.classList.contains('active') })));
async function waitForActive(page, url, ms = 20000) {
  const until = Date.now() + ms;
  let last;
  while (Date.now() < until) {
    last = (await tabs(page)).find((t) => t.active);
    if (last && last.url.startsWith(url)) return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`the active tab shows ${JSON.stringify(last)}, not ${url}`);
}
// A second start hands its address to the running main program, as a link on the desktop does.
function handOver(url) {
  return new Promise((resolve, reject) => {
    const p = h.track(spawn(h.bin('Veltrane'), [url], { env: h.env, stdio: 'ignore' }));
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`the second start ended with ${code}`))));
  });
}
async function activeFrame(page, selector) {
  const n = await page.$$eval('#frames iframe', (fs) => fs.findIndex((f) => f.classList.contains('active')));
  const frame = await h.frameOf(page, n + 1);
  await frame.waitForSelector(selector, { timeout: 20000, state: 'attached' });
  return frame;
}
// The browser's frame (at any depth) that shows `selector`.
async function frameShowing(page, selector, ms = 20000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    for (const f of page.frames()) if (await f.$(selector).catch(() => null)) return f;
    await page.waitForTimeout(100);
  }
  throw new Error(`no frame shows ${selector}: the tabs ${JSON.stringify(await tabs(page))}`);
}
const shows = (frame, text, ms = 20000) =>
  frame.waitForFunction((t) => document.body.innerText.includes(t), text, { timeout: ms })
    .catch(async (e) => {
      throw new Error(`the page shows "${await frame.innerText('body')}", not ${text} (${requests} feed requests): ${e.message}`);
    });

(async () => {
  let context, main;
  try {
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const feedUrl = `http://127.0.0.1:${server.address().port}/news.xml`;
    h.installAll();
    main = h.startMain(login);
    const address = await main.address;
    context = await h.launchBrowser({ width: 1100, height: 700 });
    const page = await context.newPage();
    await page.goto(address);
    const made = path.join(h.home, 'Documents', 'Veltrane', 'Journeys.vlt');

    await h.step('first start: a data file made at the login page by keyboard, then the start page', async () => {
      const frame = await activeFrame(page, '#createForm');
      await frame.waitForFunction(() => document.getElementById('newFolder').value !== '', null, { timeout: 20000 });
      await frame.click('#newName');
      await page.keyboard.press('Control+A');  // the suggested name
      await page.keyboard.type('Journeys');
      await page.keyboard.press('Tab');  // the folder, filled in
      await page.keyboard.press('Tab');
      await page.keyboard.type('pw');
      await page.keyboard.press('Tab');
      await page.keyboard.type('pw');
      await page.keyboard.press('Enter');
      await waitForActive(page, start, 30000);
      assert.ok(fs.existsSync(made) && fs.statSync(made).size > 0,
        `the new data file exists: ${fs.readdirSync(path.dirname(made))}`);
    });

    await h.step('the start page shows the sidebar with its bands', async () => {
      const frame = await activeFrame(page, '.frameSplitterV');
      await frame.waitForSelector('.bandListItem', { timeout: 20000 });
      const entries = await frame.$$eval('.bandListItem', (a) => a.map((e) => e.textContent));
      assert.ok(entries.includes('Feeds'), `the bands: ${entries}`);
      assert.ok(await frame.isVisible('.bandListItem >> text=Feeds'));
    });

    let tree;
    await h.step('feeds: a feed subscribed by its address is downloaded and its articles are counted unread', async () => {
      await handOver(subscribe);
      await waitForActive(page, subscribe);
      const form = await activeFrame(page, '#url');
      await form.click('#url');
      await page.keyboard.type(feedUrl);
      await page.keyboard.press('Enter');
      await shows(form, 'Subscribed.');
      await handOver(feeds);
      await waitForActive(page, feeds);
      tree = await activeFrame(page, '#feeds');
      await shows(tree, feedUrl);
      // The refresh service fetches the new feed from the server and merges its articles.
      await shows(tree, `${feedUrl}(${articles})`, 30000);
      assert.ok(requests > 0, 'the feed server was asked');
    });

    await h.step('feeds: all marked read from the menu of the Unread node', async () => {
      // The Unread node's own count does not always follow a download yet: it is found by its name.
      await tree.getByText(/^Unread(\(\d+\))?$/).click({ button: 'right' });
      const item = tree.getByText('Mark all as read', { exact: true });
      await item.waitFor({ state: 'visible', timeout: 10000 });
      await item.click({ force: true });
      await tree.waitForFunction((u) => !/Unread\(\d+\)/.test(document.body.innerText) && !document.body.innerText.includes(u + '('),
        feedUrl, { timeout: 20000 })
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
  } catch (e) {
    await h.step('the run', () => { throw e; });
  } finally {
    if (process.exitCode && main) console.log(`the main program's errors:\n${main.errText()}`);
    server.close();
    await h.finish(context);
  }
})();
