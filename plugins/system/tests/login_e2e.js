// The first start as a person meets it: the whole system installed into a fresh home, the main
// program as a real process showing the login page, Debian's Chromium driving it with the
// keyboard and the mouse. A data file is made there and the start page follows; a wrong password,
// a second password that differs and a name that is taken get a message and change no file. Every
// address of the system's own pages is served from the installed tree.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');

// No keyring for this run: a session bus address where none listens, so that no password of the
// test reaches a keyring of the machine's.
h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;

const login = 'vlt://{system}/login.htm';
const start = 'vlt://{general}/start.htm';
// The system's own pages that the organiser opens, and the file each comes from.
const served = [
  { url: login, file: 'plugins/system/login.htm' },
  { url: 'vlt://{system}/verifyLanguage.htm', file: 'plugins/system/verifyLanguage.htm' },
  // Content of the organiser's frame: opened alone, it comes up inside the start page.
  { url: 'vlt://{general}/organizefirst.htm', file: 'plugins/general/organizefirst.htm', framed: 'Welcome' },
  { url: 'vlt://{general}/selectflag.htm', file: 'plugins/general/selectflag.htm' },
  { url: 'vlt://{general}/tools/htmleditor.htm', file: 'plugins/general/tools/htmleditor.htm' },
  { url: 'vlt://{general}/selectitem.htm', file: 'plugins/general/selectitem.htm' },
  { url: 'vlt://{general}/export.htm', file: 'plugins/general/export.htm' },
];

// The main window's tabs as the view shows them: address (the tab's tooltip), label, active.
const tabs = (page) => page.$$eval('#tabs .tab', (ts) => ts.map((t) => ({
  url: t.title, label: t.textContent.replace(/\u00d7$/, ''), active: t.classList.contains('active') })));
async function activeTab(page) {
  return (await tabs(page)).find((t) => t.active);
}
async function waitForActive(page, url, ms = 20000, shows = (t) => t.url === url) {
  const until = Date.now() + ms;
  let last;
  while (Date.now() < until) {
    last = await activeTab(page);
    if (last && shows(last)) return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`the active tab shows ${JSON.stringify(last)}, not ${url}`);
}
// The start page (under either of its addresses) showing the page in its frame: the tab takes the
// shown page's title.
const framing = (url, title) => (t) => /^vlt:\/\/\{[^}]+\}\/start\.htm(\?|$)/.test(t.url) && t.label === title;
const { activeFrame, handOver, message } = h;
// The room between the heading and what follows it, beyond the heading's own margin, in pixels.
const gapUnderHeading = (frame) => frame.evaluate(() => {
  const h1 = document.querySelector('h1');
  const next = [...document.body.children].find((e) => e !== h1 && e.tagName !== 'SCRIPT' && e.getClientRects().length);
  return Math.round(next.getBoundingClientRect().top - h1.getBoundingClientRect().bottom - parseFloat(getComputedStyle(h1).marginBottom));
});

// The window log (VELTRANE_WINDOWS=print) is where the agent tells of failed deliveries.
h.run({ show: login, more: { VELTRANE_WINDOWS: 'print' } }, async ({ page }) => {
  const docs = path.join(h.home, 'Documents', 'Veltrane');
  const made = path.join(docs, 'Family.vlt');
  let frame;

  await h.step('the login page comes first, with the last file and its folder filled in', async () => {
    frame = await activeFrame(page, '#createForm');
    await frame.waitForFunction(() => document.getElementById('newFolder').value !== '', null, { timeout: 20000 });
    assert.equal(await frame.inputValue('#newFolder'), docs);
    assert.equal(await frame.inputValue('#openFile'), path.join(docs, 'default.vlt'));
    assert.equal((await activeTab(page)).url, login);
    // The theme's style sheet is the page's.
    assert.ok(fs.existsSync(path.join(h.home, 'install', 'theme', 'default', 'system.css')));
    await frame.waitForFunction(() => getComputedStyle(document.body).backgroundColor === 'rgb(244, 245, 247)', null,
      { timeout: 20000 });
    // Nothing said yet and no file open: the first form follows the heading, no room kept empty.
    assert.equal(await gapUnderHeading(frame), 0);
  });

  await h.step('two different passwords are refused and no file is made', async () => {
    await h.fill(frame.locator('#newName'), 'Family');
    await frame.focus('#newName');
    await page.keyboard.press('Tab');  // the folder
    await page.keyboard.press('Tab');  // the password
    await page.keyboard.type('s3cret');
    await page.keyboard.press('Tab');
    await page.keyboard.type('s3creT');
    await page.keyboard.press('Enter');
    assert.match(await message(frame, 'differ'), /The two passwords differ/);
    assert.equal(fs.existsSync(made), false);
  });

  await h.step('the first start: a data file is made in the login page and the start page follows', async () => {
    await frame.focus('#newPassword2');
    await page.keyboard.type('s3cret');
    await page.keyboard.press('Enter');
    await waitForActive(page, start);
    assert.ok(fs.statSync(made).size > 0, 'the new data file exists');
  });

  await h.step('the login done is no step back: ← is greyed on the start page, and Alt+Left keeps it', async () => {
    // The tab's first page was the login page, which the start page took the place of.
    assert.equal(await page.isDisabled('#back'), true);
    await page.keyboard.press('Alt+ArrowLeft');  // the window's key, wherever the focus is in it
    await page.waitForTimeout(1500);  // a step back, were there one, would have begun by now
    assert.match((await activeTab(page)).url, /^vlt:\/\/\{general\}\/start\.htm/);
    assert.equal(await page.isDisabled('#back'), true);
  });

  let before;
  await h.step('a wrong password gets a clear message and changes no file', async () => {
    await handOver(login);
    await waitForActive(page, login);
    frame = await activeFrame(page, '#openForm');
    await frame.waitForFunction(() => document.getElementById('recent').children.length > 0, null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`no recent files: ${await frame.textContent('#message')}: ${e}`); });
    // The recent files come first; the new one is at the top.
    assert.equal(await frame.textContent('#recent button:first-child'), made);
    await frame.click('#recent button:first-child');
    assert.equal(await frame.inputValue('#openFile'), made);
    // A file open: the page says which, right under the heading.
    assert.match(await frame.innerText('#current'), /^Open now: .*Family\.vlt$/);
    assert.equal(await gapUnderHeading(frame), 0);
    await frame.click('#openPassword');
    const box = async () => Promise.all(['#openPassword', '#open', '#newName', '#create'].map((s) => frame.locator(s).boundingBox()));
    const at = await box();
    await page.keyboard.type('wrong');
    await page.keyboard.press('Enter');
    const said = await message(frame, 'could not be opened');
    assert.match(said, /could not be opened: The password is not right/);
    assert.equal(said.split(made).length - 1, 1, `the file named once: ${said}`);
    assert.deepEqual(await box(), at, `the message moves no field or button: ${JSON.stringify([at, await box()])}`);
    // Said beside the button that was pressed.
    const beside = await frame.evaluate(() => {
      const b = document.getElementById('open').getBoundingClientRect(), m = document.getElementById('message').getBoundingClientRect();
      return m.left >= b.right && m.top < b.bottom;
    });
    assert.ok(beside, 'the message stands beside Open');
    // The file is the open one: a wrong password is refused all the same, and the file stays as it is.
    before = fs.readFileSync(made);
    await h.fill(frame.locator('#openPassword'), 'wrong again');
    await frame.press('#openPassword', 'Enter');
    // A refused password is cleared from its field.
    await frame.waitForFunction(() => document.getElementById('openPassword').value === '', null, { timeout: 20000 });
    assert.match(await frame.textContent('#message'), /could not be opened/);
    assert.ok(before.equals(fs.readFileSync(made)), 'the data file is unchanged');
  });

  await h.step('a name that is taken is refused and the file is not overwritten', async () => {
    await h.fill(frame.locator('#newName'), 'Family');
    await h.fill(frame.locator('#newFolder'), docs);
    await frame.click('#create');
    assert.match(await message(frame, 'already exists'), /could not be created: .*already exists/);
    assert.ok(await frame.evaluate(() => document.getElementById('message').parentNode.id === 'createSays'),
      'said beside Create and open');
    assert.ok(before.equals(fs.readFileSync(made)), 'the data file is unchanged');
  });

  await h.step('the right password opens the file; one that cannot be remembered is said so first', async () => {
    await h.fill(frame.locator('#openFile'), made);
    await h.fill(frame.locator('#openPassword'), 's3cret');
    await frame.click('#openRemember');  // the engine keeps the box's state
    await frame.press('#openPassword', 'Enter');
    // No keyring answers in the test's session: the person hears that it is not remembered.
    assert.match(await message(frame, 'could not be remembered'), /open, but its password could not be remembered/);
    await frame.waitForSelector('#continue', { state: 'visible' });
    await frame.click('#continue');
    await waitForActive(page, start);
  });

  await h.step('every address of the system\'s pages is served from the installed tree', async () => {
    for (const s of served) {
      assert.ok(fs.existsSync(path.join(h.home, 'install', s.file)), `${s.file} is installed`);
      await handOver(s.url);
      const tab = await waitForActive(page, s.url, 20000, s.framed ? framing(s.url, s.framed) : undefined);
      const f = await activeFrame(page, s.framed ? 'body' : 'body h1, body h2');
      const text = await f.textContent('body');
      assert.ok(!/could not be opened/.test(text) && tab.label !== 'Page not available', `${s.url}: ${tab.label} ${text}`);
    }
  });

  await h.step('every event of the start and of the files opened since reached its subscribers', async () => {
    // The system toolbar of a window is made again when a file opens; the one it replaced hears
    // the opening that was already on its way. The start-up notices wait for the first client.
    const failed = fs.readFileSync(path.join(h.home, 'windows.log'), 'utf8').split('\n')
      .filter((line) => /a delivery of \S+ failed/.test(line));
    assert.deepEqual(failed, []);
  });
});
