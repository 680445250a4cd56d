// The system section of the toolbar under the tab strip, in Debian's Chromium, in the organiser:
// its buttons from the language file (those not chosen stay off) and the feed plug-in's button;
// a page of a local server that links a feed lights the feed button; a click on it subscribes the
// feed in its dialog, the button shows it subscribed and the feed plug-in's button counts the
// articles of its download; the form plug-in's button gets its entries from its own callback;
// Buttons > Comments opens the comment functions of a web page and stands greyed on a page
// that has none; Buttons > Language and Theme mark the current one alone.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const http = require('http');
const path = require('path');
const h = require('harness.js');
const o = require('organizer.js');

h.feedEnvironment();
const feed = h.feedServer('Toolbar News', ['T one', 'T two', 'T three']);
// A feed subscribed through a list of another reader (no articles: the count stays the first feed's).
const gamma = h.feedServer('Gamma', []);
// A web page of its own server that links the feed by its address.
// /two.html links a feed nobody subscribed first (relative, its type in capitals), one without a
// title, then that one; /gamma.html links the feed of the list.
const site = http.createServer((req, res) => {
  const link = (type, title, href) => `<link rel="alternate" type="${type}"${title === null ? '' : ` title="${title}"`} href="${href}">`;
  const links = req.url === '/two.html'
    ? link('APPLICATION/RSS+XML', 'Other News', '/other.xml') + link('text/html', 'Not a feed', '/') +
      link('application/atom+xml', null, '/untitled.xml') + link('application/rss+xml', 'Toolbar News', feed.url)
    : req.url === '/gamma.html' ? link('application/rss+xml', 'Gamma', gamma.url)
      : link('application/rss+xml', 'Toolbar News', feed.url);
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(`<html><head><title>A site</title>${links}</head><body><p id="plain">The site's page.</p>` +
    '<p><a id="away" href="/elsewhere.html">Somewhere else</a></p></body></html>');
});

let pageUrl;
const formPlugin = '{00000000-0000-0000-0002-000000000008}';
h.run({
  setUp: async () => {
    // A second theme, not chosen.
    const themes = path.join(h.home, 'install', 'theme');
    fs.cpSync(path.join(themes, 'default'), path.join(themes, 'night'), { recursive: true });
    fs.writeFileSync(path.join(themes, 'night', 'theme.xml'), '<?xml version="1.0" encoding="utf-8"?>\n<theme>' +
      '<info name="night" title="Night" version="1.0" releaseTime="2026-12-28"/><author name="Veltrane"/></theme>');
    await feed.listen();
    await gamma.listen();
    await new Promise((r) => site.listen(0, '127.0.0.1', r));
    pageUrl = `http://127.0.0.1:${site.address().port}/index.html`;
    // A page of the install that leaves every right-click to its browser.
    fs.writeFileSync(path.join(h.home, 'install', 'plugins', 'general', 'tbMenu.htm'),
      '<html><head><title>A page of notes</title></head><body enableFrame="false" enableContextMenu="false">' +
      '<p id="text">Notes worth keeping.</p><p><a id="link" href="kept.html"><b id="inLink">A kept page</b></a></p>' +
      '<p><a id="feedLink" href="http://127.0.0.1:9/news.xml">News feed</a></p></body></html>');
    // A page of the install that stores one form item, as an import of comment forms does.
    fs.writeFileSync(path.join(h.home, 'install', 'plugins', 'general', 'tbForm.htm'),
      // (shown first, for a moment, where no client context is given: only the page that has one stores)
      '<html><head><title>A form</title></head><body><p id="made"></p><script>setTimeout(function () {' +
      'if (typeof clientContext == "undefined") return;' +
      `var general = clientContext.Plugin("{00000000-0000-0000-0001-000000000001}"), item = general.ItemNew("${formPlugin}", 0);` +
      'item.ItemTitle = "Forum comments"; general.ItemUpdate(item); document.getElementById("made").innerText = "Made.";' +
      '}, 0);</script></body></html>');
  },
  show: 'vlt://{system}/login.htm', viewport: { width: 1200, height: 700 },
  end: () => { feed.close(); gamma.close(); site.close(); },
}, async ({ main, context, page }) => {
  await h.createDataFile(page, 'Bar');

  let bar;
  const barText = async () => (await bar.innerText('body')).replace(/\s+/g, ' ');
  const button = (text) => bar.locator('td[tabindex]', { hasText: new RegExp(`^\\s*${text.replace(/[()]/g, '\\$&')}\\s*$`) }).first();
  const waitButton = (text, ms = 30000) => button(text).waitFor({ timeout: ms })
    .catch(async (e) => { throw new Error(`no button "${text}": the bar shows "${await barText()}" (${e.message})`); });
  // The picture a button shows, told by its bytes against the theme's image files.
  const images = path.join(h.home, 'install', 'theme', 'default', 'images');
  const known = Object.fromEntries(['rssfeedno.ico', 'rssfeednew.ico', 'rssfeed.ico', 'bookmark.ico', 'filter.ico', 'page.ico', 'form.ico', 'edit.gif',
    'checked.gif']
    .map((n) => [fs.readFileSync(path.join(images, n)).toString('base64'), n]));
  const picture = async (text, of = button) => {
    const src = await of(text).evaluate((td) => {
      const withImage = [td, ...td.querySelectorAll('*')].find((e) => getComputedStyle(e).backgroundImage !== 'none');
      const m = withImage && /url\("?(.*?)"?\)/.exec(getComputedStyle(withImage).backgroundImage);
      return m ? new URL(m[1], document.baseURI).href : '';
    });
    if (!src) return 'no picture';
    const bytes = (await (await context.request.get(src)).body()).toString('base64');
    return known[bytes] || `another picture (${src})`;
  };
  const waitPicture = async (text, wanted, ms = 30000) => {
    const until = Date.now() + ms;
    let last;
    while (Date.now() < until) {
      last = await picture(text);
      if (last === wanted) return;
      await page.waitForTimeout(200);
    }
    throw new Error(`the button "${text}" shows ${last}, not ${wanted}: ${await button(text).evaluate((e) => e.outerHTML)}`);
  };

  await h.step('the system section shows its buttons and the feed plug-in\'s', async () => {
    bar = await h.toolbarFrame(page);
    for (const text of ['Start page', 'Recent', 'Search', 'Page feed', 'Feed']) await waitButton(text);
    assert.ok(!(await barText()).includes('Tip of the day'), `a button not chosen stays off: ${await barText()}`);
    // The feed plug-in's comment functions started with the toolbar.
    assert.ok(!/no comment buttons/.test(main.errText()), main.errText());
    await waitPicture('Page feed', 'rssfeedno.ico');
  });

  await h.step('in a narrow window the bar goes on over more lines, every button in sight', async () => {
    const wide = await h.toolbarLayout(page, 'Feed');
    assert.deepEqual(wide.out, [], JSON.stringify(wide));
    await page.setViewportSize({ width: 420, height: 700 });
    try {
      const narrow = await h.toolbarLayout(page, 'Feed', (l) => !l.out.length && l.area >= l.bar && l.bar > wide.bar);
      assert.deepEqual(narrow.out, [], `buttons out of the window: ${JSON.stringify(narrow)}`);
      assert.ok(narrow.bar > wide.bar && narrow.area >= narrow.bar, `the bar does not wrap or its area hides it: ${JSON.stringify(narrow)}`);
    } finally {
      await page.setViewportSize({ width: 1200, height: 700 });
    }
    const back = await h.toolbarLayout(page, 'Feed', (l) => l.bar === wide.bar && l.area >= l.bar);
    assert.equal(back.bar, wide.bar, `the bar does not come back to its lines: ${JSON.stringify(back)}`);
  });

  await h.step('a page that links a feed lights the feed button', async () => {
    await h.handOver(pageUrl);
    await h.waitForActive(page, pageUrl);
    await waitPicture('Page feed', 'rssfeednew.ico');
  });

  await h.step('a click on the lit feed button opens its dialog; Cancel leaves it lit, unhovered; OK subscribes the feed', async () => {
    // The button's left part runs its command (its arrow, at the right edge, opens its list).
    const open = async () => {
      const box = await button('Page feed').boundingBox();
      await page.mouse.click(box.x + 6, box.y + box.height / 2);
      await h.waitForActive(page, 'vlt://{feed}/edit.htm');
      const form = await h.activeFrame(page, '#url');
      assert.equal(await form.inputValue('#url'), feed.url, 'the dialog is given the feed\'s address');
      return form;
    };
    // The pointer went to the dialog while it was open: the button is not drawn under it any more.
    await (await open()).click('#cancel');
    await h.waitForActive(page, pageUrl);
    for (const until = Date.now() + 5000; /Hover/.test(await button('Page feed').getAttribute('class'));) {
      assert.ok(Date.now() < until, 'the button is still drawn hovered, the pointer away from it');
      await page.waitForTimeout(100);
    }
    await waitPicture('Page feed', 'rssfeednew.ico');
    // Escape closes the dialog as Close does: at once over the address it was given, after a
    // question over one typed ("no" keeps the dialog and the text).
    await o.escapeAsksOverTyped(page, open, 'url', () => h.waitForActive(page, pageUrl));
    const form = await open();
    await form.click('#ok');
    await h.closed(page, 'vlt://{feed}/edit.htm', () => form.textContent('#message').catch(() => ''));
    await h.waitForActive(page, pageUrl);
    await waitPicture('Page feed', 'rssfeed.ico');
  });

  await h.step('the feed plug-in\'s button counts the articles of the first download', async () => {
    await waitButton('Feed(3)', 60000);
    assert.ok(feed.requests > 0, 'the feed server was asked');
  });

  await h.step('a page with new feeds and then a subscribed one shows the subscribed one and lists them all', async () => {
    const two = `http://127.0.0.1:${site.address().port}/two.html`;
    await h.handOver(two);
    await h.waitForActive(page, two);
    await waitPicture('Page feed', 'rssfeed.ico');
    // The button's arrow, at its right edge, opens the list of the page's feeds.
    const arrow = async () => {
      const box = await button('Page feed').boundingBox();
      await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
    };
    await arrow();
    const entries = bar.locator('text=/News/ >> visible=true');
    await bar.locator('text="Toolbar News" >> visible=true').first().waitFor({ timeout: 20000 })
      .catch(async (e) => { throw new Error(`no feed list: the area shows "${await barText()}" (${e.message})`); });
    assert.deepEqual(await entries.allInnerTexts(), ['Other News(new)', 'Toolbar News']);
    // A feed linked without a title has no name of its own: only the mark of a new feed.
    await bar.locator('text="(new)" >> visible=true').waitFor({ timeout: 5000 });
    await arrow();
    await page.waitForFunction(() => !document.querySelector('#toolbar iframe.menu'), null, { timeout: 10000 });
  });

  await h.step('a feed subscribed from a list under another form of its address is shown subscribed', async () => {
    // The list writes the address as other readers do: feed://, a slash at its end.
    const list = path.join(h.home, 'gamma.opml');
    fs.writeFileSync(list, '<?xml version="1.0" encoding="UTF-8"?><opml version="2.0"><body>' +
      `<outline text="Gamma" type="rss" xmlUrl="${gamma.url.replace('http:', 'FEED:')}/"/></body></opml>`);
    await h.handOver('vlt://{feed}/importopml.htm');
    await h.waitForActive(page, 'vlt://{feed}/importopml.htm');
    const form = await h.activeFrame(page, '#file');
    await h.fill(form.locator('#file'), list);
    await form.press('#file', 'Enter');
    await h.shows(form, `Imported from ${list}.`);
    const three = `http://127.0.0.1:${site.address().port}/gamma.html`;
    await h.handOver(three);
    await h.waitForActive(page, three);
    await waitPicture('Page feed', 'rssfeed.ico');
    // The tooltip tells the state drawn, the feed's name without the mark of a new one.
    const tip = () => button('Page feed').evaluate((td) => {
      const e = td.closest('[title]') || td.querySelector('[title]');
      return e ? e.title : '';
    });
    await button('Page feed').hover();
    for (const until = Date.now() + 10000; await tip() !== 'Gamma';) {
      assert.ok(Date.now() < until, `the button's tooltip is "${await tip()}"`);
      await page.waitForTimeout(100);
    }
    const box = await button('Page feed').boundingBox();
    await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
    const entry = bar.locator('text=/Gamma/ >> visible=true');
    await entry.first().waitFor({ timeout: 20000 })
      .catch(async (e) => { throw new Error(`no feed list: the area shows "${await barText()}" (${e.message})`); });
    assert.deepEqual(await entry.allInnerTexts(), ['Gamma']);
    assert.equal(await picture('Gamma'), 'rssfeed.ico');
    await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
    await page.waitForFunction(() => !document.querySelector('#toolbar iframe.menu'), null, { timeout: 10000 });
  });

  await h.step('the window\'s menu on a page that keeps none appends the page as an article', async () => {
    const own = 'vlt://{general}/tbMenu.htm';
    await h.handOver(own);
    await h.waitForActive(page, own);
    const tab = await h.activeFrame(page, '#text');
    await tab.click('#text', { button: 'right' });
    const menu = tab.locator('#__vltMenu');
    await menu.waitFor({ timeout: 20000 });
    const items = await menu.locator('[role=menuitem]').allInnerTexts();
    for (const wanted of ['Show the start page', 'Bookmark this page', 'Append this page as an article', 'Add this page to a collection'])
      assert.ok(items.includes(`Veltrane:${wanted}`), `the menu holds ${wanted}: ${items}`);
    assert.ok(!items.some((t) => /link|selection/.test(t)), `no entries for links or selections on a page: ${items}`);
    await menu.locator('[role=menuitem]', { hasText: 'Append this page as an article' }).click();
    await h.waitForActive(page, 'vlt://{feed}/appendarticle.htm');
    const form = await h.activeFrame(page, '#title');
    await form.waitForFunction(() => document.getElementById('title').value !== '', null, { timeout: 20000 });
    assert.equal(await form.inputValue('#title'), 'A page of notes');
    assert.equal(await form.inputValue('#link'), own);
    assert.ok((await form.inputValue('#content')).includes('Notes worth keeping.'), 'the page\'s text is the article\'s');
  });

  await h.step('the window\'s menu on a page that keeps none adds the page to a collection', async () => {
    const own = 'vlt://{general}/tbMenu.htm';
    await h.handOver(own);
    await h.waitForActive(page, own);
    const tab = await h.activeFrame(page, '#text');
    await tab.click('#text', { button: 'right' });
    const menu = tab.locator('#__vltMenu');
    await menu.waitFor({ timeout: 20000 });
    await menu.locator('[role=menuitem]', { hasText: 'Add this page to a collection' }).click();
    await h.waitForActive(page, 'vlt://{collection}/edit.htm');
    const form = await h.activeFrame(page, '#title');
    await form.waitForFunction(() => document.getElementById('title').value !== '', null, { timeout: 20000 });
    assert.equal(await form.inputValue('#title'), 'A page of notes');
    assert.equal(await form.inputValue('#link'), own);
    await h.shows(form, 'The content of the page is kept with the item.');
    // An address without its scheme is refused in the words the bookmark pages use, the address kept to mend.
    await h.fill(form.locator('#link'), 'example.com');
    await form.click('#save');
    await form.waitForFunction(() => document.getElementById('message').innerText !== '', null, { timeout: 10000 });
    assert.equal(await form.innerText('#message'), 'The address must begin with http:// or https://.');
    await form.waitForFunction(() => document.activeElement && document.activeElement.id === 'link', null, { timeout: 5000 });
    assert.equal(await form.inputValue('#link'), 'example.com');
    await h.fill(form.locator('#link'), own);
    await form.click('#save');
    await h.shows(form, 'Saved.');
  });

  await h.step('the window\'s menu on a link bookmarks it and subscribes to it, on a web page\'s text the page', async () => {
    const own = 'vlt://{general}/tbMenu.htm';
    const chosen = async (on, text) => {
      const tab = await h.activeFrame(page, on);
      await tab.click(on, { button: 'right' });
      const menu = tab.locator('#__vltMenu');
      await menu.waitFor({ timeout: 20000 });
      await menu.locator('[role=menuitem]', { hasText: text }).click();
    };
    await h.handOver(own);
    await h.waitForActive(page, own);
    // On an element inside the link: the anchor's text, its relative address made whole.
    await chosen('#inLink', 'Bookmark this link');
    await h.waitForActive(page, 'vlt://{bookmark}/add.htm');
    let form = await h.activeFrame(page, '#title');
    assert.equal(await form.inputValue('#title'), 'A kept page');
    assert.equal(await form.inputValue('#link'), 'vlt://{general}/kept.html');
    await form.click('#save');
    await h.waitForActive(page, own);
    // On a web page the same: the dialog is the system's, not the page's.
    await h.handOver(pageUrl);
    await h.waitForActive(page, pageUrl);
    await chosen('#away', 'Bookmark this link');
    await h.waitForActive(page, 'vlt://{bookmark}/add.htm');
    form = await h.activeFrame(page, '#title');
    assert.equal(await form.inputValue('#title'), 'Somewhere else');
    assert.equal(await form.inputValue('#link'), `http://127.0.0.1:${site.address().port}/elsewhere.html`);
    await form.click('#cancel');
    await h.waitForActive(page, pageUrl);
    // Escape closes the dialog as Cancel does: at once over what it was given, after a question
    // over what the person typed ("no" keeps the dialog and the text).
    await o.escapeAsksOverTyped(page, async () => {
      await chosen('#away', 'Bookmark this link');
      await h.waitForActive(page, 'vlt://{bookmark}/add.htm');
      const f = await h.activeFrame(page, '#title');
      await f.waitForFunction(() => document.activeElement && document.activeElement.id === 'title', null, { timeout: 20000 });
      return f;
    }, 'title', () => h.waitForActive(page, pageUrl));
    // On the web page's plain text the window's menu is the one too, with the page's entries.
    await chosen('#plain', 'Bookmark this page');
    await h.waitForActive(page, 'vlt://{bookmark}/add.htm');
    form = await h.activeFrame(page, '#title');
    await form.waitForFunction(() => document.getElementById('link').value !== '', null, { timeout: 20000 });
    assert.equal(await form.inputValue('#title'), 'A site');
    assert.equal(await form.inputValue('#link'), pageUrl);
    await form.click('#cancel');
    await h.waitForActive(page, pageUrl);
    await h.handOver(own);
    await h.waitForActive(page, own);
    await chosen('#feedLink', 'Subscribe to the linked feed');
    await h.waitForActive(page, 'vlt://{feed}/edit.htm');
    form = await h.activeFrame(page, '#url');
    assert.equal(await form.inputValue('#url'), 'http://127.0.0.1:9/news.xml');
    await form.click('#cancel');
    await h.waitForActive(page, own);
  });

  await h.step('the organize and new menus list the plug-ins\' bands and new items as they open', async () => {
    const entry = (text) => bar.locator(`text="${text}" >> visible=true`).first();
    const shown = (text) => entry(text).waitFor({ timeout: 20000 })
      .catch(async (e) => { throw new Error(`no entry "${text}": the area shows "${await barText()}" (${e.message})`); });
    // What the open menu draws (its entries, their pictures and arrows) outside its box, once it is filled.
    const outOfMenu = () => bar.evaluate(() => [...document.querySelectorAll('.toolbarContainer_popup')]
      .filter((m) => m.getClientRects().length && getComputedStyle(m).visibility === 'visible').flatMap((m) => {
        const b = m.getBoundingClientRect();
        return [...m.querySelectorAll('*')].map((e) => [e.closest('td[tabindex]')?.innerText.trim() + ' ' + e.className, e.getBoundingClientRect()])
          .filter(([, r]) => r.width > 0 && r.height > 0)
          .filter(([, r]) => r.left < b.left - 0.5 || r.top < b.top - 0.5 || r.right > b.right + 0.5 || r.bottom > b.bottom + 0.5)
          .map(([text, r]) => `${text} at ${[r.left, r.top, r.right, r.bottom].map(Math.round)} of ${[b.left, b.top, b.right, b.bottom].map(Math.round)}`);
      }));
    for (const [menu, item] of [['Organize', 'Feeds'], ['New', 'Bookmark']]) {
      await button(menu).click();
      await shown(item);
      await page.waitForTimeout(500);  // the menu filled, its entries drawn
      assert.deepEqual(await outOfMenu(), [], `the ${menu} menu's entries inside its box`);
      await button(menu).click();  // a click on its button closes it
      await page.waitForFunction(() => !document.querySelector('#toolbar iframe.menu'), null, { timeout: 10000 });
    }
    // Shown again, the menu holds its entries once.
    await button('Organize').click();
    await shown('Feeds');
    assert.equal(await bar.locator('text="Feeds" >> visible=true').count(), 1);
    await button('Organize').click();
  });

  await h.step('Organize is drawn pressed only while its menu is open or the mouse is on it, however the menu closed', async () => {
    const entry = (text) => bar.locator(`text="${text}" >> visible=true`).first();
    const pressed = () => button('Organize').evaluate((td) => /Hover/.test(td.className));
    const closedMenu = () => page.waitForFunction(() => !document.querySelector('#toolbar iframe.menu'), null, { timeout: 10000 });
    const away = async () => {
      const box = await bar.locator('body').boundingBox();
      await page.mouse.move(box.x + box.width - 5, box.y + box.height - 3, { steps: 8 });
    };
    // The mouse moved as a hand moves it, through what lies between.
    const toEntry = async (text) => {
      // (an entry the menu draws anew has no box for a moment)
      let b = null;
      for (const until = Date.now() + 10000; !(b = await entry(text).boundingBox().catch(() => null)) && Date.now() < until;)
        await page.waitForTimeout(50);
      assert.ok(b, `the menu shows ${text}`);
      await page.mouse.move(b.x + 10, b.y + b.height / 2, { steps: 8 });
    };
    const closes = {
      'a choice': async () => { await toEntry('Catalogs'); await page.mouse.down(); await page.mouse.up(); },
      Escape: async () => { await toEntry('Feeds'); await page.keyboard.press('Escape'); },
      'a click elsewhere': async () => { await toEntry('Feeds'); await page.mouse.move(600, 600, { steps: 8 }); await page.mouse.down(); await page.mouse.up(); },
      'its button again': () => button('Organize').click(),
    };
    for (const [how, close] of Object.entries(closes)) {
      await button('Organize').click();
      await entry('Feeds').waitFor({ timeout: 20000 });
      assert.ok(await pressed(), 'pressed while its menu is open');
      await close();
      await closedMenu();
      await away();
      await page.waitForTimeout(300);  // a class the menu's close would drop is gone by now
      assert.equal(await pressed(), false, `still drawn pressed after ${how}`);
    }
  });

  await h.step('the form plug-in\'s button lists its own entries once, however often it opens, and they work', async () => {
    await waitButton('Form');
    const arrow = async () => {
      const box = await button('Form').boundingBox();
      await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
    };
    const entry = bar.locator('text="Import comment forms..." >> visible=true');
    for (const round of [1, 2]) {
      await arrow();
      await entry.first().waitFor({ timeout: 20000 })
        .catch(async (e) => { throw new Error(`opened ${round}: the area shows "${await barText()}" (${e.message})`); });
      assert.equal(await entry.count(), 1, `opened ${round}: ${await barText()}`);
      if (round === 1) {
        await arrow();
        await page.waitForFunction(() => !document.querySelector('#toolbar iframe.menu'), null, { timeout: 10000 });
      }
    }
    await entry.first().click();
    await h.waitForActive(page, 'vlt://{general}/import.htm?from=menu');
    // Loaded, the import page gives its path the focus (which would close a menu opened before).
    const importing = await h.activeFrame(page, '#path');
    await importing.waitForFunction(() => document.activeElement && document.activeElement.id === 'path', null, { timeout: 20000 });
  });

  await h.step('Buttons > Page makes a new page of web parts, shown by its own id', async () => {
    const entry = (text) => bar.locator('td[tabindex] >> visible=true', { hasText: new RegExp(`^\\s*${text}\\s*$`) }).first();
    await button('Buttons').click();
    await entry('Page').click();
    await entry('New Page').waitFor({ timeout: 20000 })
      .catch(async (e) => { throw new Error(`the Page menu shows "${await barText()}" (${e.message})`); });
    await entry('New Page').click();
    await h.waitForActive(page, 'vlt://{00000000-0000-0000-0002-000000000005}/view.htm?ItemId=');
    const view = await h.activeFrame(page, '#add');
    await view.waitForFunction(() => document.title === 'New page', null, { timeout: 20000 });
    assert.equal(await view.locator('#message').innerText(), '', 'the new page shows without a complaint');
  });

  await h.step('the Form button shows the forms in front, its band\'s list across the band; one opens, is renamed, saved, and opens again renamed', async () => {
    // A frame of the active tab where `shown` (run in the frame, given `arg`) holds.
    const inActiveTab = () => {
      for (let w = window; ; w = w.parent) {
        const e = w.frameElement;
        if (e && e.hasAttribute('data-tab') && !e.classList.contains('active')) return false;
        if (w.parent === w) return true;
      }
    };
    const frameWith = async (what, shown, arg) => {
      const until = Date.now() + 20000;
      while (Date.now() < until) {
        for (const f of page.frames())
          if (await f.evaluate(inActiveTab).catch(() => false) && await f.evaluate(shown, arg).catch(() => false)) return f;
        await page.waitForTimeout(100);
      }
      const texts = await Promise.all(page.frames().map((f) => f.evaluate(() => document.title).catch(() => '?')));
      throw new Error(`no frame shows ${what}; the frames: ${texts.join(' | ')}`);
    };
    // The forms band: the list of the form items, a row naming `title`.
    const forms = (title) => frameWith(`the forms band listing ${title}`, (t) => !!document.getElementById('items') &&
      [...document.querySelectorAll('#items tr[id*=":row:"] a')].some((a) => a.textContent.trim() === t), title);
    const editing = (title) => frameWith(`the editor of ${title}`, (t) => {
      const e = document.getElementById('title');
      return !!e && !!document.getElementById('saveClose') && e.value === t;
    }, title);
    // A row clicked in the band's list; the list may be drawn again as the band settles (its
    // current list reopened), and the click then goes to the list that stands.
    const openRow = async (title) => {
      for (let tries = 0; ; ++tries) {
        const list = await forms(title);
        try {
          // Clicked on its first letters, as a person clicks a title the narrow band cuts off.
          await list.locator('tr[id*=":row:"] a', { hasText: title }).click({ timeout: 5000, position: { x: 8, y: 6 } });
          return;
        } catch (e) {
          if (tries >= 3 || !/detached|Timeout/.test(e.message)) throw e;
        }
      }
    };
    // A form as an import leaves one, made by a page of the install.
    await h.handOver('vlt://{general}/tbForm.htm');
    await h.shows(await h.frameShowing(page, '#made'), 'Made.');
    // The organiser's content pane shows a catalog's list before the button.
    await h.toTab(page, 'vlt://{general}/start.htm');
    const organiser = await h.activeFrame(page, '.pageFrameSidebar');
    await o.catalogTree(organiser).text('My Catalogs').first().click();
    await h.frameShowing(page, 'img[flag]', 30000);
    // The band shows in the organiser's tab: every tab keeps its page and its label.
    const strip = () => page.$$eval('#tabs .tab', (ts) => ts.map((t) => `${t.title} | ${t.innerText.trim()}`));
    const before = await strip();
    const box = await button('Form').boundingBox();
    await page.mouse.click(box.x + 8, box.y + box.height / 2);
    await h.waitForActive(page, 'vlt://{general}/start.htm');
    // The forms' lists as the organiser shows them: in the sidebar's band, and in front in the
    // content pane, the page the button asks for; each list as wide as its frame, its toolbar
    // inside it.
    const formLists = () => organiser.evaluate(() => {
      const seen = (f) => f.getClientRects().length && getComputedStyle(f).visibility !== 'hidden' && f.offsetWidth > 20 && f.offsetHeight > 20;
      return [...document.querySelectorAll('iframe')].filter(seen).map((f) => {
        const r = f.getBoundingClientRect(), d = f.contentDocument;
        const items = d && d.getElementById('items'), bar = d && d.getElementById('toolbar');
        const w = (e) => (e ? Math.round(e.getBoundingClientRect().width) : -1);
        return { left: Math.round(r.left), frame: Math.round(r.width), out: Math.round(r.right) > document.documentElement.clientWidth, title: d ? d.title : '?', forms: !!items && d.body.innerText.includes('Forum comments'),
          items: w(items), table: w(items && items.querySelector('table')), toolbar: w(bar), toolbarScroll: bar ? bar.scrollWidth : -1,
          // (a frame between two pages has a document without its element yet)
          page: d && d.documentElement ? d.documentElement.scrollWidth : -1,
          client: d && d.documentElement ? d.documentElement.clientWidth : -1 };
      });
    });
    const shots = path.join(process.env.VLT_BUILD_DIR, 'screenshots');
    try {
      for (const [width, height] of [[1280, 800], [900, 700]]) {
        await page.setViewportSize({ width, height });
        // The band's list loses no more than a few pixels of the band to margins; the pane's keeps its own.
        const fits = (l) => l.length === 2 && l.every((f, i) => f.forms && f.items >= f.frame - (i ? 60 : 8) && f.toolbar <= f.frame &&
          f.toolbarScroll <= f.toolbar + 1 && f.page <= f.client && !f.out) && l[0].frame >= 170 && l[0].frame < 300 && l[1].left >= l[0].left + l[0].frame;
        let last;
        for (const until = Date.now() + 20000; !fits(last = await formLists()) && Date.now() < until;) await page.waitForTimeout(200);
        await page.screenshot({ path: path.join(shots, `toolbar-forms-${width}x${height}.png`) });
        assert.ok(fits(last), `at ${width}x${height} the forms' lists (the band's, the content pane's) are ${JSON.stringify(last)}`);
      }
    } finally {
      await page.setViewportSize({ width: 1200, height: 700 });
    }
    await openRow('Forum comments');
    // (the organiser's tab takes the title of the page in front of its content pane: the forms')
    const others = (tabs) => tabs.map((t) => (t.startsWith('vlt://{general}/start.htm |') ? t.split(' | ')[0] : t));
    assert.deepEqual(others(await strip()), others(before), 'the tabs keep their pages and labels');
    const edit = await editing('Forum comments');
    // A form is not opened in a program: its editor offers no Open.
    assert.equal(await edit.isVisible('#open'), false, 'the form\'s editor offers Open');
    await h.fill(edit.locator('#title'), 'Forum comments, kept');
    await edit.click('#save');
    await h.shows(edit, 'Saved.');
    // Its arrow menu goes to the same band, and holds no empty line.
    await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
    await bar.locator('text="Import comment forms..." >> visible=true').first().waitFor({ timeout: 20000 });
    // (the bar's own tailer, its overflow arrow, shows no text either)
    const blank = await bar.locator('td[tabindex] >> visible=true').evaluateAll((tds) => tds
      .filter((td) => td.innerText.trim() === '' && !td.classList.contains('toolbarTailer')).map((td) => td.outerHTML.slice(0, 300)));
    assert.deepEqual(blank, [], 'no empty entry');
    await bar.locator('td[tabindex] >> visible=true', { hasText: /^\s*Organize Forms\s*$/ }).first().click();
    await openRow('Forum comments, kept');
    await editing('Forum comments, kept');
  });

  await h.step('the Buttons menu lists the plug-ins\' buttons with their pictures, their menus filled', async () => {
    const entry = (text) => bar.locator('td[tabindex] >> visible=true', { hasText: new RegExp(`^\\s*${text.replace(/[.()]/g, '\\$&')}\\s*$`) }).first();
    const shown = (text) => entry(text).waitFor({ timeout: 20000 })
      .catch(async (e) => { throw new Error(`no entry "${text}": the area shows "${await barText()}" (${e.message})`); });
    await h.handOver(pageUrl);
    await h.waitForActive(page, pageUrl);
    // The toolbar has followed the page (its feed) before a menu opens over it.
    await waitPicture('Page feed', 'rssfeed.ico');
    await button('Buttons').click();
    for (const text of ['Bookmark', 'File', 'Filter', 'Page', 'Form', 'Choose buttons...', 'Tip of the day']) await shown(text);
    // Each plug-in its own picture: the page's and the form's are told apart.
    for (const [text, wanted] of [['Bookmark', 'bookmark.ico'], ['Filter', 'filter.ico'], ['Page', 'page.ico'], ['Form', 'form.ico']])
      assert.equal(await picture(text, entry), wanted, `the ${text} button shows its plug-in's picture`);
    // A plug-in's menu inside Buttons fills as it opens: the bookmark plug-in's starts with
    // bookmarking the page, in place of its generic new entry.
    await entry('Bookmark').click();
    await shown('Bookmark this page...');
    // Filled once: the entry stands in it once.
    await bar.waitForFunction(() => [...document.querySelectorAll('td[tabindex]')]
      .filter((td) => td.offsetParent && /^\s*Bookmark this page\.\.\.\s*$/.test(td.innerText)).length === 1, null, { timeout: 20000 });
  });

  await h.step('choosing the buttons decides which the toolbar shows', async () => {
    // From the Buttons menu still open.
    const choose = bar.locator('td[tabindex] >> visible=true', { hasText: /^\s*Choose buttons\.\.\.\s*$/ }).first();
    await choose.click();
    await h.waitForActive(page, 'vlt://{system}/toolbar/customize.htm');
    const form = await h.activeFrame(page, '#b_search');
    const bookmark = '#b__00000000_0000_0000_0002_000000000004_';
    // Ticked as the toolbar shows them: Search by default, the tip and the bookmark plug-in not.
    assert.deepEqual(await Promise.all(['#b_search', '#b_tipOfDay', bookmark].map((b) => form.isChecked(b))), [true, false, false]);
    assert.equal(await form.locator('#message').innerText(), '', 'nothing failed');
    // By keyboard: Space ticks the box reached, Enter on Save saves.
    await form.focus('#b_search');
    await page.keyboard.press('Space');
    await form.focus('#b_tipOfDay');
    await page.keyboard.press('Space');
    await form.focus(bookmark);
    await page.keyboard.press('Space');
    // The engine ticks the boxes; the browser shows its result.
    await form.waitForFunction((b) => !document.querySelector('#b_search').checked && document.querySelector('#b_tipOfDay').checked &&
      document.querySelector(b).checked, bookmark, { timeout: 10000 });
    await form.focus('#save');
    await page.keyboard.press('Enter');
    await h.waitForActive(page, pageUrl)
      .catch(async (e) => { throw new Error(`${e.message}: "${await form.locator('#message').innerText()}"`); });
    await waitButton('Tip of the day');
    await waitButton('Bookmark');
    await bar.waitForFunction(() => ![...document.querySelectorAll('#bar td[tabindex]')]
      .some((td) => td.offsetParent && /^\s*Search\s*$/.test(td.innerText)), null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`Search stays: the bar shows "${await barText()}" (${e.message})`); });
    await waitButton('Feed(3)');
    // The bookmark plug-in's own button: its menu bookmarks the web page shown, the dialog
    // filled from the toolbar's own page.
    const box = await button('Bookmark').boundingBox();
    await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
    await bar.locator('td[tabindex] >> visible=true', { hasText: /^\s*Bookmark this page\.\.\.\s*$/ }).first().click();
    await h.waitForActive(page, 'vlt://{bookmark}/add.htm');
    const added = await h.activeFrame(page, '#title');
    assert.equal(await added.inputValue('#title'), 'A site');
    assert.equal(await added.inputValue('#link'), pageUrl);
    await added.click('#cancel');
    await h.waitForActive(page, pageUrl);
  });
  // The entries of the menu Buttons > `name`, each with the picture it draws beside its text and
  // whether it says it is checked (aria-checked), once they are `wanted`; the menus are closed
  // again. Just after a switch (`switched`) the organiser may still be storing the choice: a menu
  // opened before that marks the one before, and is opened again, as a person looks again.
  const choices = async (name, wanted, switched = false) => {
    const shown = () => bar.evaluate(() => [...document.querySelectorAll('table')]
      .filter((t) => t.offsetParent && /_popup/.test(t.className)).length);
    const marks = async () => {
      const seen = await bar.evaluate(() => {
        const tables = [...document.querySelectorAll('table')].filter((t) => t.offsetParent && /_popup/.test(t.className));
        const last = tables[tables.length - 1];
        return last && tables.length === 2 ? [...last.querySelectorAll('td[tabindex]')].filter((c) => c.offsetParent).map((c) => {
          const m = /url\("?(.*?)"?\)/.exec(getComputedStyle(c.querySelector('a') || c).backgroundImage);
          return [c.innerText.trim(), m && m[1] ? new URL(m[1], document.baseURI).href : '', c.getAttribute('aria-checked') === 'true'];
        }) : [];
      });
      return Promise.all(seen.map(async ([text, src, said]) =>
        [text, src ? known[(await (await context.request.get(src)).body()).toString('base64')] || 'another picture' : 'no picture', said]));
    };
    const close = async () => {
      for (let i = 0; i < 3 && await shown(); i++) await page.keyboard.press('Escape');
      await bar.waitForFunction(() => ![...document.querySelectorAll('table')].some((t) => t.offsetParent && /_popup/.test(t.className)),
        null, { timeout: 10000 });
    };
    let last = [];
    for (const until = Date.now() + 15000; ;) {
      await button('Buttons').click();
      await bar.locator('td[tabindex] >> visible=true', { hasText: new RegExp(`^\\s*${name}\\s*$`) }).first().click();
      // (a menu opened marks what was chosen then, however long it stays open)
      for (const look = switched ? Math.min(until, Date.now() + 3000) : until; Date.now() < look; await page.waitForTimeout(200)) {
        last = await marks();
        if (JSON.stringify(last) === JSON.stringify(wanted)) break;
      }
      await close();
      if (!switched || JSON.stringify(last) === JSON.stringify(wanted) || Date.now() >= until) break;
    }
    assert.deepEqual(last, wanted, `Buttons > ${name}`);
  };
  await h.step('Buttons > Language and Buttons > Theme mark the current one alone, with the check mark, each time they open', async () => {
    for (let i = 0; i < 2; i++) {
      await choices('Language', [['English (United States)', 'checked.gif', true], ['German (Germany)', 'no picture', false]]);
      await choices('Theme', [['Default', 'checked.gif', true], ['Night', 'no picture', false]]);
    }
  });
  await h.step('Buttons > Language switches the language once the person confirms it, named in the question; Escape keeps it', async () => {
    const entry = (text) => bar.locator('td[tabindex] >> visible=true', { hasText: new RegExp(`^\\s*${text.replace(/[()]/g, '\\$&')}\\s*$`) }).first();
    const choose = async (language) => {
      await button('Buttons').click();
      await entry('Language').click();
      await entry(language).click();
    };
    const asks = async (language) => {
      await h.waitForActive(page, 'vlt://{system}/verifyLanguage.htm');
      const dialog = await h.activeFrame(page, '#yes');
      await dialog.waitForFunction((l) => document.getElementById('question').innerText ===
        `Show the organiser in the language "${l}"?`, language, { timeout: 10000 })
        .catch(async (e) => { throw new Error(`asked "${await dialog.innerText('#question')}" (${e.message})`); });
      await dialog.click('#yes');
      // (the reload it then offers is left)
      await h.waitForActive(page, pageUrl);
    };
    // Escape keeps the language: the question's page and its dialog both hear it, one answer
    // (keep), one close, and the same choice asks again.
    await choose('German (Germany)');
    await h.waitForActive(page, 'vlt://{system}/verifyLanguage.htm');
    await (await h.activeFrame(page, '#yes')).waitForFunction(() => document.activeElement && document.activeElement.id === 'yes',
      null, { timeout: 10000 });
    await page.keyboard.press('Escape');
    await h.waitForActive(page, pageUrl);
    await choose('German (Germany)');
    await asks('German (Germany)');
    await choices('Language', [['English (United States)', 'no picture', false], ['German (Germany)', 'checked.gif', true]], true);
    // German is the language now: choosing it again asks nothing, and the next question is
    // the one for going back to English.
    // The question comes in the language shown so far: German, once the organiser follows the
    // switch (its store hears of it shortly after); until then Escape keeps the language.
    await choose('German (Germany)');
    let said = '';
    for (const until = Date.now() + 30000; Date.now() < until;) {
      await choose('English (United States)');
      await h.waitForActive(page, 'vlt://{system}/verifyLanguage.htm');
      const dialog = await h.activeFrame(page, '#yes');
      await dialog.waitForFunction(() => document.getElementById('question').innerText !== '' &&
        document.activeElement && document.activeElement.id === 'yes', null, { timeout: 10000 });
      said = await dialog.evaluate(() => [document.title, document.getElementById('title').innerText,
        document.getElementById('question').innerText, document.getElementById('yes').innerText,
        document.getElementById('no').innerText].join('|'));
      if (said.startsWith('Sprache')) {
        await dialog.click('#yes');
        await h.waitForActive(page, pageUrl);
        break;
      }
      await page.keyboard.press('Escape');
      await h.waitForActive(page, pageUrl);
    }
    assert.equal(said, 'Sprache ändern|Sprache ändern|Den Organizer in der Sprache „English (United States)“ zeigen?|Ändern|Sprache behalten');
    // Back in English before the steps that read the menus' words.
    await choices('Language', [['English (United States)', 'checked.gif', true], ['German (Germany)', 'no picture', false]], true);
  });

  // The menus shown (their entries' texts) and the entry with the focus.
  const menus = () => bar.evaluate(() => [...document.querySelectorAll('table')]
    .filter((t) => t.offsetParent && /_popup/.test(t.className))
    .map((t) => [...t.querySelectorAll('td[tabindex]')].filter((c) => c.offsetParent).map((c) => c.innerText.trim())));
  const focused = () => bar.evaluate(() => (document.activeElement.innerText || '').trim());
  // The keys reach the engine behind the browser: the focus is waited for, not read at once.
  const focusOn = (text, what) => bar.waitForFunction((t) => (document.activeElement.innerText || '').trim() === t, text,
    { timeout: 10000 }).catch(async () => { throw new Error(`${what}: the focus is on "${await focused()}", not "${text}"`); });
  const entry = (text) => bar.locator('table[class*="_popup"] td[tabindex] >> visible=true',
    { hasText: new RegExp(`^\\s*${text.replace(/[.()]/g, '\\$&')}\\s*$`) }).first();
  const settled = async (count, what) => {
    await bar.waitForFunction((n) => [...document.querySelectorAll('table')]
      .filter((t) => t.offsetParent && /_popup/.test(t.className)).length === n, count, { timeout: 10000 })
      .catch(async () => { throw new Error(`${what}: the menus shown are ${JSON.stringify(await menus())}`); });
  };
  // Whether an entry draws the arrow of a submenu.
  const arrowed = (text) => entry(text).evaluate((td) => !!td.querySelector('[buttonArrow="on"]'));
  await h.step('the Buttons menu and its menus go by mouse and keys one level at a time', async () => {
    await h.handOver(pageUrl);
    await h.waitForActive(page, pageUrl);
    await button('Buttons').click();
    await entry('Collection').waitFor({ timeout: 20000 });
    // A plug-in with nothing for its menu draws no arrow; one with entries does.
    for (const [text, wanted] of [['Collection', false], ['Filter', true], ['Bookmark', true], ['File', true], ['Form', true]])
      assert.equal(await arrowed(text), wanted, `${text} ${wanted ? 'draws' : 'draws no'} submenu arrow`);
    // The comment functions' menu lists them once the page's check has ended (here it failed).
    assert.ok(await arrowed('Comments'), 'Comments draws its submenu arrow');
    await entry('Comments').hover();
    await entry('Check again').waitFor({ timeout: 20000 });
    await entry('Configure the form...').waitFor({ timeout: 20000 });
    await settled(2, 'Comments opened');
    // Nor does Right open anything on one with nothing: the focus stays in the one menu.
    await entry('Collection').hover();
    await focusOn('Collection', 'the pointer on Collection');
    await page.keyboard.press('ArrowRight');
    await settled(1, 'Right on Collection');
    await focusOn('Collection', 'Right on Collection');
    // A plug-in with nothing to offer opens no empty menu; the pointer moves the focus.
    await entry('Collection').hover();
    // The focus moves in the same turn of the engine as the menu would open.
    await focusOn('Collection', 'the pointer on Collection');
    await settled(1, 'the collection\'s empty menu opened');
    await entry('Bookmark').hover();
    await entry('Bookmark this page...').waitFor({ timeout: 20000 });
    await focusOn('Bookmark', 'a menu the pointer opens leaves the focus on its entry');
    await entry('File').hover();
    await entry('New File').waitFor({ timeout: 20000 });
    await settled(2, 'moving to File');
    assert.ok(!(await menus()).flat().includes('Bookmark this page...'), 'the bookmark menu closed');
    // Escape closes one level, back on its entry, then the menu, back on its button.
    await page.keyboard.press('ArrowRight');
    await focusOn('New File', 'the focus');
    await page.keyboard.press('Escape');
    await settled(1, 'one Escape');
    await focusOn('File', 'the focus');
    await page.keyboard.press('Escape');
    await settled(0, 'a second Escape');
    await focusOn('Buttons', 'the focus');
    // By keys alone: down to Bookmark, Right into its menu, Left back, Right and Enter.
    await page.keyboard.press('Enter');
    await settled(1, 'Enter on Buttons');
    for (let i = 0, now = await focused(); i < 30 && now !== 'Bookmark'; ++i, now = await focused()) {
      await page.keyboard.press('ArrowDown');
      await bar.waitForFunction((was) => (document.activeElement.innerText || '').trim() !== was, now, { timeout: 10000 });
    }
    await focusOn('Bookmark', 'the focus');
    await page.keyboard.press('ArrowRight');
    await settled(2, 'Right on Bookmark');
    await focusOn('Bookmark this page...', 'the focus');
    await page.keyboard.press('ArrowLeft');
    await settled(1, 'Left');
    await focusOn('Bookmark', 'the focus');
    await page.keyboard.press('ArrowRight');
    await settled(2, 'Right again');
    await focusOn('Bookmark this page...', 'Right again');
    await page.keyboard.press('Enter');
    await h.waitForActive(page, 'vlt://{bookmark}/add.htm');
    const added = await h.activeFrame(page, '#title');
    assert.equal(await added.inputValue('#title'), 'A site');
    await added.click('#cancel');
    await h.waitForActive(page, pageUrl);
    // A click on an entry of a submenu runs that entry.
    await button('Buttons').click();
    await entry('File').click();
    await entry('New File').click();
    await h.waitForActive(page, 'vlt://{00000000-0000-0000-0002-000000000003}/add.htm');  // the file plug-in's
    await settled(0, 'the entry ran');
    // The add page gives its path the focus once it has loaded, and the focus leaving the
    // toolbar closes its menus: the next menu is opened after that, as a person waits for it.
    const adding = await h.activeFrame(page, '#path');
    await adding.waitForFunction(() => document.activeElement && document.activeElement.id === 'path', null, { timeout: 20000 });
    // The filter plug-in's menu offers its band, the saved filters, which its entry shows.
    await button('Buttons').click();
    await entry('Filter').hover();
    await entry('Organize Filters').click();
    await settled(0, 'the filter band chosen');
    const organiser = await h.activeFrame(page, '.frameSplitterV');
    await h.shows(organiser, 'Filters');
  });

  await h.step('Buttons > Comments stands greyed on a page not on the web, a click on it doing nothing; on a web page a click or Right opens its functions', async () => {
    // Up three times from the tip's entry (the pointer on it): the entries the focus goes to.
    const upFromTip = async () => {
      await entry('Tip of the day').hover();
      await focusOn('Tip of the day', 'the pointer on the tip');
      await settled(1, 'the pointer on the tip');
      const seen = [];
      for (let i = 0; i < 3; i++) {
        const was = await focused();
        await page.keyboard.press('ArrowUp');
        await bar.waitForFunction((w) => (document.activeElement.innerText || '').trim() !== w, was, { timeout: 10000 }).catch(() => {});
        seen.push(await focused());
      }
      return seen;
    };
    // The organiser shown: its page is not on the web, no check decides anything for it, and
    // the entry offers no menu that would never open. The pointer and the keys pass it by.
    await button('Buttons').click();
    await entry('Comments').waitFor({ timeout: 20000 });
    assert.equal(await entry('Comments').getAttribute('aria-disabled'), 'true', 'Comments is greyed where it has nothing');
    // A click on it does nothing, as on a desktop menu: no menu opens and the Buttons menu stays.
    const shownBefore = await menus();
    const box = await entry('Comments').boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForTimeout(1000);  // a menu the click opened, or the menu it closed, would show by now
    assert.deepEqual(await menus(), shownBefore, 'a click on the greyed Comments changed the menus shown');
    assert.deepEqual(await upFromTip(), ['Theme', 'Language', 'New'], 'the keys pass the greyed Comments by');
    await page.keyboard.press('Escape');
    await settled(0, 'Escape');
    // A web page's check ends (here it fails): the entry follows, a click opens its menu, the
    // keys reach it and Right opens the menu too.
    await h.handOver(pageUrl);
    await h.waitForActive(page, pageUrl);
    await button('Buttons').click();
    await bar.waitForFunction(() => [...document.querySelectorAll('table[class*="_popup"] td[tabindex]')]
      .some((td) => td.offsetParent && td.innerText.trim() === 'Comments' && !td.getAttribute('aria-disabled')), null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`Comments stays greyed on the web page (${e.message})`); });
    await entry('Comments').click();
    await entry('Check again').waitFor({ timeout: 20000 });
    await entry('Configure the form...').waitFor({ timeout: 20000 });
    await settled(2, 'a click on Comments');
    assert.deepEqual(await upFromTip(), ['Theme', 'Language', 'Comments'], 'the keys reach Comments');
    await page.keyboard.press('ArrowRight');
    await settled(2, 'Right on Comments');
    await focusOn('Check again', 'Right on Comments');
    await page.keyboard.press('Escape');
    await settled(1, 'Escape from Comments');
    await page.keyboard.press('Escape');
    await settled(0, 'a second Escape');
  });
});
