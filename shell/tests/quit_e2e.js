// The organiser's end as a person meets it: the whole system installed into a fresh home and
// started as scripts/run starts it, a data file made at the login page, a few pages open and a
// feed downloaded; then the main program is closed. The agent, left with no client, ends within moments (its grace for a
// client on its way), so that the next start asks for the password again. Both end although the
// agent's client check calls the pages while they close.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

h.feedEnvironment();
// The agent looks for clients that ended at every detach, as it does once a session has run two
// minutes: its check then calls the organiser's pages while they close and detach.
h.env.VELTRANE_CLIENT_SWEEP_MS = '0';
const feed = h.feedServer('Local News', ['Story 0', 'Story 1']);
const start = 'vlt://{general}/start.htm';

const until = async (f, ms) => {
  const end = Date.now() + ms;
  while (!f() && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
  return f();
};

let feedUrl;
h.run({ setUp: async () => { feedUrl = await feed.listen(); }, start: o.startOrganizer, end: () => feed.close() }, async (t) => {
  let { main, context, page } = t;

  await h.step('a data file made at the login page, and pages of the organiser opened', async () => {
    await o.waitForActive(page, start, undefined, 30000);
    await o.handOver('vlt://{system}/login.htm');
    await o.createDataFile(page, 'Quit', 'pw');
    await o.activeFrame(page, '.frameSplitterV');
    await o.handOver('vlt://{bookmark}/add.htm');
    await o.waitForActive(page, 'vlt://{bookmark}/add.htm');
    await o.frameWith(page, '#link');
    // A feed downloaded by the refresh service: the data server's threads have work in hand.
    await h.subscribe(page, feedUrl);
    await o.handOver('vlt://{feed}/catalogview.htm');
    await o.dismissReminder(page);
    await h.shows(await o.frameWith(page, '#feeds'), 'Local News(2)', 30000);
    assert.equal(o.programs('/VeltraneAgent').length, 1, 'the agent runs');
  });

  await h.step('closed, the main program ends, and the agent after it', async () => {
    await page.close();
    const [pid] = o.programs('/Veltrane');
    assert.ok(pid, 'the main program runs');
    process.kill(pid, 'SIGTERM');
    const t = Date.now();
    assert.ok(await until(() => o.programs('/Veltrane').length === 0, 10000), 'the main program ended');
    const mainEnded = Date.now() - t;
    // Its grace for a client on its way, and the data server's end.
    const ended = await until(() => o.programs('/VeltraneAgent').length === 0, 12000);
    console.log(`the main program ended after ${mainEnded} ms, the agent ${Date.now() - t} ms after the close`);
    assert.ok(ended, `the agent still runs ${Date.now() - t} ms after the main program closed`);
  });

  await h.step('started again, the organiser asks for the data file\'s password', async () => {
    main = t.main = o.startOrganizer();
    const next = await context.newPage();
    await next.goto(await main.address);
    const form = await o.frameWith(next, '#openForm', 30000);
    await form.waitForFunction(() => document.activeElement && document.activeElement.id === 'openPassword', null, { timeout: 20000 });
    await o.waitForActive(next, 'vlt://{system}/login.htm');
  });
});
