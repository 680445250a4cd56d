// The stock web parts on the start page of the installed organiser, in Chromium: a person adds
// them from the web-part dialog by keyboard, each shows its data, a note takes typed text, and
// after a restart the page has its web parts again and the note its text. The flagged items, on
// the page and as a desktop gadget, list a flagged bookmark with their pager inside them.
'use strict';
const assert = require('assert/strict');
const path = require('path');
const { execFileSync } = require('child_process');
const h = require('harness.js');
const o = require('organizer.js');
const g = require('gadget.js');

h.feedEnvironment();
const shots = path.join(process.env.VLT_BUILD_DIR, 'screenshots');
const NOTE = '{F2675FC2-F98A-4131-9BB4-391BA34D695F}';
const RECENT = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D502}';
const FLAG = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D503}';
const STATISTIC = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D504}';
const UNREAD = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D511}';

const { startPage, addWebPart } = o;

// The note's text as its editor shows it, and its bold runs.
const NOTE_TYPED = { text: 'Buy  milk\nand bread today!', bold: 'and bread' };
function noteShown(editorFrame) {
  return editorFrame.evaluate(() => ({
    text: document.body.innerText.replace(/\u00a0/g, ' '),
    bold: [...document.querySelectorAll('b')].map((b) => b.textContent).join('|'),
  }));
}

// A web part's caption, found by its title and kept by its id (the title changes with the
// choices): its Commands popup walked by click or by key down to a choice of one of its popups.
async function captionOf(view, text) {
  const id = await view.locator('.webpartCaption', { hasText: text }).first().getAttribute('id');
  const caption = view.locator(`#${id}`);
  const entry = (t) => view.locator('td.toolbarButtonNormal_popup:visible', { hasText: new RegExp(`^\\s*${t}\\s*$`) }).first();
  return {
    async titled(t) {
      await view.waitForFunction(([i, want]) => document.querySelector(`#${i} .webpartTitle`).textContent.includes(want),
        [id, t], { timeout: 20000 }).catch(async () => {
        throw new Error(`the title is "${await caption.locator('.webpartTitle').textContent()}", not "${t}"`);
      });
    },
    async click(popup, choice) {
      await caption.locator('text=Commands').click();
      await entry(popup).click();
      await entry(choice).click();
    },
    // A right click on the caption's title opens the same commands at the pointer.
    async rightClick(popup, choice) {
      await caption.locator('.webpartTitle').click({ button: 'right' });
      await entry(popup).click();
      await entry(choice).click();
    },
    // Enter on the focused Commands button, the arrows to `popup`, Right into it, the arrows to
    // `choice` (or one step down when none is named), Enter; answers the choice's text.
    async keys(page, popup, choice) {
      // The button's cell, as Tab reaches it.
      await caption.locator('td', { hasText: 'Commands' }).last().focus();
      await page.keyboard.press('Enter');
      await view.waitForFunction(() => document.activeElement && document.activeElement.tagName === 'TD', null, { timeout: 20000 });
      await o.keysTo(page, view, popup);
      await o.pressAndWait(page, view, 'ArrowRight');
      if (choice) await o.keysTo(page, view, choice);
      else await o.pressAndWait(page, view, 'ArrowDown');
      const taken = await o.focusedText(view);
      await page.keyboard.press('Enter');
      return taken;
    },
  };
}

// A web part's frame, found by its caption's text, once its height has stayed the same over
// twenty polls of the page (a frame growing without end never does): its sizes, whether each row
// of its body's lists lies inside the body, and whether its lists' pagers do (inside its padding).
async function steadyFrame(view, text) {
  const handle = await view.waitForFunction((t) => {
    const c = [...document.querySelectorAll('.webpartContainer')].find((e) => {
      const cap = e.querySelector('.webpartCaption');
      return cap && cap.textContent.includes(t);
    });
    if (!c) return false;
    const seen = window.steadyFrames || (window.steadyFrames = {});
    const last = seen[t];
    seen[t] = { h: c.offsetHeight, n: last && last.h === c.offsetHeight ? last.n + 1 : 0 };
    if (seen[t].n < 20) return false;
    // The caption and the body are the frame's first two children (a web part may restyle its body).
    const [caption, body] = c.children;
    const box = body.getBoundingClientRect();
    const rows = [...body.querySelectorAll('tr')].filter((r) => r.offsetHeight > 0);
    const content = box.bottom - parseFloat(getComputedStyle(body).paddingBottom);
    const pagers = [...body.querySelectorAll('.listViewPager')].filter((p) => p.offsetHeight > 0);
    return {
      height: c.offsetHeight, caption: caption.offsetHeight, body: body.offsetHeight, rows: rows.length,
      rowsInside: rows.every((r) => r.getBoundingClientRect().bottom <= box.bottom + 1),
      pagersInside: pagers.every((p) => p.getBoundingClientRect().bottom <= content + 1),
    };
  }, text, { timeout: 30000, polling: 100 });
  return handle.jsonValue();
}

// The frame default of a web part without a height of its own, and its borders.
const DEFAULT_HEIGHT = 150 + 2;

const news = h.feedServer('Local News', ['First story', 'Second story', 'Third story']);
h.run({ setUp: () => news.listen(), start: o.startOrganizer, shot: path.join(shots, 'webparts-failed.png'), end: () => news.close() },
  async (t) => {
  let { context, page } = t;

  await h.step('the organiser opens on its new data file, a bookmark is flagged and a local feed subscribed', async () => {
    await o.waitForActive(page, 'vlt://{general}/start.htm', undefined, 60000);
    await o.dismissReminder(page).catch(() => {});
    await o.addBookmark(page, 'Coast weather', 'http://127.0.0.1:9/coast');
    await o.flagFromList(page, 'Coast weather');
    await h.subscribe(page, news.url);
  });

  await h.step('the data statistic on the start page counts the data file', async () => {
    await startPage(page);
    const view = await addWebPart(page, STATISTIC, 1);
    await h.shows(view, 'Items');
    await h.shows(view, '(MB)');
  });

  await h.step('the recent web part lists what was opened', async () => {
    const view = await addWebPart(page, RECENT, 2);
    await h.shows(view, 'Recent items');
  });

  await h.step('the recent web part keeps its height: its rows lie inside it, nothing grows below', async () => {
    const view = await o.activeFrame(page, '#zone');
    const first = await steadyFrame(view, 'Recent items');
    assert.ok(first.height <= DEFAULT_HEIGHT, `the recent web part is ${first.height} px tall`);
    assert.ok(first.caption + first.body <= first.height, JSON.stringify(first));
    assert.ok(first.rows > 0 && first.rowsInside, JSON.stringify(first));
    // Again after the page's timers have run on: the same frame.
    await view.evaluate(() => { window.steadyFrames = {}; });
    assert.deepEqual(await steadyFrame(view, 'Recent items'), first);
  });

  await h.step('the recent web part\'s caption popups switch what it lists, by click, by key and by a right click', async () => {
    const view = await o.activeFrame(page, '#zone');
    const c = await captionOf(view, 'Recent items');
    // By click: the commands, then "Show", then the choice.
    await c.click('Show', 'Opened most');
    await c.titled('Opened most');
    // By key: Right opens "Show"'s choices, the arrows walk to one, Enter takes it.
    await c.keys(page, 'Show', 'Opened last');
    await c.titled('Opened last');
    // By a right click on the caption: the same popup, and no menu of the page.
    await c.rightClick('Show', 'Opened most');
    await c.titled('Opened most');
    assert.equal(await view.locator('td.toolbarButtonNormal_popup:visible', { hasText: 'Change the layout' }).count(), 0);
    await page.screenshot({ path: path.join(shots, 'webparts-recent-popup.png') });
  });

  await h.step('the flag web part\'s caption popup chooses the flag it lists, by key and by click', async () => {
    const view = await addWebPart(page, FLAG, 3);
    await h.shows(view, 'Flagged items');
    const c = await captionOf(view, 'Flagged items');
    const chosen = await c.keys(page, 'Flag', null);
    await c.titled(chosen);
    await c.click('Flag', 'All flags');
    await c.titled('All flags');
  });

  await h.step('the flag web part lists the flagged bookmark, its rows and its pager inside it', async () => {
    const view = await o.activeFrame(page, '#zone');
    await h.shows(view, 'Coast weather');
    const flags = await steadyFrame(view, 'All flags');
    assert.ok(flags.rows > 1 && flags.rowsInside && flags.pagersInside, JSON.stringify(flags));
    assert.ok(flags.caption + flags.body <= flags.height, JSON.stringify(flags));
  });

  await h.step('as a desktop gadget the flagged items list the bookmark, their pager inside the window', async () => {
    execFileSync(path.join(h.home, 'install', 'bin', 'VeltraneStart'), ['/setup_afterinstall'], { env: h.env, stdio: 'pipe' });
    const gadget = g.openGadget(`Veltrane.${FLAG}.Gadget`);
    const shown = await g.showWindow(context, gadget, 1);
    const frame = await g.frameWith(shown, '.webpartBody');
    // Once the body is laid out below its caption: the row, and the pager whole in the body.
    const laidOut = () => {
      const body = document.querySelector('.webpartBody'), pager = body.querySelector('.listViewPager');
      const rows = [...body.querySelectorAll('tr')].filter((r) => r.offsetHeight > 0 && r.innerText.includes('Coast weather'));
      const box = body.getBoundingClientRect(), content = box.bottom - parseFloat(getComputedStyle(body).paddingBottom);
      const p = pager && pager.getBoundingClientRect();
      return rows.length === 1 && !!p && p.height > 0 && p.bottom <= content + 1 && box.bottom <= innerHeight;
    };
    await frame.waitForFunction(laidOut, null, { timeout: 20000 }).catch(async () => {
      const seen = await frame.evaluate(() => {
        const r = (e) => e && [e.className || e.id, Math.round(e.getBoundingClientRect().top), Math.round(e.getBoundingClientRect().bottom)];
        const body = document.querySelector('.webpartBody');
        return { text: body.innerText, body: r(body), parts: [...body.children].map(r), window: innerHeight };
      });
      throw new Error(`the gadget shows ${JSON.stringify(seen)}`);
    });
    await shown.screenshot({ path: path.join(shots, 'webparts-flag-gadget.png') });
    await shown.close();
    const { code, signal } = await gadget.ended;
    assert.ok(code === 0 && signal === null, `the gadget ended with ${code || signal}:\n${gadget.err.slice(-4000)}`);
  });

  await h.step('the unread web part lists the feed\'s three unread articles', async () => {
    const view = await addWebPart(page, UNREAD, 4);
    await h.shows(view, 'Third story', 60000);
    await h.shows(view, 'First story');
  });

  await h.step('a note is written on the page, with blanks, a line break and bold', async () => {
    const view = await addWebPart(page, NOTE, 5);
    await page.screenshot({ path: path.join(shots, 'webparts-note-added.png') });
    const editor = await view.waitForSelector('.w_note_Container iframe', { timeout: 20000 });
    const editorFrame = await editor.contentFrame();
    // The note is ready once it has given its text and colour to the editor: keys typed before
    // would be replaced by the text it loads.
    await editorFrame.waitForFunction(() => document.body && document.body.isContentEditable && document.body.style.backgroundColor,
      null, { timeout: 20000 });
    // The editing area is the safe plug-in's blank page (untitled), not a page saying it failed.
    assert.equal(await editorFrame.evaluate(() => document.title), '', await editorFrame.innerText('body'));
    // The editor's inner page has a title of its own: the tab keeps the start page's.
    await o.waitForTitle(page, 'My page');
    // The editing area fills the note's body, below its caption.
    const box = await editor.boundingBox();
    const note = await steadyFrame(view, 'Note');
    assert.ok(box.height >= note.body - 20 && box.height > 100, `the editor is ${box.width}x${box.height} in ${JSON.stringify(note)}`);
    await editorFrame.click('body');
    await page.keyboard.type('Buy  milk');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+b');
    await page.keyboard.type('and bread');
    await page.keyboard.press('Control+b');
    await page.keyboard.type(' today');
    // The engine takes each edit without sending it back: once it has answered the last one
    // (every node shown carries its engine node's id), what was typed stays as typed, and the
    // caret where it was.
    await h.shows(editorFrame, 'today');
    await page.keyboard.type('!');
    await editorFrame.waitForFunction(() => {
      const walk = document.createTreeWalker(document.body);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) if (!n.__v) return false;
      return document.body.innerText.endsWith('today!');
    }, null, { timeout: 20000 });
    assert.deepEqual(await noteShown(editorFrame), NOTE_TYPED);
    await page.screenshot({ path: path.join(shots, 'webparts-startpage.png') });
  });

  await h.step('after a restart the note and the web parts are there again', async () => {
    ({ page } = Object.assign(t, await o.restart(context, page, ['/VeltraneAgent'])));
    const view = await startPage(page);
    await h.shows(view, 'Third story', 60000);
    await h.shows(view, 'Data statistics');
    const editor = await view.waitForSelector('.w_note_Container iframe', { timeout: 30000 });
    assert.ok((await editor.boundingBox()).height > 100, 'the note\'s editor is shown at its height');
    await h.shows(view, 'Items');
    const statistic = await steadyFrame(view, 'Data statistics');
    assert.ok(statistic.rows > 2 && statistic.rowsInside, `the statistic's rows: ${JSON.stringify(statistic)}`);
    await page.screenshot({ path: path.join(shots, 'webparts-restart.png') });
  });

  await h.step('the note typed just before the organiser closed has its text again', async () => {
    const view = await o.activeFrame(page, '#zone');
    const editor = await view.waitForSelector('.w_note_Container iframe', { timeout: 30000 });
    const editorFrame = await editor.contentFrame();
    await h.shows(editorFrame, 'today!', 30000);
    assert.deepEqual(await noteShown(editorFrame), NOTE_TYPED);
    assert.equal(await editorFrame.evaluate(() => document.title), '');
  });
});
