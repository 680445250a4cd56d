// Feeds that do not download, as a person meets them in the organiser `VeltraneStart /organize`
// starts (as scripts/run does), against `python3 -m http.server` on this machine: without
// VELTRANE_FEED_LOCAL=1 a feed served here is refused, and its article list and its editor say
// why and how to allow it; started again with the setting, the feed's refresh from its menu
// downloads it. A feed at an address where nothing listens and one the server does not have show
// their failures; a live feed without articles shows none.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const net = require('net');
const path = require('path');
const { spawn } = require('child_process');
const h = require('harness.js');
const o = require('organizer.js');

// No keyring and a processor statistics file that never moves (one download at a time whatever
// this machine's load); local feeds are refused until the organiser is started again.
h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;
h.env.VELTRANE_PROC_STAT = path.join(h.home, 'stat');
fs.writeFileSync(h.env.VELTRANE_PROC_STAT, 'cpu  100 0 0 100 0 0 0 0\n');
delete h.env.VELTRANE_FEED_LOCAL;

const site = path.join(h.home, 'site');
fs.mkdirSync(site);
fs.writeFileSync(path.join(site, 'feed.xml'), '<?xml version="1.0"?><rss version="2.0"><channel><title>Local News</title>' +
  '<link>http://news.example/</link><item><title>Story 0</title><link>http://news.example/0</link>' +
  '<guid>story0</guid><description>Text of Story 0</description></item></channel></rss>');
fs.writeFileSync(path.join(site, 'quiet.xml'), '<?xml version="1.0"?><rss version="2.0"><channel><title>Quiet News</title>' +
  '<link>http://quiet.example/</link></channel></rss>');

const freePort = () => new Promise((resolve) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});
// The server's log: one line a request ("GET /feed.xml HTTP/1.1" 200 -).
let served = '';
const asked = (file) => served.split('\n').filter((l) => l.includes(`"GET /${file} `)).length;
let base, dead;
async function serve() {
  const port = await freePort();
  dead = `http://127.0.0.1:${await freePort()}/feed.xml`;  // nothing listens there
  const p = h.track(spawn('python3', ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', site],
    { stdio: ['ignore', 'ignore', 'pipe'] }));
  p.stderr.on('data', (d) => { served += d; });
  base = `http://127.0.0.1:${port}`;
  for (const until = Date.now() + 20000; ;) {
    const up = await new Promise((r) => net.connect(port, '127.0.0.1').on('connect', function () { this.end(); r(true); })
      .on('error', () => r(false)));
    if (up) return;
    if (Date.now() > until) throw new Error('the feed server does not start');
    await new Promise((r) => setTimeout(r, 100));
  }
}

const refusal = ['127.0.0.1 is on this machine or a local network', 'VELTRANE_FEED_LOCAL=1'];
h.run({ start: o.startOrganizer, setUp: serve }, async ({ page, context }) => {
  let frame;
  const toBand = async () => {
    await h.toTab(page, 'vlt://{general}/start.htm');
    frame = await h.activeFrame(page, '.frameSplitterV');
    await h.goToBand(frame, 'Feeds');
  };
  const node = (label) => frame.locator('a[_type="text"]:visible', { hasText: new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) });
  // The feed's article list, opened from its node, once its message says `says` (every text of
  // it, or nothing when none is given). The download is told after it ends: the list is opened
  // again, as a person would look again.
  let shown = null;
  const listSays = async (label, says) => {
    let text = '';
    for (let attempt = 1; attempt <= 8; attempt++) {
      if (shown) await shown.evaluate(() => { window.listedBefore = true; }).catch(() => {});
      await node(label).click();
      const list = await h.frameShowing(page, '#list');
      await list.waitForFunction(() => !window.listedBefore, null, { timeout: 10000 }).catch(() => {});
      shown = list;
      const wanted = (t) => (says ? says.every((s) => t.includes(s)) : t === '');
      for (const until = Date.now() + 3000; Date.now() < until; await page.waitForTimeout(200)) {
        text = await list.innerText('#message').catch(() => '');
        if (wanted(text)) return list;
      }
    }
    throw new Error(`the list of ${label} says "${text}", not ${JSON.stringify(says || '')}`);
  };
  // An entry of the node's menu: the first menu opened on it holds it.
  const menuEntry = async (label, entry) => {
    await node(label).click({ button: 'right' });
    const item = frame.getByText(entry, { exact: true });
    await item.waitFor({ state: 'visible', timeout: 10000 }).catch(() => {
      throw new Error(`the first menu of ${label} has no "${entry}"`);
    });
    await item.click({ force: true });
  };

  const local = () => `${base}/feed.xml`;
  await h.step('a feed served on this machine, subscribed without VELTRANE_FEED_LOCAL=1, says in its list why it is refused', async () => {
    await h.subscribe(page, local());
    await toBand();
    await o.dismissReminder(page);
    const list = await listSays(local(), refusal);
    assert.match(await list.getAttribute('#message', 'class'), /\berror\b/);
    assert.equal(asked('feed.xml'), 0, 'nothing reached the server');
  });

  await h.step('the feed\'s editor says it too', async () => {
    await h.toTab(page, 'vlt://{general}/start.htm');
    await menuEntry(local(), 'Edit');
    let form = null;
    for (const until = Date.now() + 20000; !form; await page.waitForTimeout(100)) {
      for (const p of context.pages()) for (const f of p.frames()) if (!form && await f.$('#interval').catch(() => null)) form = f;
      if (!form && Date.now() > until) throw new Error('no feed editor is shown');
    }
    await h.shows(form, refusal[0], 10000);
    await h.shows(form, refusal[1], 10000);
    await form.click('#title');
    await form.page().keyboard.press('Escape');
  });

  // Just after a start the sidebar shows the Catalogs band, whose tree holds the feed too: the
  // menu opened on the feed once the Feeds band shows is the feed's own.
  await h.step('started again with VELTRANE_FEED_LOCAL=1, the feed\'s first menu refreshes it and it is downloaded', async () => {
    h.env.VELTRANE_FEED_LOCAL = '1';
    ({ page } = await o.restart(context, page, ['/VeltraneAgent']));
    shown = null;
    await toBand();
    await node(local()).waitFor({ timeout: 20000 });
    await menuEntry(local(), 'Refresh the feed');
    await h.shows(frame, 'Local News(1)', 30000);
    assert.ok(asked('feed.xml') > 0, 'the server was asked');
    const list = await listSays('Local News(1)');
    await h.shows(list, 'Story 0');
  });

  await h.step('an address where nothing listens and a file the server does not have show their failures; a quiet feed none', async () => {
    for (const [url, says] of [[dead, ['The download failed:']], [`${base}/gone.xml`, ['The server answered 404']],
      [`${base}/quiet.xml`, null]]) {
      await h.subscribe(page, url);
      await toBand();
      if (!says) {
        await h.shows(frame, 'Quiet News', 30000);
        const list = await listSays('Quiet News');
        assert.ok(!(await list.innerText('#list')).includes('Story'), 'the quiet feed lists no article');
      } else {
        await listSays(url, says);
      }
    }
    assert.ok(asked('gone.xml') > 0, 'the missing file was asked for');
  });
});
