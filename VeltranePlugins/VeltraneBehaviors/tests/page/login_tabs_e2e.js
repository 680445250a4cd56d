// The organiser after a data file is made on the login page: the main window holds one start page
// and keeps holding one; it does not go on opening tabs of its own. A band of catalogs opened in
// the start page leaves the window's tabs as they are too, and so does the main program started
// by COM while it runs; a second start's address comes as one tab.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const { spawn } = require('child_process');
const h = require('harness.js');

h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;

const login = 'vlt://{system}/login.htm';
const start = 'vlt://{general}/start.htm';

const o = require('organizer.js');
const { activeFrame, createDataFile } = o;
// Addresses and the active one: a tab's label follows its page's title.
const tabs = async (page) => (await o.tabs(page)).map(({ url, active }) => ({ url, active }));
// The window's tabs, looked at every 100 ms for ms: the most seen at once, and the last seen.
async function watchTabs(page, ms) {
  const until = Date.now() + ms;
  let most = 0;
  let last = [];
  while (Date.now() < until) {
    last = await tabs(page);
    most = Math.max(most, last.length);
    await page.waitForTimeout(100);
  }
  return { most, last };
}
const starts = (ts) => ts.filter((t) => t.url.startsWith(start));
// The main program as COM starts it for a client that finds none published, or a second start.
function run(args) {
  return new Promise((resolve) => {
    const p = h.track(spawn(h.bin('Veltrane'), args, { env: h.env, stdio: ['ignore', 'ignore', 'pipe'] }));
    p.on('exit', (code) => resolve(code));
  });
}

h.run({ show: login }, async ({ page }) => {
  await h.step('a data file made on the login page opens one start page', async () => {
    await createDataFile(page, 'Tabs', 's3cret');
    const until = Date.now() + 20000;
    while (Date.now() < until && !starts(await tabs(page)).some((t) => t.active)) await page.waitForTimeout(100);
    assert.equal(starts(await tabs(page)).filter((t) => t.active).length, 1, JSON.stringify(await tabs(page)));
  });

  let before;
  await h.step('the window keeps its tabs: no start page opens by itself', async () => {
    before = await tabs(page);
    // Several of the once-a-second openings would have come by now.
    const seen = await watchTabs(page, 3500);
    assert.deepEqual(seen.last, before);
    assert.equal(seen.most, before.length);
    assert.equal(starts(seen.last).length, 1, JSON.stringify(seen.last));
  });

  await h.step('a catalog of the catalog band opens its list in the start page, and the window keeps its tabs', async () => {
    const frame = await activeFrame(page, '.pageFrameSidebar');
    await frame.locator('a[_type="text"]', { hasText: /^My Catalogs$/ }).first().click();
    await frame.waitForFunction(() => [...document.querySelectorAll('.pageFrameTab *')].some((e) => e.textContent === 'My Catalogs'),
      null, { timeout: 20000 });
    const seen = await watchTabs(page, 2500);
    assert.deepEqual(seen.last, before);
    assert.equal(seen.most, before.length);
  });

  // COM starts the main program for a client that finds no class object published yet (the
  // running one still starting or busy); such a start leaves the running one's tabs alone.
  await h.step('a start by COM while the main program runs adds no tab', async () => {
    assert.equal(await run(['-Embedding']), 0);
    const seen = await watchTabs(page, 1500);
    assert.deepEqual(seen.last, before);
    assert.equal(seen.most, before.length);
  });

  await h.step('a second start hands its address over as one tab', async () => {
    const file = path.join(h.home, 'note.htm');
    require('fs').writeFileSync(file, '<html><head><title>Note</title></head><body>note</body></html>');
    assert.equal(await run([file]), 0);
    const seen = await watchTabs(page, 2500);
    assert.equal(seen.most, before.length + 1, JSON.stringify(seen.last));
    assert.equal(starts(seen.last).length, 1, JSON.stringify(seen.last));
  });
});
