// The note web part in the installed organiser, in Chromium: its editor holds the safe plug-in's
// blank page on every load of the start page; two tabs over the same note follow each other
// without wiping what is typed; a note deleted with typing not yet told keeps that text in its
// item; after a restart the note has its text; a copied and pasted note is a note of its own.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

const shots = path.join(process.env.VLT_BUILD_DIR, 'screenshots');
const NOTE = '{F2675FC2-F98A-4131-9BB4-391BA34D695F}';
// Start-page loads checked for the editor's page: the look-up of the safe plug-in raced the
// agent's own calls now and then, so one load proves little.
const LOADS = 8;
const UNREAD = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D511}';

const text = (f) => f.evaluate(() => document.body.innerText.replace(/\u00a0/g, ' ').trim());

// The note's editor in a start page's frame, once the note has given it its text and colour;
// its document must be the safe plug-in's blank page (untitled), not a page saying it failed.
async function noteEditor(view) {
  const element = await view.waitForSelector('.w_note_Container iframe', { timeout: 30000 });
  const editor = await element.contentFrame();
  await editor.waitForFunction(() => document.body && document.body.isContentEditable && document.body.style.backgroundColor,
    null, { timeout: 30000 });
  const title = await editor.evaluate(() => document.title);
  assert.equal(title, '', `the note's editor shows "${title}": ${await text(editor)}`);
  return editor;
}

// The n-th tab's note comes to show `want`, every node answered by the engine. The editor is
// looked up afresh on each look: a page that follows another's change shows its web parts anew.
async function noteShows(page, n, want) {
  await showTab(page, n);
  const until = Date.now() + 30000;
  let last = '';
  while (Date.now() < until) {
    try {
      const view = await o.activeFrame(page, '#zone');
      const said = await view.textContent('#message');
      if (said) throw new Error(`tab ${n}'s page says "${said}"`);
      const editor = await noteEditor(view);
      last = await text(editor);
      if (last === want && await editor.evaluate(() => {
        const walk = document.createTreeWalker(document.body);
        for (let n = walk.nextNode(); n; n = walk.nextNode()) if (!n.__v) return false;
        return true;
      })) return editor;
    } catch (e) {
      if (/page says/.test(e.message)) throw e;
      last = `(${e.message})`;
    }
    await page.waitForTimeout(200);
  }
  throw new Error(`tab ${n}'s note shows "${last}", not "${want}"`);
}
// Types `more` at the end of the n-th tab's note and waits until the note shows it all.
async function typeInNote(page, n, more) {
  const editor = await noteShows(page, n, await text(await noteEditor(await showTab(page, n))));
  const want = (await text(editor)) + more;
  await editor.click('body');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(more);
  return noteShows(page, n, want);
}

const tabCount = async (page) => (await o.tabs(page)).length;
// The n-th tab (from 0) shown by a click on it; answers its start page's frame.
async function showTab(page, n) {
  await page.click(`#tabs .tab >> nth=${n}`);
  await page.waitForFunction((i) => document.querySelectorAll('#tabs .tab')[i].classList.contains('active'), n, { timeout: 20000 });
  return o.activeFrame(page, '#zone');
}

h.feedEnvironment();
// A feed keeps the agent busy with calls of its own (refreshes, the counts it tells the pages).
const news = h.feedServer('Local News', ['First story', 'Second story', 'Third story']);
h.run({ setUp: () => news.listen(), start: o.startOrganizer, shot: path.join(shots, 'note-failed.png'), end: () => news.close() },
  async (t) => {
  const { page } = t;

  await h.step('with the unread articles on the start page a note is added: its editor shows the blank page', async () => {
    await o.waitForActive(page, 'vlt://{general}/start.htm', undefined, 60000);
    await o.dismissReminder(page).catch(() => {});
    await h.subscribe(page, news.url);
    await o.startPage(page);
    await h.shows(await o.addWebPart(page, UNREAD, 1), 'Third story', 60000);
    const view = await o.addWebPart(page, NOTE, 2);
    await noteEditor(view);
  });

  await h.step(`the editor shows the blank page on each of ${LOADS} loads of the start page`, async () => {
    for (let i = 0; i < LOADS; i++) {
      const before = await tabCount(page);
      const view = await o.startPage(page);
      await noteEditor(view);
      await page.keyboard.press('Control+W');
      await page.waitForFunction((n) => document.querySelectorAll('#tabs .tab').length === n, before, { timeout: 20000 });
    }
  });

  await h.step('two tabs over one note: what is typed in one stays there and the other follows', async () => {
    const first = (await tabCount(page)) - 1;
    await typeInNote(page, first, 'Shared');
    await o.startPage(page);
    await noteShows(page, first + 1, 'Shared');
    // Typed in the second tab, at the end: it stays as typed there, and the first tab follows.
    await typeInNote(page, first + 1, ' words');
    await noteShows(page, first, 'Shared words');
    await noteShows(page, first + 1, 'Shared words');
    // And back in the first tab.
    await typeInNote(page, first, ' here');
    await noteShows(page, first + 1, 'Shared words here');
    await noteShows(page, first, 'Shared words here');
    // Neither page failed to save or to follow.
    for (const n of [first, first + 1]) assert.equal(await (await showTab(page, n)).textContent('#message'), '');
  });

  await h.step('the note deleted right after typing: the person is asked, then it leaves both tabs', async () => {
    const first = (await tabCount(page)) - 2;
    const asked = o.dialogs(page);
    await typeInNote(page, first, ' last');
    const view = await o.activeFrame(page, '#zone');
    await view.locator('.webpartCaption', { hasText: 'Note' }).first().locator('text=Commands').click();
    asked.answers.push(true);
    await view.locator('td.toolbarButtonNormal_popup:visible', { hasText: /^\s*Delete\s*$/ }).first().click();
    await view.waitForSelector('.w_note_Container', { state: 'detached', timeout: 20000 });
    assert.deepEqual(asked.asked, ['confirm: Remove this web part from the page?']);
    const other = await showTab(page, first + 1);
    await other.waitForSelector('.w_note_Container', { state: 'detached', timeout: 30000 });
    await h.shows(other, 'Third story');
  });

  await h.step('a note copied and pasted starts with its text; typing in the copy leaves the original as it was, also in a new tab', async () => {
    const n = (await tabCount(page)) - 1;
    await showTab(page, n);
    const view = await o.addWebPart(page, NOTE, 2);
    await typeInNote(page, n, 'Buy tomatoes');
    // The other tab follows once the text is in the note's item: only then does the page name it.
    await noteShows(page, n - 1, 'Buy tomatoes');
    await showTab(page, n);
    await view.evaluate(() => { document.querySelector('.w_note_Container').dataset.original = 'yes'; });
    await view.locator('.webpartCaption', { hasText: 'Note' }).first().getByText('Copy', { exact: true }).click();
    // A right click below the region's last web part opens the page's menu there.
    const region = view.locator('#zone .frameRegionCenter');
    const box = await region.boundingBox();
    const below = await view.evaluate(() => {
      const r = document.querySelector('#zone .frameRegionCenter');
      const parts = r.querySelectorAll('.webpartContainer');
      return parts[parts.length - 1].getBoundingClientRect().bottom - r.getBoundingClientRect().top + 10;
    });
    assert.ok(below < box.height - 5, `the region has no empty spot below its web parts (${below} of ${box.height})`);
    await region.click({ button: 'right', position: { x: box.width / 2, y: below } });
    await view.getByText('Paste', { exact: true }).click();
    await view.waitForFunction(() => document.querySelectorAll('.w_note_Container').length === 2, null, { timeout: 20000 });
    const [original, copy] = await view.evaluate(() => {
      const notes = [...document.querySelectorAll('.w_note_Container')];
      const at = notes.findIndex((c) => c.dataset.original === 'yes');
      return [at, 1 - at];
    });
    const editorOf = async (frame, i, want) => {
      const until = Date.now() + 30000;
      let last = '';
      while (Date.now() < until) {
        const frames = await frame.$$('.w_note_Container iframe');
        const editor = frames[i] && await frames[i].contentFrame();
        last = editor ? await text(editor).catch((e) => `(${e.message})`) : '(no editor)';
        if (last === want) return editor;
        await page.waitForTimeout(200);
      }
      throw new Error(`note ${i} shows "${last}", not "${want}"`);
    };
    const pasted = await editorOf(view, copy, 'Buy tomatoes');
    await pasted.click('body');
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' COPY-ONLY');
    await editorOf(view, copy, 'Buy tomatoes COPY-ONLY');
    // A new tab reads both notes from their items: the copy's text arrives, the original's stays.
    const fresh = await o.startPage(page);
    await editorOf(fresh, copy, 'Buy tomatoes COPY-ONLY');
    await editorOf(fresh, original, 'Buy tomatoes');
    await editorOf(await showTab(page, n), original, 'Buy tomatoes');
    assert.equal(await fresh.textContent('#message'), '');
  });
});
