// The catalog tree in a real browser: the whole system installed into a fresh home, a data file
// made on the login page, the general plug-in's catalog tree page opened in the main program and
// driven in Debian's Chromium with the mouse and the keyboard. The tree shows its groups; the
// filter group's menu opens the filter editor in a new tab, where a person saves a filter that
// the tree then lists (through the change records); the filter's menu opens it again.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const { spawn } = require('child_process');
const h = require('harness');

// No keyring for this run: nothing of the test's reaches a keyring of the machine's.
h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;

const login = 'vlt://{system}/login.htm';
const treePage = 'vlt://{general}/catalogtree.htm';
const editor = 'vlt://{filter}/edit.htm';

const tabs = (page) => page.$$eval('#tabs .tab', (ts) => ts.map((t) => ({ url: t.title, active: t.classList.contains('active') })));
async function waitForTab(page, test, ms = 20000) {
  const until = Date.now() + ms;
  let last;
  while (Date.now() < until) {
    last = await tabs(page);
    const i = last.findIndex((t) => test(t.url));
    if (i >= 0) return i;
    await page.waitForTimeout(100);
  }
  throw new Error(`no such tab among ${JSON.stringify(last)}`);
}
// The frame of the n-th tab (0-based), once it shows the element; also when the page sits in an
// inner frame of its tab (the organiser's start page hosts the pages opened directly).
async function tabFrame(page, n, selector) {
  const outer = await h.frameOf(page, n + 1);
  const until = Date.now() + 20000;
  while (Date.now() < until) {
    for (const f of [outer, ...outer.childFrames()])
      if (await f.$(selector).catch(() => null)) return f;
    await page.waitForTimeout(100);
  }
  throw new Error(`the tab shows no ${selector}: ${(await outer.content()).slice(0, 2000)}`);
}
async function showTab(page, n) {
  await page.locator('#tabs .tab').nth(n).click();
  await page.waitForFunction((k) => document.querySelectorAll('#tabs .tab')[k].classList.contains('active'), n);
}
// A second start hands its address to the running main program, which opens it in a new tab.
function handOver(url) {
  return new Promise((resolve, reject) => {
    const p = h.track(spawn(h.bin('Veltrane'), [url], { env: h.env, stdio: 'ignore' }));
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`the second start ended with ${code}`))));
  });
}

(async () => {
  let context;
  try {
    h.installAll();
    const main = h.startMain(login, path.join(h.home, 'install', 'bin'));
    const address = await main.address;
    context = await h.launchBrowser();
    const page = await context.newPage();
    await page.goto(address);
    let tree, treeTab;
    const text = (t) => tree.locator('#tree a[_type="text"]', { hasText: new RegExp('^' + t + '$') });
    const junction = (t) => text(t).locator('xpath=preceding-sibling::img[@_type="junction"]');
    const menuButton = (t) => tree.locator('[id] >> text=' + t);

    await h.step('a data file is made on the login page', async () => {
      const form = await tabFrame(page, 0, '#createForm');
      await form.waitForFunction(() => document.getElementById('newFolder').value !== '', null, { timeout: 20000 });
      await form.fill('#newName', 'Family');
      await form.fill('#newPassword', 's3cret');
      await form.fill('#newPassword2', 's3cret');
      await form.press('#newPassword2', 'Enter');
      await page.waitForFunction((u) => [...document.querySelectorAll('#tabs .tab')].every((t) => t.title !== u), login,
        { timeout: 30000 });
    });

    await h.step('the catalog tree shows its groups above the root catalog', async () => {
      // Right after the data file was made the agent may still be starting (the page says so) or
      // have ended with its last client (the page goes to the login page): a person opens the
      // page again, or the data file on the login page, which then goes on to the page.
      await handOver(treePage);
      for (let attempt = 1; !tree; ++attempt) {
        const n = (await tabs(page)).findIndex((t) => t.active);
        const outer = await h.frameOf(page, n + 1);
        // The tree's page is settled once its nodes show (without a data file it goes on to the login page).
        await outer.waitForFunction(() => document.querySelector('#tree a[_type="text"]') || document.getElementById('openForm') ||
          /could not be opened/.test(document.body.innerText), null, { timeout: 20000 }).catch(() => {});
        const what = await outer.evaluate(() => (document.querySelector('#tree a[_type="text"]') ? 'tree'
          : document.getElementById('openForm') ? 'login' : document.body.innerText)).catch((e) => String(e));
        if (what === 'tree') {
          tree = outer;
          treeTab = n;
        } else if (attempt > 4) {
          throw new Error(`the tree page does not show: ${what}`);
        } else if (what === 'login') {
          await outer.waitForFunction(() => document.getElementById('recent').children.length > 0, null, { timeout: 20000 });
          await outer.click('#recent button:first-child');
          await outer.fill('#openPassword', 's3cret');
          await outer.press('#openPassword', 'Enter');
          await page.waitForTimeout(1000);
        } else {
          await page.waitForTimeout(1000);
          await handOver(treePage);
        }
      }
      for (const t of ['Recent', 'Most used', 'Flags', 'Filters', 'My Catalogs'])
        await text(t).waitFor({ timeout: 20000 }).catch(async (e) => {
          throw new Error(`${e.message}\ntabs: ${JSON.stringify(await tabs(page))}\n` +
            `${(await tree.evaluate(() => document.URL + ' ' + document.body.innerText).catch((x) => String(x))).slice(0, 1500)}\n` +
            main.errText().slice(-3000));
        });
      // The flag group lists the data file's flags when a person opens it.
      await junction('Flags').click({ timeout: 5000 }).catch(async (e) => {
        throw new Error(`${e.message}\n${await text('Flags').evaluate((a) => a.parentElement.parentElement.outerHTML)}`);
      });
      await text('Red').waitFor({ state: 'visible', timeout: 20000 });
    });

    await h.step('the filter group\'s menu offers a new filter only, and opens the editor in a new tab', async () => {
      await junction('Filters').click();
      await text('Filters').click({ button: 'right' });
      await menuButton('New filter').first().waitFor({ state: 'visible', timeout: 20000 });
      const shown = await menuButton('Edit the filter').first().isVisible().catch(() => false);
      if (shown) {
        const html = await menuButton('New filter').first().evaluate((e) => {
          let p = e;
          for (let i = 0; i < 6 && p.parentElement; ++i) p = p.parentElement;
          return p.outerHTML;
        });
        throw new Error('the group\'s menu shows "Edit the filter": ' + html.slice(0, 3000));
      }
      await menuButton('New filter').first().click();
      await waitForTab(page, (u) => u === editor);
    });

    let edit;
    await h.step('a person saves a filter in the editor and the tree lists it', async () => {
      const n = await waitForTab(page, (u) => u === editor);
      edit = await tabFrame(page, n, '#save');
      await edit.click('#title');
      await page.keyboard.type('Dunes');
      await edit.click('#text');
      await page.keyboard.type('Du');
      await edit.click('#save');
      await edit.waitForFunction(() => document.getElementById('state').textContent === 'Saved.', null, { timeout: 20000 })
        .catch(async (e) => { throw new Error(`${e.message}: ${await edit.textContent('#state')}`); });
      await showTab(page, treeTab);
      await text('Dunes').waitFor({ state: 'visible', timeout: 20000 });
    });

    await h.step('the filter\'s own menu edits it, in the editor with its id', async () => {
      await text('Dunes').click({ button: 'right' });
      await menuButton('Edit the filter').first().waitFor({ state: 'visible', timeout: 20000 });
      assert.equal(await menuButton('Delete the filter').first().isVisible(), true);
      await menuButton('Edit the filter').first().click();
      const n = await waitForTab(page, (u) => u.startsWith(editor + '?ItemId='));
      const again = await tabFrame(page, n, '#save');
      await again.waitForFunction(() => document.getElementById('title').value === 'Dunes', null, { timeout: 20000 });
      assert.equal(await again.inputValue('#text'), 'Du');
    });
  } catch (e) {
    await h.step('the catalog tree runs', async () => { throw e; });
  } finally {
    await h.finish(context);
  }
})();
