// The feed reader as a person meets it, in the organiser shown by Debian's Chromium: a data file
// made at the login page, a feed subscribed by its address (a local HTTP feed server), an article
// written into it from the feed's menu and counted unread in the feed tree, and the feed marked
// read from its menu.
'use strict';
const assert = require('assert/strict');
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
require('fs').writeFileSync(h.env.VELTRANE_PROC_STAT, 'cpu  100 0 0 100 0 0 0 0\n');

const login = 'vlt://{system}/login.htm';
const start = 'vlt://{general}/start.htm';
const feeds = 'vlt://{feed}/catalogview.htm';
const subscribe = 'vlt://{feed}/edit.htm';

// The feed the person subscribes to: no articles of its own, so that the counts are the written
// article's whether or not the refresh service's download has come by then.
const articles = 0;
function rss() {
  let x = '<?xml version="1.0"?><rss version="2.0"><channel><title>Local News</title><link>http://127.0.0.1/</link>' +
    `<lastBuildDate>Sun, 27 Dec 2026 0${articles}:00:00 GMT</lastBuildDate>`;
  for (let i = 0; i < articles; i++)
    x += `<item><title>Story ${i}</title><link>http://127.0.0.1/story${i}</link>` +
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
const shows = (frame, text, ms = 30000) =>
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
    context = await h.launchBrowser();
    const page = await context.newPage();
    await page.goto(address);

    await h.step('a data file is made at the login page', async () => {
      const frame = await activeFrame(page, '#createForm');
      await frame.waitForFunction(() => document.getElementById('newFolder').value !== '', null, { timeout: 20000 });
      await frame.fill('#newName', 'Reader');
      await frame.fill('#newPassword', 'pw');
      await frame.fill('#newPassword2', 'pw');
      await frame.press('#newPassword2', 'Enter');
      await waitForActive(page, start, 30000);
    });


    let tree;
    await h.step('a feed subscribed by its address appears in the feed tree', async () => {
      await handOver(subscribe);
      await waitForActive(page, subscribe);
      const form = await activeFrame(page, '#url');
      await form.click('#url');
      await page.keyboard.type(feedUrl);
      await page.keyboard.press('Enter');
      await shows(form, 'Subscribed.', 20000);
      await handOver(feeds);
      await waitForActive(page, feeds);
      tree = await activeFrame(page, '#feeds');
      await shows(tree, feedUrl);
      assert.match(await tree.innerText('body'), /^Unread\n/);
    });

    const menuEntry = async (node, entry) => {
      await tree.getByText(node, { exact: true }).click({ button: 'right' });
      const item = tree.getByText(entry, { exact: true });
      await item.waitFor({ state: 'visible', timeout: 10000 });
      await item.click({ force: true });
    };

    await h.step('an article written into the feed from its menu is counted unread in the tree', async () => {
      await menuEntry(feedUrl, 'Write an article');
      await waitForActive(page, 'vlt://{feed}/appendarticle.htm');
      const editor = await activeFrame(page, '#title');
      await editor.click('#title');
      await page.keyboard.type('My own story');
      await editor.click('#content');
      await page.keyboard.type('Written <b>by hand</b>');
      await editor.click('#ok');
      await shows(editor, 'Saved.', 20000);
      // Back to the feed tree's tab: the tree has followed the store's events meanwhile.
      await page.click(`#tabs .tab[title="${feeds}"]`);
      await waitForActive(page, feeds);
      tree = await activeFrame(page, '#feeds');
      await shows(tree, 'Unread(1)');
      await shows(tree, `${feedUrl}(1)`);
    });

    await h.step('all marked read from the menu of the Unread node: the feed and the Unread node lose their counts', async () => {
      await menuEntry('Unread(1)', 'Mark all as read');
      await tree.waitForFunction((u) => !/Unread\(\d+\)/.test(document.body.innerText) && !document.body.innerText.includes(u + '('),
        feedUrl, { timeout: 20000 }).catch(async (e) => { throw new Error(`the tree shows "${await tree.innerText('body')}": ${e.message}`); });
    });
  } catch (e) {
    await h.step('the run', () => { throw e; });
  } finally {
    if (process.exitCode && main) console.log(`the main program's errors:\n${main.errText()}`);
    server.close();
    await h.finish(context);
  }
})();
