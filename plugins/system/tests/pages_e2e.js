// Every address of the system's own pages that the organiser opens, each opened in the installed
// organiser as a link on the desktop opens it: the page is served from the installed tree (never
// "This page could not be opened"), alone in its tab or inside the start page's frame.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const h = require('harness.js');
const { dismissReminder } = require('organizer.js');

h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;

const kind = 'pluginGuid={00000000-0000-0000-0002-000000000006}&entityIndex=0';
const top = encodeURIComponent('{00000000-0000-0000-0000-000000000000}');
// The address, and the file of the installed tree that serves it.
const pages = [
  ['vlt://{system}/login.htm', 'plugins/system/login.htm'],
  ['vlt://{system}/verifyLanguage.htm', 'plugins/system/verifyLanguage.htm'],
  ['vlt://{system}/toolbar/customize.htm', 'plugins/system/toolbar/customize.htm'],
  ['vlt://{general}/start.htm', 'plugins/general/start.htm'],
  ['vlt://{00000000-0000-0000-0001-000000000001}/start.htm?mode=organize', 'plugins/general/start.htm'],
  ['vlt://{general}/organizefirst.htm', 'plugins/general/organizefirst.htm'],
  ['vlt://{general}/band.htm', 'plugins/general/band.htm'],
  ['vlt://{general}/catalogtree.htm', 'plugins/general/catalogtree.htm'],
  [`vlt://{general}/list.htm?${kind}&catalogId=${top}`, 'plugins/general/list.htm'],
  [`vlt://{general}/itemlist.htm?${kind}&catalogId=${top}`, 'plugins/general/itemlist.htm'],
  [`vlt://{general}/edit.htm?${kind}&catalogId=${top}`, 'plugins/general/edit.htm'],
  ['vlt://{general}/property.htm', 'plugins/general/property.htm'],
  ['vlt://{general}/options.htm', 'plugins/general/options.htm'],
  ['vlt://{general}/generaloptions.htm', 'plugins/general/generaloptions.htm'],
  ['vlt://{feed}/options.htm', 'plugins/feed/options.htm'],
  ['vlt://{general}/flagoptions.htm', 'plugins/general/flagoptions.htm'],
  ['vlt://{bookmark}/options.htm', 'plugins/bookmark/options.htm'],
  ['vlt://{general}/selectcatalog.htm', 'plugins/general/selectcatalog.htm'],
  ['vlt://{general}/selectflag.htm', 'plugins/general/selectflag.htm'],
  ['vlt://{general}/selectitem.htm', 'plugins/general/selectitem.htm'],
  ['vlt://{general}/tools/htmleditor.htm', 'plugins/general/tools/htmleditor.htm'],
  [`vlt://{general}/export.htm?type=catalog&source=${top}`, 'plugins/general/export.htm'],
  ['vlt://{general}/import.htm', 'plugins/general/import.htm'],
  ['vlt://{filter}/edit.htm', 'plugins/general/filter/edit.htm'],
  ['vlt://{filter}/do.htm', 'plugins/general/filter/do.htm'],
  ['vlt://{feed}/edit.htm', 'plugins/feed/edit.htm'],
  ['vlt://{feed}/appendarticle.htm', 'plugins/feed/appendarticle.htm'],
  ['vlt://{feed}/importfeeds.htm', 'plugins/feed/importfeeds.htm'],
  ['vlt://{feed}/catalogview.htm', 'plugins/feed/catalogview.htm'],
  ['vlt://{feed}/itemlist.htm', 'plugins/feed/itemlist.htm'],
  ['vlt://{feed}/article.htm', 'plugins/feed/article.htm'],
  ['vlt://{feed}/importopml.htm', 'plugins/feed/importopml.htm'],
  ['vlt://{feed}/exportopml.htm', 'plugins/feed/exportopml.htm'],
  ['vlt://{feed}/comments/trackcomments.htm', 'plugins/feed/comments/trackcomments.htm'],
  ['vlt://{feed}/comments/postcomment.htm', 'plugins/feed/comments/postcomment.htm'],
  ['vlt://{feed}/comments/formconfig.htm', 'plugins/feed/comments/formconfig.htm'],
  ['vlt://{feed}/comments/formconfigfailed.htm', 'plugins/feed/comments/formconfigfailed.htm'],
  ['vlt://{bookmark}/add.htm', 'plugins/bookmark/add.htm'],
  ['vlt://{bookmark}/importie.htm', 'plugins/bookmark/importie.htm'],
  ['vlt://{file}/add.htm', 'plugins/file/add.htm'],
  ['vlt://{file}/do.htm', 'plugins/file/do.htm'],
  ['vlt://{safe}/blank.htm', 'plugins/safe/blank.htm'],
  // The page that empties a frame (the details pane with nothing to show) is the theme's.
  ['vlt://blank.htm', 'theme/default/blank.htm'],
];

const tabs = (page) => page.$$eval('#tabs .tab', (ts) => ts.map((t) => ({
  url: t.title, label: t.textContent.replace(/\u00d7$/, ''), active: t.classList.contains('active') })));
function handOver(url) {
  return new Promise((resolve, reject) => {
    const p = h.track(spawn(h.bin('Veltrane'), [url], { env: h.env, stdio: ['ignore', 'ignore', 'pipe'] }));
    let err = '';
    p.stderr.on('data', (d) => { err += d; });
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`the second start with ${url} ended with ${code}: ${err}`))));
  });
}
// The text of a frame and of the frames inside it.
async function textOf(frame) {
  let text = await frame.evaluate(() => (document.body ? document.body.innerText : '')).catch(() => '');
  for (const c of frame.childFrames()) text += '\n' + (await textOf(c));
  return text;
}

h.run({ show: 'vlt://{system}/login.htm' }, async ({ page }) => {
  await h.step('a data file is made, so that the pages open on it', async () => {
    const frame = await h.frameOf(page, 1);
    await frame.waitForSelector('#createForm', { timeout: 20000 });
    await frame.waitForFunction(() => document.getElementById('newFolder').value !== '', null, { timeout: 20000 });
    await h.fill(frame.locator('#newName'), 'Pages');
    await frame.press('#newName', 'Enter');
    await page.waitForFunction(() => /start\.htm/.test((document.querySelector('#tabs .tab.active') || {}).title || ''), null,
      { timeout: 30000 });
  });

  for (const [url, file] of pages) {
    await h.step(`${url} is served from ${file}`, async () => {
      assert.ok(fs.existsSync(path.join(h.home, 'install', file)), `${file} is installed`);
      const before = (await tabs(page)).length;
      await handOver(url);
      await page.waitForFunction((n) => document.querySelectorAll('#tabs .tab').length > n, before, { timeout: 20000 });
      const n = await page.$$eval('#frames iframe', (fs) => fs.findIndex((f) => f.classList.contains('active')));
      const frame = await h.frameOf(page, n + 1);
      await frame.waitForFunction(() => !!document.body, null, { timeout: 20000 });
      await page.waitForTimeout(500);
      const tab = (await tabs(page)).find((t) => t.active);
      const text = await textOf(frame);
      // What the view shows for an address that nothing serves.
      assert.ok(tab.label !== 'Page not available' && !/This page could not be opened/.test(text), `${tab.label}: ${text.slice(0, 300)}`);
      if (/catalogview\.htm$/.test(url)) await dismissReminder(page);  // the feed band's
    });
  }
});
