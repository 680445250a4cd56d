// The stock web parts on the start page of the installed organiser, in Chromium: a person adds
// them from the web-part dialog by keyboard, each shows its data, a note takes typed text, and
// after a restart the page has its web parts again and the note its text. The flagged items, on
// the page and as a desktop gadget, list a flagged bookmark with their pager inside them.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const h = require('harness.js');
const o = require('organizer.js');
const g = require('gadget.js');

const part = process.env.VLT_WEBPARTS;
h.feedEnvironment();
const shots = path.join(process.env.VLT_BUILD_DIR, 'screenshots');
const NOTE = '{F2675FC2-F98A-4131-9BB4-391BA34D695F}';
const RECENT = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D502}';
const FLAG = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D503}';
const STATISTIC = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D504}';
const UNREAD = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D511}';
const LINKS = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D510}';
const PICTURE = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D506}';
const WEB_PAGE = '{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D507}';

const { startPage, addWebPart, partsInsideRegions } = o;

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

// The data statistic's rows as shown: each label, its width and its total; and its checkboxes.
function statisticRows() {
  const part = [...document.querySelectorAll('.webpartContainer')].find((c) => c.textContent.includes('Data statistics'));
  return {
    boxes: part.querySelectorAll('input[type=checkbox]').length,
    rows: [...part.querySelectorAll('tr')].filter((r) => r.cells.length === 2 && r.offsetHeight > 0)
      .map((r) => ({ label: r.cells[0].innerText.trim(), width: r.cells[0].offsetWidth, total: r.cells[1].innerText.trim() })),
  };
}

// A web part's property typed in its properties dialog, opened from its caption: the property's
// Edit, the text typed over the value, Enter, then Escape back to the page. With escapeFirst, an
// Escape in the property's dialog first: it closes that dialog alone, the properties stay.
async function setProperty(page, view, caption, name, value, { escapeFirst = false } = {}) {
  await view.locator('.webpartCaption', { hasText: caption }).first().locator('text=Properties').click();
  await o.waitForActive(page, 'vlt://{page}/properties.htm');
  const list = await o.activeFrame(page, `#edit-${name}`);
  const propertiesTabs = () => page.$$eval('#tabs .tab[title^="vlt://{page}/properties.htm"]', (t) => t.length);
  const shownTabs = await propertiesTabs();
  if (escapeFirst) {
    await list.click(`#edit-${name}`);
    await o.waitForActive(page, 'vlt://{page}/property.htm');
    const first = await o.activeFrame(page, '#text');
    await first.waitForFunction(() => document.activeElement && document.activeElement.id === 'text', null, { timeout: 20000 });
    await page.keyboard.press('Escape');
    await o.waitForActive(page, 'vlt://{page}/properties.htm');
    await page.waitForTimeout(500);  // a second close would have come by now
    assert.equal(await propertiesTabs(), shownTabs, 'Escape in the property dialog closed the properties too');
    await o.waitForActive(page, 'vlt://{page}/properties.htm');
  }
  await list.click(`#edit-${name}`);
  await o.waitForActive(page, 'vlt://{page}/property.htm');
  const edit = await o.activeFrame(page, '#text');
  // The dialog has read the property once it puts the focus on its value, chosen whole: the
  // person's keys replace it.
  await edit.waitForFunction(() => document.activeElement && document.activeElement.id === 'text', null, { timeout: 20000 });
  await page.keyboard.type(value);
  await page.keyboard.press('Enter');
  await o.waitForActive(page, 'vlt://{page}/properties.htm').catch(async (e) => {
    throw new Error(`${e.message}; the dialog says "${await edit.textContent('#message')}", its value is "${await edit.inputValue('#text')}"`);
  });
  // The dialog gives the focus back to the properties, on the Edit that opened it: the keys go on there.
  await list.waitForFunction((id) => document.hasFocus() && document.activeElement && document.activeElement.id === id,
    `edit-${name}`, { timeout: 20000 }).catch(async (e) => {
    const at = await list.evaluate(() => `${document.activeElement && document.activeElement.id}, focused: ${document.hasFocus()}`);
    throw new Error(`the properties' focus is on ${at}, not on the Edit of ${name}: ${e.message}`);
  });
  return closeProperties(page);
}
// Escape closes the properties, or their Close button does, shown as a dialog or as a tab: the
// page of web parts is shown again and no properties tab is left.
async function closeProperties(page, how = 'Escape') {
  if (how === 'Escape') await page.keyboard.press('Escape');
  else await (await o.activeFrame(page, '#close')).click('#close');
  await o.waitForActive(page, 'vlt://{page}/default.htm', undefined, 15000);
  assert.equal(await page.$$eval('#tabs .tab[title^="vlt://{page}/properties.htm"]', (t) => t.length), 0, `${how} left the properties' tab`);
  return o.activeFrame(page, '#zone');
}

// The colour drawn in the middle of a web part's box below its caption, polled until it is
// `want` (or for a while): the background of the element there or of its nearest ancestor that
// paints one.
async function drawnColour(view, title, want) {
  // (false while another colour than the one wanted is drawn)
  const drawn = ([t, w]) => {
    const c = [...document.querySelectorAll('.webpartContainer')].find((e) => e.querySelector('.webpartCaption').textContent.includes(t));
    const caption = c.querySelector('.webpartCaption').getBoundingClientRect(), box = c.getBoundingClientRect();
    let colour = null;
    for (let e = document.elementFromPoint(box.left + box.width / 2, (caption.bottom + box.bottom) / 2); e && !colour; e = e.parentElement) {
      const b = getComputedStyle(e).backgroundColor;
      if (b !== 'rgba(0, 0, 0, 0)' && b !== 'transparent') colour = b;
    }
    return w && colour !== w ? false : colour;
  };
  await view.waitForFunction(drawn, [title, want], { timeout: 5000 }).catch(() => {});
  return view.evaluate(drawn, [title, null]);
}

// Each caption shown (those of a region when named): its title shown whole (these titles are
// short), and each of its buttons either whole inside it on the title's row or wholly out of
// sight, Commands among those shown.
function captionRows(view, region = '') {
  return view.evaluate((r) => [...document.querySelectorAll(`${r} .webpartCaption`)].filter((c) => c.offsetWidth > 0).map((c) => {
    const box = c.getBoundingClientRect(), t = c.querySelector('.webpartTitle'), title = t.getBoundingClientRect();
    const middle = (r) => (r.top + r.bottom) / 2;
    const clip = c.querySelector('.webpartToolbar').getBoundingClientRect();
    const cells = [...c.querySelectorAll('td')].filter((td) => td.offsetWidth > 0).map((td) => ({ text: td.textContent.trim(), r: td.getBoundingClientRect() }));
    const inside = (r) => r.left >= Math.max(box.left, clip.left) - 1 && r.right <= Math.min(box.right, clip.right) + 1 &&
      r.top >= clip.top - 1 && r.bottom <= Math.min(box.bottom, clip.bottom) + 1;
    const out = (r) => r.top >= clip.bottom - 1 || r.bottom <= clip.top + 1 || r.right <= clip.left + 1 || r.left >= clip.right - 1;
    const shown = cells.filter((x) => inside(x.r));
    return { width: Math.round(box.width), title: t.textContent, shown: shown.map((x) => x.text),
      readable: t.scrollWidth <= t.clientWidth + 1 && title.width > 0 && title.right <= clip.left + 1,
      fits: shown.some((x) => x.text === 'Commands') && title.bottom <= box.bottom + 1 &&
        cells.every((x) => (inside(x.r) && Math.abs(middle(x.r) - middle(title)) < 3) || out(x.r)) };
  }), region);
}

// A picture of a known natural size, served beside the feed.
const PICTURE_SIZE = { width: 120, height: 80 };
function pictureServer() {
  const s = {};
  s.server = require('http').createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'image/svg+xml' });
    res.end(`<svg xmlns="http://www.w3.org/2000/svg" width="${PICTURE_SIZE.width}" height="${PICTURE_SIZE.height}">` +
      `<rect width="${PICTURE_SIZE.width}" height="${PICTURE_SIZE.height}" fill="#3366cc"/></svg>`);
  });
  s.listen = () => new Promise((r) => s.server.listen(0, '127.0.0.1', r)).then(() => {
    s.url = `http://127.0.0.1:${s.server.address().port}/picture.svg`;
  });
  s.close = () => s.server.close();
  return s;
}

// What the browser could not have while `f` ran: the view server's answers 404 (a resource of a
// vlt page not found) and the console's failed loads, with what `f` answers of its own.
async function missingWhile(page, f) {
  const responses = [];
  const seen = (r) => { if (r.status() === 404) responses.push(r.url()); };
  const told = (m) => { if (m.type() === 'error' && /Failed to load resource/.test(m.text())) responses.push(`${m.text()} ${m.location().url}`); };
  page.on('response', seen);
  page.on('console', told);
  try {
    const pictures = await f();
    return { responses: [...new Set(responses)], pictures };
  } finally {
    page.off('response', seen);
    page.off('console', told);
  }
}
// The pictures of the popup menus shown, each loaded again: those that do not load, by their
// entry's text. Once each has loaded or failed, the browser has told its answer.
function menuPictures(view) {
  return view.evaluate(() => Promise.all([...document.querySelectorAll('td.toolbarButtonNormal_popup')].filter((td) => td.offsetWidth > 0)
    .flatMap((td) => [td, ...td.querySelectorAll('*')].map((e) => /url\("?([^")]*)"?\)/.exec(e.style.backgroundImage || ''))
      .filter((m) => m && m[1] && m[1] !== 'none').map((m) => ({ text: td.textContent.trim(), url: m[1] })))
    .map((p) => new Promise((done) => {
      const img = new Image();
      img.onload = () => done(null);
      img.onerror = () => done(`${p.text}: ${p.url}`);
      img.src = p.url;
    }))).then((r) => r.filter(Boolean)));
}

// A window small enough that the start page's centre region, where web parts land, is narrow.
const NARROW = { width: 640, height: 700 };
// The frame default of a web part without a height of its own, and its borders.
const DEFAULT_HEIGHT = 150 + 2;

const news = h.feedServer('Local News', ['First story', 'Second story', 'Third story']);
const picture = pictureServer();
// The web parts on the page so far: each one added is one more.
let added = 0;
const add = (page, catalogId) => addWebPart(page, catalogId, ++added);

const parts = {};
parts.note = async (t) => {
  let { context, page } = t;
  await h.step('the data statistic on the start page counts the data file', async () => {
    const view = await add(page, STATISTIC);
    await h.shows(view, 'Items');
    await h.shows(view, '(MB)');
    // Each row shows its label beside its number, the labels in words (no raw text keys), no
    // checkboxes; the data file's size counts what it holds, not the empty file it started as.
    const rows = await view.evaluate(statisticRows);
    assert.equal(rows.boxes, 0, JSON.stringify(rows));
    assert.ok(rows.rows.length > 3, JSON.stringify(rows));
    for (const r of rows.rows) {
      assert.ok(r.width >= 60 && r.label && !/[$]\(|\{\{/.test(r.label), JSON.stringify(r));
    }
    const size = rows.rows.find((r) => r.label === 'Data file size');
    assert.ok(size && /^\d+\.\d\d\(MB\)$/.test(size.total) && size.total !== '0.00(MB)', JSON.stringify(rows.rows));
    // The one feed subscribed, not the system's own feed of posted comments beside it.
    assert.equal((rows.rows.find((r) => r.label === 'Feed') || {}).total, '1', JSON.stringify(rows.rows));
  });

  await h.step('items added in other tabs are counted once Refresh is chosen from the data statistic\'s Commands', async () => {
    // The rows in their order, each its label and total (the data file's size grows with what it
    // holds: not compared).
    const totals = async (view) => (await view.evaluate(statisticRows)).rows
      .filter((r) => r.label !== 'Data file size').map((r) => `${r.label}: ${r.total}`);
    const before = await totals(await o.activeFrame(page, '#zone'));
    const file = path.join(h.home, 'Tide table.txt');
    fs.writeFileSync(file, 'high water 06:10');
    await o.addBookmark(page, 'Harbour tides', 'http://127.0.0.1:9/tides');
    await o.addFile(page, file);
    await h.toTab(page, 'vlt://{page}/default.htm');
    const view = await o.activeFrame(page, '#zone');
    await view.locator('.webpartCaption', { hasText: 'Data statistics' }).first().locator('text=Commands').click();
    await view.locator('td.toolbarButtonNormal_popup:visible', { hasText: /^\s*Refresh\s*$/ }).first().click();
    // Two items more, one of each kind; every other row as it was, none doubled or lost.
    const more = { Items: 2, Bookmark: 1, File: 1 };
    const want = before.map((row) => {
      const [label, total] = row.split(': ');
      return label in more ? `${label}: ${Number(total) + more[label]}` : row;
    });
    let now;
    for (const until = Date.now() + 20000; JSON.stringify(now = await totals(view)) !== JSON.stringify(want);) {
      if (Date.now() > until) assert.deepEqual(now, want, `before: ${JSON.stringify(before)}`);
      await page.waitForTimeout(100);
    }
  });

  await h.step('the data statistic stays inside its region at 1280x800 and at 900x700', async () => {
    const out = await partsInsideRegions(page, shots);
    assert.deepEqual(out, [], JSON.stringify(out));
  });

  await h.step('in a narrow region the data statistic keeps its text inside it, a cut text ending in an ellipsis', async () => {
    // The centre, half the page, is this narrow in a small window.
    await page.setViewportSize(NARROW);
    try {
      const view = await o.activeFrame(page, '#zone');
      // Each text of the statistic inside its cell, its cells inside the body; a text longer than
      // its cell is cut there with an ellipsis.
      const within = () => {
        const part = [...document.querySelectorAll('.webpartContainer')].find((c) => c.textContent.includes('Data statistics'));
        const body = part.children[1], box = body.getBoundingClientRect();
        const texts = [...body.querySelectorAll('td > *')].filter((e) => e.offsetWidth > 0 && e.innerText.trim());
        const out = texts.filter((e) => {
          const r = e.getBoundingClientRect(), cell = e.parentElement.getBoundingClientRect(), style = getComputedStyle(e);
          const cut = e.scrollWidth > e.clientWidth + 1;
          return r.right > cell.right + 1 || cell.right > box.right + 1 || (cut && (style.textOverflow !== 'ellipsis' || style.overflowX === 'visible'));
        }).map((e) => [e.innerText.trim(), Math.round(e.getBoundingClientRect().right), e.scrollWidth, e.clientWidth]);
        const cut = texts.filter((e) => e.scrollWidth > e.clientWidth + 1).length;
        return { width: Math.round(box.width), scroll: body.scrollWidth, client: body.clientWidth, texts: texts.length, cut, out };
      };
      await view.waitForFunction(() => [...document.querySelectorAll('.webpartContainer')].some((c) => c.offsetWidth > 0 && c.offsetWidth < 330),
        null, { timeout: 20000 });
      const seen = await view.evaluate(within);
      await page.screenshot({ path: path.join(shots, 'webparts-statistic-narrow.png') });
      // (the data file's path is longer than the narrow region's column)
      assert.ok(seen.width < 330 && seen.texts > 6 && seen.cut > 0 && seen.out.length === 0 && seen.scroll <= seen.client, JSON.stringify(seen));
    } finally {
      await page.setViewportSize({ width: 1200, height: 800 });
    }
  });

  await h.step('the unread web part lists the feed\'s three unread articles', async () => {
    const view = await add(page, UNREAD);
    await h.shows(view, 'Third story', 60000);
    await h.shows(view, 'First story');
  });

  await h.step('a note is written on the page, with blanks, a line break and bold', async () => {
    const view = await add(page, NOTE);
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

  await h.step('with web parts taller than the window the page scrolls, by the wheel and by keys, until the last shows whole, at 1280x800 and at 900x700', async () => {
    // The centre's last web part (the note) against the page's scrolling. (The page has no
    // doctype: the body scrolls it, the root's own scrollTop stays 0.)
    const seen = () => {
      const parts = [...document.querySelectorAll('.frameRegionCenter .webpartContainer')], root = document.scrollingElement;
      const last = parts[parts.length - 1].getBoundingClientRect();
      const focus = document.activeElement;
      return { parts: parts.length, bottom: Math.round(last.bottom), window: root.clientHeight, top: root.scrollTop, height: root.scrollHeight,
        focus: focus && `${focus.tagName}#${focus.id}.${focus.className}` };
    };
    // Once there, the page has stopped moving (the same place over five polls): a key pressed
    // while the browser still eases a scroll to its end is dropped with it, as a person sees.
    const until = async (view, what, test) => {
      await view.waitForFunction(test, null, { timeout: 20000 })
        .catch(async () => { throw new Error(`${what}: ${JSON.stringify(await view.evaluate(seen))}`); });
      await view.evaluate(() => { window.scrollSeen = null; });
      await view.waitForFunction(() => {
        const at = document.scrollingElement.scrollTop, s = window.scrollSeen;
        window.scrollSeen = s && s.at === at ? { at, n: s.n + 1 } : { at, n: 0 };
        return window.scrollSeen.n >= 5;
      }, null, { timeout: 20000, polling: 100 });
    };
    try {
      for (const [width, height] of [[1280, 800], [900, 700]]) {
        await h.resize(page, { width, height });
        const view = await o.activeFrame(page, '#zone');
        // A click on the page beside the centre (an empty region) leaves the note's text: the
        // keys are the page's, and the wheel is turned there too.
        const left = await view.locator('.frameRegionLeft').boundingBox();
        const [x, y] = [left.x + left.width / 2, Math.min(left.y + left.height / 2, height - 50)];
        await page.mouse.click(x, y);
        await page.keyboard.press('Home');
        await until(view, `${width}: at the top the last web part is cut off`, () => {
          const parts = [...document.querySelectorAll('.frameRegionCenter .webpartContainer')], root = document.scrollingElement;
          return parts.length >= 3 && root.scrollTop === 0 && parts[parts.length - 1].getBoundingClientRect().bottom > root.clientHeight;
        });
        // The page's scroll bar is drawn, in the window's width: a mouse user sees there is more below.
        const bar = await view.evaluate(() => innerWidth - document.scrollingElement.clientWidth);
        assert.ok(bar > 0, `${width}: no scroll bar (${bar} px): ${JSON.stringify(await view.evaluate(seen))}`);
        const shown = () => {
          const parts = [...document.querySelectorAll('.frameRegionCenter .webpartContainer')], root = document.scrollingElement;
          const last = parts[parts.length - 1].getBoundingClientRect();
          return last.bottom <= root.clientHeight && last.top >= 0;
        };
        // Turned over the empty region clicked, over the data statistic's rows (its body and list
        // scroll their own content, here with nothing to scroll) and over the first web part's
        // caption, the wheel scrolls the page down; turned back over the note's editor (a frame
        // of its own with nothing to scroll), up again.
        const over = async (selector) => {
          const box = await view.locator(selector).first().boundingBox();
          return [box.x + Math.min(box.width / 2, 40), Math.max(box.y, 0) + 10];
        };
        const first = await over('.frameRegionCenter .webpartContainer');
        const body = await view.locator('.webpartContainer', { hasText: 'Data statistics' }).locator('.webpartBody').boundingBox();
        const rows = [body.x + body.width / 2, Math.min(body.y + body.height / 3, height - 50)];
        const places = { 'the empty region': [x, y], 'the data statistic\'s rows': rows, 'a web part\'s caption': first };
        for (const [where, [wx, wy]] of Object.entries(places)) {
          await page.mouse.move(wx, wy);
          await page.mouse.wheel(0, 2000);
          await until(view, `${width}: the wheel over ${where} brings the last web part into view`, shown);
          if (where === 'a web part\'s caption') break;
          await page.keyboard.press('Home');
          await until(view, `${width}: Home goes back to the top`, () => document.scrollingElement.scrollTop === 0);
        }
        const [ex, ey] = await over('.w_note_Container iframe');
        await page.mouse.move(ex, ey);
        await page.mouse.wheel(0, -2000);
        await until(view, `${width}: the wheel over the note's editor goes back to the top`, () => document.scrollingElement.scrollTop === 0);
        await page.keyboard.press('End');
        await until(view, `${width}: End brings the last web part into view`, shown);
        // Back at the top before Page Down is counted: a Home still on its way would be taken for
        // Page Down's work, and come after it.
        await page.keyboard.press('Home');
        await until(view, `${width}: Home goes back to the top`, () => document.scrollingElement.scrollTop === 0);
        for (let i = 0; i < 6 && !(await view.evaluate(shown)); ++i) {
          const [at, bottom] = await view.evaluate(() => {
            const e = document.scrollingElement;
            return [e.scrollTop, e.scrollTop + e.clientHeight >= e.scrollHeight - 1];
          });
          // At the bottom already, with the last web part still drawing its content: nothing for
          // Page Down to move, the wait below sees it whole.
          if (bottom) break;
          await page.keyboard.press('PageDown');
          await view.waitForFunction((was) => document.scrollingElement.scrollTop > was, at, { timeout: 20000 })
            .catch(async () => { throw new Error(`${width}: Page Down from ${at} moves nothing: ${JSON.stringify(await view.evaluate(seen))}`); });
        }
        await until(view, `${width}: Page Down brings the last web part into view`, shown);
        // Its scroll bar is the page's: the page, not a region, scrolls over what the regions hold.
        assert.deepEqual(await view.evaluate(() => [...document.querySelectorAll('#zone .frameRegion')]
          .filter((r) => r.scrollHeight > r.clientHeight + 1 && !/Top|Bottom/.test(r.className)).map((r) => r.className)), []);
        await page.screenshot({ path: path.join(shots, `webparts-scrolled-${width}.png`) });
        await page.keyboard.press('Home');
      }
    } finally {
      await page.setViewportSize({ width: 1200, height: 800 });
    }
  });

  await h.step('the note\'s properties name each property once and show its text as words', async () => {
    const view = await o.activeFrame(page, '#zone');
    await view.locator('.webpartCaption', { hasText: 'Note' }).first().locator('text=Properties').click();
    await o.waitForActive(page, 'vlt://{page}/properties.htm');
    const list = await o.activeFrame(page, '#edit-content');
    const names = await list.$$eval('#rows tr', (rows) => rows.map((r) => r.cells[0].innerText.trim()));
    assert.equal(new Set(names).size, names.length, JSON.stringify(names));
    assert.ok(names.includes('Background colour') && names.includes('Text'), JSON.stringify(names));
    assert.ok(!names.includes('Show another note'), JSON.stringify(names));
    // The note's text reads as its words, not as the markup it is kept in; the stored note goes by
    // its item's title.
    await list.waitForFunction(() => document.getElementById('value-content').innerText === 'Buy milk and bread today!', null,
      { timeout: 20000 }).catch(async (e) => { throw new Error(`the text shows as "${await list.innerText('#value-content')}": ${e.message}`); });
    assert.ok(!(await list.innerText('#value-noteFromCollection')).includes('<'), await list.innerText('#value-noteFromCollection'));
    await closeProperties(page, 'Close');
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
};

parts.lists = async ({ context, page }) => {
  await h.step('the recent web part lists what was opened', async () => {
    const view = await add(page, RECENT);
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
    const view = await add(page, FLAG);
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

  await h.step('the recent and flag web parts stay inside their regions at 1280x800 and at 900x700', async () => {
    const out = await partsInsideRegions(page, shots);
    assert.deepEqual(out, [], JSON.stringify(out));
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

  await h.step('an article\'s title in the unread web part opens it in one tab: by a click, by a double-click, by Enter', async () => {
    await h.shows(await add(page, UNREAD), 'Third story', 60000);
    const articles = async () => (await h.tabs(page)).filter((t) => t.url.includes('article.htm'));
    const cases = [
      ['First story', 'a click', (link) => link.click()],
      ['Second story', 'a double-click', (link) => link.dblclick()],
      ['Third story', 'Enter', async (link) => { await link.focus(); await page.keyboard.press('Enter'); }],
    ];
    for (const [title, how, act] of cases) {
      const view = await o.activeFrame(page, '#zone');
      const before = (await articles()).length;
      await act(view.locator('.webpartContainer', { hasText: 'Unread articles' }).locator('a', { hasText: title }));
      for (const until = Date.now() + 20000; !(await articles()).some((t) => t.active); await page.waitForTimeout(100))
        if (Date.now() > until) assert.fail(`${how} on ${title} opened no article: ${JSON.stringify(await h.tabs(page))}`);
      assert.equal((await articles()).length, before + 1, `${how} on ${title}: ${JSON.stringify(await h.tabs(page))}`);
      await h.toTab(page, 'vlt://{page}/default.htm');
    }
    // Each article once: a second click of the double-click, handled before the Enter was, would
    // have opened a tab more by now.
    const shown = (await articles()).map((t) => t.url);
    assert.ok(shown.length === 3 && new Set(shown).size === 3, JSON.stringify(shown));
  });
};

parts.framed = async ({ page }) => {
  const LIGHT_BLUE = 'rgb(221, 238, 255)';
  await h.step('the Links web part\'s background colour shows as soon as it is set, under its "no links" message', async () => {
    await add(page, LINKS);
    const view = await setProperty(page, await o.activeFrame(page, '#zone'), 'Links', 'backgroundColor', '#ddeeff');
    await h.shows(view, 'No links yet');
    assert.equal(await drawnColour(view, 'Links', LIGHT_BLUE), LIGHT_BLUE);
  });

  await h.step('a link added to the Links web part opens in a tab of its own when clicked', async () => {
    let view = await o.activeFrame(page, '#zone');
    await view.locator('.webpartContainer', { hasText: 'No links yet' }).locator('.webpartWarning').click({ button: 'right' });
    await view.locator('td.toolbarButtonNormal_popup:visible', { hasText: /^\s*Add a link\s*$/ }).first().click();
    await o.waitForActive(page, 'vlt://{page}/webparts/list/edit.htm');
    const dialog = await o.activeFrame(page, '#url');
    await h.fill(dialog.locator('#text'), 'Story one');
    await h.fill(dialog.locator('#url'), `${news.url.replace('/news.xml', '')}/story0`);
    await dialog.click('#ok');
    await o.waitForActive(page, 'vlt://{page}/default.htm');
    view = await o.activeFrame(page, '#zone');
    const link = view.locator('.webpartContainer', { hasText: 'Links' }).locator('a', { hasText: 'Story one' });
    await link.waitFor({ timeout: 20000 });
    assert.equal(await drawnColour(view, 'Links', LIGHT_BLUE), LIGHT_BLUE, 'the colour under the links');
    const story = `${news.url.replace('/news.xml', '')}/story0`;
    const before = (await h.tabs(page)).filter((t) => decodeURIComponent(t.url) === story).length;
    await link.click();
    await o.opensInTab(page, story, before, 'body');
    await h.toTab(page, 'vlt://{page}/default.htm');
  });

  await h.step('the Web page web part shows its page across its body', async () => {
    await add(page, WEB_PAGE);
    const view = await setProperty(page, await o.activeFrame(page, '#zone'), 'Web page', 'URL',
      `${news.url.replace('/news.xml', '')}/story1`, { escapeFirst: true });
    const frame = view.locator('.webpartContainer', { hasText: 'Web page' }).locator('iframe');
    await frame.waitFor({ timeout: 20000 });
    await view.waitForFunction(() => {
      const c = [...document.querySelectorAll('.webpartContainer')].find((e) => e.querySelector('.webpartCaption').textContent.includes('Web page'));
      const f = c && c.querySelector('iframe');
      return f && f.offsetWidth > 100 && f.offsetHeight > 60 && f.offsetHeight <= c.offsetHeight;
    }, null, { timeout: 20000 }).catch(async () => {
      throw new Error(`the frame is ${JSON.stringify(await frame.boundingBox())}`);
    });
    await h.shows(await (await frame.elementHandle()).contentFrame(), 'The whole story.');
  });

  await h.step('the Picture web part shows its picture at its natural size', async () => {
    await add(page, PICTURE);
    const view = await setProperty(page, await o.activeFrame(page, '#zone'), 'Picture', 'image', picture.url);
    const shown = () => view.evaluate(() => {
      const c = [...document.querySelectorAll('.webpartContainer')].find((e) => e.querySelector('.webpartCaption').textContent.includes('Picture'));
      const img = c && c.querySelector('.webpartBody img');
      return img ? { natural: [img.naturalWidth, img.naturalHeight], shown: [img.offsetWidth, img.offsetHeight] } : null;
    });
    await view.waitForFunction(() => [...document.querySelectorAll('.webpartBody img')].some((i) => i.naturalWidth > 0), null,
      { timeout: 20000 });
    await view.waitForFunction(() => [...document.querySelectorAll('.webpartBody img')].some((i) => i.offsetWidth === i.naturalWidth &&
      i.offsetHeight === i.naturalHeight && i.naturalWidth > 0), null, { timeout: 20000 }).catch(async () => {
      throw new Error(`the picture: ${JSON.stringify(await shown())}`);
    });
    assert.deepEqual((await shown()).natural, [PICTURE_SIZE.width, PICTURE_SIZE.height]);
    // Smaller than its box, it stands centred there once shown, with no resize of the page.
    // (centred: null until it is.)
    const placement = (centred) => {
      const c = [...document.querySelectorAll('.webpartContainer')].find((e) => e.querySelector('.webpartCaption').textContent.includes('Picture'));
      const img = c && c.querySelector('.webpartBody img');
      if (!img) return null;
      const r = img.getBoundingClientRect(), box = img.parentElement.getBoundingClientRect();
      const off = (lo, hi, blo, bhi, size, room) => (size < room - 4 ? Math.abs((lo + hi) / 2 - (blo + bhi) / 2) : lo - blo);
      const p = { x: off(r.left, r.right, box.left, box.right, r.width, box.width), y: off(r.top, r.bottom, box.top, box.bottom, r.height, box.height),
        box: [box.width, box.height] };
      return !centred || (p.x <= 3 && p.y <= 3) ? p : null;
    };
    await view.waitForFunction(placement, true, { timeout: 20000 })
      .catch(async () => { throw new Error(`the picture stands at ${JSON.stringify(await view.evaluate(placement, false))}`); });
  });

  await h.step('at 1280x800 each web part\'s Commands menu opens with its pictures, none of them missing', async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    try {
      const view = await o.activeFrame(page, '#zone');
      for (const title of ['Links', 'Web page', 'Picture']) {
        const missing = await missingWhile(page, async () => {
          await view.locator('.webpartCaption', { hasText: title }).first().locator('text=Commands').click();
          await view.locator('td.toolbarButtonNormal_popup:visible', { hasText: /^\s*Delete\s*$/ }).first().waitFor({ timeout: 20000 });
          return menuPictures(view);
        });
        await page.screenshot({ path: path.join(shots, `webparts-commands-${title.replace(/\W/g, '')}.png`) });
        await page.keyboard.press('Escape');
        assert.deepEqual(missing, { responses: [], pictures: [] }, `the Commands menu of ${title}`);
      }
      // The Web page's menu has its own command, with its picture.
      await view.locator('.webpartCaption', { hasText: 'Web page' }).first().locator('text=Commands').click();
      const refresh = view.locator('td.toolbarButtonNormal_popup:visible', { hasText: /^\s*Refresh\s*$/ }).first();
      await refresh.waitFor({ timeout: 20000 });
      assert.match(await refresh.evaluate((td) => [td, ...td.querySelectorAll('*')].map((e) => e.style.backgroundImage).join('')),
        /url\(/, 'Refresh shows no picture');
      await page.keyboard.press('Escape');
    } finally {
      await page.setViewportSize({ width: 1200, height: 800 });
    }
  });

  await h.step('in a narrow region each caption keeps one row: its title whole, the buttons it shows whole, Commands in view', async () => {
    const view = await o.activeFrame(page, '#zone');
    // With room, the caption shows its buttons beside its title.
    const wide = await captionRows(view);
    assert.ok(wide.some((c) => c.shown.length === 4 && c.readable && c.fits), JSON.stringify(wide));
    await page.setViewportSize(NARROW);
    await view.waitForFunction(() => [...document.querySelectorAll('.webpartCaption')].some((c) => c.offsetWidth > 0 && c.offsetWidth < 330),
      null, { timeout: 20000 });
    const all = await captionRows(view);
    assert.ok(all.some((c) => c.width < 330), JSON.stringify(all));
    assert.ok(all.every((c) => c.fits && c.readable), JSON.stringify(all));
    await page.screenshot({ path: path.join(shots, 'webparts-narrow.png') });
    // A button out of sight that takes the focus scrolls nothing of its caption.
    const links = view.locator('.webpartCaption', { hasText: 'Links' }).first();
    const hidden = ['Copy', 'Delete', 'Properties'].filter((t) => !all.find((c) => c.title === 'Links').shown.includes(t));
    assert.ok(hidden.length > 0, JSON.stringify(all));
    await links.locator('td', { hasText: hidden[0] }).focus();
    assert.deepEqual(await links.evaluate((c) => [c, ...c.querySelectorAll('*')].filter((e) => e.scrollTop || e.scrollLeft).map((e) => e.className)), []);
    // What gave way is in the Commands menu.
    await view.locator('.webpartCaption', { hasText: 'Links' }).first().locator('text=Commands').click();
    for (const t of ['Properties', 'Copy', 'Delete'])
      await view.locator('td.toolbarButtonNormal_popup:visible', { hasText: new RegExp(`^\\s*${t}\\s*$`) }).first().waitFor({ timeout: 20000 });
    await page.keyboard.press('Escape');
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  await h.step('at 1280x800 a web part dragged into another region shows the bar where it will land, and lands there', async () => {
    await h.resize(page, { width: 1280, height: 800 });
    try {
      const view = await o.activeFrame(page, '#zone');
      // Once the regions have followed the window: their web parts' boxes the same over ten polls.
      await view.waitForFunction(() => {
        const now = JSON.stringify([...document.querySelectorAll('.webpartContainer')].map((e) => e.getBoundingClientRect()));
        window.steadyBoxes = window.steadyBoxes && window.steadyBoxes.now === now ? { now, n: window.steadyBoxes.n + 1 } : { now, n: 0 };
        return window.steadyBoxes.n >= 10;
      }, null, { timeout: 20000, polling: 100 });
      const caption = (title) => view.locator('.webpartCaption', { hasText: title }).first();
      const container = (title) => view.locator('.webpartContainer', { has: caption(title) }).first();
      const left = view.locator('.frameRegionLeft');
      const bar = view.locator('.webpartDragIndicator:visible');
      const titlesIn = (region) => view.$$eval(`${region} .webpartTitle`, (t) => t.map((e) => e.textContent));
      // Where the pointer goes in the left region: its middle while it is empty, then over the
      // upper half of a web part's caption (the drop goes before it), then below its last one.
      const cases = [
        { title: 'Picture', why: 'into the empty region: the bar at its top', at: async () => { const r = await left.boundingBox(); return [r.x + r.width / 2, r.y + r.height / 2]; },
          bar: async (b) => { const r = await left.boundingBox(); return Math.abs(b.x - r.x) <= 3 && b.width >= r.width - 6 && b.y >= r.y - 1 && b.y <= r.y + 6; },
          order: ['Picture'] },
        { title: 'Links', why: 'over the Picture\'s caption: the bar just above the Picture', at: async () => { const r = await caption('Picture').boundingBox(); return [r.x + r.width / 2, r.y + 3]; },
          bar: async (b) => { const r = await container('Picture').boundingBox(); return Math.abs(b.x - r.x) <= 1 && Math.abs(b.width - r.width) <= 1 && Math.abs(b.y - (r.y - 6)) <= 1; },
          order: ['Links', 'Picture'] },
        { title: 'Web page', why: 'below the last one: the bar just below the Picture', at: async () => { const r = await container('Picture').boundingBox(); return [r.x + r.width / 2, r.y + r.height + 40]; },
          bar: async (b) => { const r = await container('Picture').boundingBox(); return Math.abs(b.x - r.x) <= 1 && Math.abs(b.width - r.width) <= 1 && Math.abs(b.y - (r.y + r.height + 2)) <= 1; },
          order: ['Links', 'Picture', 'Web page'] },
      ];
      for (const c of cases) {
        const d = await o.dragFrom(page, caption(c.title).locator('.webpartTitle'));
        const pointer = await c.at();
        const size = await container(c.title).boundingBox();
        await page.mouse.move(...pointer, { steps: 8 });
        // Mid-drag: one bar, 4 pixels high, where the case says, drawn over the page (nothing of
        // the page but the outline lies over its middle).
        await bar.first().waitFor({ timeout: 20000 }).catch(async (e) => {
          await page.screenshot({ path: path.join(shots, 'webparts-drag-nobar.png') });
          throw new Error(`${c.why}: no bar shows (${e.message})`);
        });
        // (the bar follows the pointer's last steps as the engine hears them)
        let marked;
        for (const until = Date.now() + 10000; ;) {
          marked = await bar.boundingBox();
          if ((marked && marked.height === 4 && await c.bar(marked)) || Date.now() > until) break;
          await page.waitForTimeout(100);
        }
        await page.screenshot({ path: path.join(shots, `webparts-drag-${c.title.replace(/\W/g, '')}.png`) });
        assert.equal(await bar.count(), 1, c.why);
        assert.ok(marked && marked.height === 4 && await c.bar(marked), `${c.why}: the bar is at ${JSON.stringify(marked)}, the web parts at ${
          JSON.stringify(await view.$$eval('.frameRegionLeft .webpartContainer', (w) => w.map((e) => e.getBoundingClientRect())))}}`);
        // An outline of the web part's size follows the pointer, held where the caption was taken.
        const outline = view.locator('.dragProxy:visible');
        await view.waitForFunction(([x, y]) => [...document.querySelectorAll('.dragProxy')].some((e) => {
          const r = e.getBoundingClientRect(), at = window.frameElement ? window.frameElement.getBoundingClientRect() : { left: 0, top: 0 };
          return r.width > 0 && x >= r.left + at.left && x <= r.right + at.left && y >= r.top + at.top && y <= r.bottom + at.top;
        }), pointer, { timeout: 10000 }).catch(async () => { throw new Error(`${c.why}: no outline at the pointer ${pointer}: ${JSON.stringify(await outline.boundingBox().catch(() => null))}`); });
        const framed = await outline.boundingBox();
        assert.ok(Math.abs(framed.width - size.width) <= 1 && Math.abs(framed.height - size.height) <= 1,
          `${c.why}: the outline is ${JSON.stringify(framed)}, the web part ${JSON.stringify(size)}`);
        assert.ok(await bar.evaluate((e) => {
          const r = e.getBoundingClientRect();
          const at = document.elementsFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return at.indexOf(e) >= 0 && at.slice(0, at.indexOf(e)).every((x) => !x.className || x.className === 'dragProxy');
        }), `${c.why}: the bar is covered`);
        await d.release();
        // The drop: the bar goes, the web part stands where the bar was, within its width.
        await view.waitForFunction(([want]) => [...document.querySelectorAll('.frameRegionLeft .webpartTitle')].map((e) => e.textContent).join('|') === want,
          [c.order.join('|')], { timeout: 20000 }).catch(async () => {
          throw new Error(`${c.why}: the left region holds ${JSON.stringify(await titlesIn('.frameRegionLeft'))}`);
        });
        await bar.first().waitFor({ state: 'hidden', timeout: 20000 });
        const landed = await container(c.title).boundingBox();
        assert.ok(Math.abs(landed.y - marked.y) <= 8 && landed.x >= marked.x - 1 && landed.x + landed.width <= marked.x + marked.width + 1, `${c.why}: marked at ${JSON.stringify(marked)}, landed at ${JSON.stringify(landed)}`);
      }
      assert.deepEqual(await titlesIn('.frameRegionCenter'), []);
    } finally {
      await page.setViewportSize({ width: 1200, height: 800 });
    }
  });

  await h.step('in the left region at 1280x800 each caption keeps Properties and Commands in view beside its whole title', async () => {
    await h.resize(page, { width: 1280, height: 800 });
    try {
      const view = await o.activeFrame(page, '#zone');
      await view.waitForFunction(() => [...document.querySelectorAll('.frameRegionLeft .webpartCaption')].every((c) => c.offsetWidth > 0 && c.offsetWidth < 320),
        null, { timeout: 20000 });
      const left = await captionRows(view, '.frameRegionLeft');
      assert.equal(left.length, 3, JSON.stringify(left));
      assert.ok(left.every((c) => c.fits && c.readable && c.shown.includes('Properties')), JSON.stringify(left));
      await page.screenshot({ path: path.join(shots, 'webparts-left-captions.png') });
    } finally {
      await page.setViewportSize({ width: 1200, height: 800 });
    }
  });
};

const setUp = () => {
  assert.ok(parts[part], `VLT_WEBPARTS names no part of the page: "${part}"`);
  return Promise.all([news.listen(), picture.listen()]);
};
// The browser draws scroll bars, as a person's does: the page shows its own where it is taller than the window.
h.run({ setUp, start: o.startOrganizer, scrollbars: true,
  shot: path.join(shots, `webparts-${part}-failed.png`), end: () => { news.close(); picture.close(); } },
  async (t) => {
    await h.step('the organiser opens on its new data file, a bookmark is flagged, a local feed subscribed; the start page shows', async () => {
      await o.waitForActive(t.page, 'vlt://{general}/start.htm', undefined, 60000);
      await o.addBookmark(t.page, 'Coast weather', 'http://127.0.0.1:9/coast');
      await o.flagFromList(t.page, 'Coast weather');
      await h.subscribe(t.page, news.url);
      await startPage(t.page);
    });
    await parts[part](t);
  });
