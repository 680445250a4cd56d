// An article's comments as a person meets them, in the organiser shown by Debian's Chromium, against
// a local site whose stories carry readers' comments: the comment commands greyed while no article
// is ticked, a comment form imported from a file, the
// comments of an article followed from its list (the form chosen, the comment feed subscribed),
// the site's comments listed under the comment feed after its refresh, the tracking window opened,
// following it again told that it is followed, and a comment posted for the article listed among
// the posted comments; the article stays ticked from one of its commands to the next.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');
const { says } = require('organizer.js');

h.feedEnvironment();

const login = 'vlt://{system}/login.htm';
const start = 'vlt://{general}/start.htm';

const site = h.feedServer('Local News', ['Story 0', 'Story 1']);
site.comments[0] = [{ id: 'c1', author: 'Ann', content: 'First!' }, { id: 'c2', author: 'Bob', content: 'Well said.' }];
const shows = (frame, text, ms = 30000) => h.shows(frame, text, ms,
  () => ` (${site.requests} feed requests, comments asked: ${site.commentRequests.join(' ') || 'none'})`);

// The comment form as a file of comment forms: its script reads each page of comments as JSON
// from <article>/comments/<page>.
const formScript = `function feed_trackcomments() {}
feed_trackcomments.prototype.parse = function (values, callback) {
  form.get(values.itemLink + '/comments/' + values.pageIndex, function (status, text) {
    if (status != 200) { callback(null); return; }
    var page = JSON.parse(text);
    callback({comments: page.comments, totalcount: page.totalcount, pagecount: page.pagecount, pagesize: page.pagesize});
  });
};
feed_trackcomments.prototype.dispose = function () {};`;
const esc = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
function writeFormFile(file) {
  const field = (name, type, text) => `<field name="${name}" type="${type}">${esc(text)}</field>`;
  fs.writeFileSync(file, '<veltrane><general><description>Comment forms</description><owner/></general><plugins>' +
    '<plugin guid="{00000000-0000-0000-0002-000000000008}"><entities><entity index="0"><items>' +
    '<item itemId="{3C5A1E2B-7D4F-4A96-8B21-5E0F9C7D1A11}" __basic="0" __version="3"><fields>' +
    field('ItemTitle', 8, 'Local comments') + field('CreateTime', 7, '12/1/2026 10:00:00 AM') +
    field('ModifiedTime', 7, '12/1/2026 10:00:00 AM') + field('Version', 8, '1.0') +
    field('FormXML', 8, '<form><formForComments><trackComments/></formForComments></form>') + field('FormJS', 8, formScript) +
    '</fields></item></items></entity></entities></plugin></plugins></veltrane>');
}

// Where a dialog's notice stands: the theme's box under the title, which keeps the page's margin
// from the window's top.
const noticeUnderTitle = async (frame, what) => {
  const look = await frame.evaluate(() => {
    const css = (e) => getComputedStyle(e);
    const title = document.getElementById('title'), notice = document.getElementById('message');
    return { page: parseFloat(css(document.body).paddingTop), title: title.getBoundingClientRect().top,
      under: notice.getBoundingClientRect().top - title.getBoundingClientRect().bottom, gap: parseFloat(css(title).marginBottom),
      border: parseFloat(css(notice).borderTopWidth) };
  });
  assert.ok(look.page > 0 && Math.abs(look.title - look.page) < 0.5 && Math.abs(look.under - look.gap) < 0.5 && look.border > 0,
    `${what}: the notice does not keep the theme's spacing under the title: ${JSON.stringify(look)}`);
};
// Each visible button of the article list's toolbar whole inside the list's frame, none scrolled to.
const toolbarInFrame = (list) => list.evaluate(() => {
  const pane = document.documentElement.clientWidth, bar = document.getElementById('toolbar');
  const out = [...bar.querySelectorAll('td[tabindex]')].filter((td) => td.offsetWidth > 0 && td.innerText.trim()).map((td) => {
    const r = td.getBoundingClientRect();
    return { text: td.innerText.trim(), left: Math.round(r.left), right: Math.round(r.right), whole: td.scrollWidth <= td.clientWidth + 1 };
  });
  return { pane, sideways: bar.scrollWidth - bar.clientWidth, outside: out.filter((b) => b.left < 0 || b.right > pane || !b.whole),
    count: out.length };
});
const formsNoService = 'Comment forms cannot be looked for online here: no form service is set up. Use an installed form, or import a file of comment forms.';

let feedUrl;
// Dialogs are windows of their own, each shown in a page of the browser as the desktop would.
h.run({ setUp: async () => { feedUrl = await site.listen(); }, show: login, more: { VELTRANE_WINDOWS: 'print' },
  end: () => site.close() }, async ({ main, context, page }) => {
  await h.step('a data file is made and a feed subscribed: its articles are counted in the feed band', async () => {
    await h.createDataFile(page, 'Reader');
    await h.subscribe(page, feedUrl);
  });

  let frame;
  const toStart = () => h.toTab(page, start);
  const node = (label) => frame.getByText(label, { exact: true });
  let shown = null;
  const openList = async (label, text) => {
    if (shown) await shown.evaluate(() => { window.listedBefore = true; }).catch(() => {});
    for (let attempt = 1; ; attempt++) {
      await node(label).click();
      const list = await h.frameShowing(page, '#list');
      const fresh = await list.waitForFunction((t) => !window.listedBefore && document.body.innerText.includes(t),
        text, { timeout: attempt < 3 ? 5000 : 20000 }).then(() => true, () => false);
      if (fresh) return (shown = list);
      if (attempt >= 3) throw new Error(`the list shows "${await list.innerText('body')}"`);
    }
  };
  // The article ticked in its list, the tick shown, and a command of the list's toolbar pressed.
  const tickBox = (list) => list.locator('tr', { hasText: 'Story 0' }).locator('input[type=checkbox]');
  const command = async (label) => {
    const list = await openList('Local News(2)', 'Story 0');
    await tickBox(list).click();
    await list.waitForFunction(() => [...document.querySelectorAll('tr')]
      .some((r) => r.innerText.includes('Story 0') && r.querySelector('input[type=checkbox]:checked')), null, { timeout: 20000 });
    await list.getByText(label, { exact: true }).click();
    return list;
  };
  // The next dialog, in a window of its own, once it shows `selector`.
  const dialog = async (selector) => {
    const win = await h.openWindow(context, main);
    await win.waitForSelector(selector, { timeout: 30000 });
    return win;
  };
  // The form-choice dialog: the imported form chosen; with `findFirst` the form service is asked
  // before, and none is configured.
  const chooseForm = async (findFirst) => {
    const chooser = await dialog('#forms');
    await chooser.waitForFunction(() => document.querySelectorAll('#forms option').length > 0, null, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the chooser says "${await chooser.innerText('#message')}": ${e.message}`); });
    if (findFirst) {
      await chooser.click('#find');
      await says(chooser.mainFrame(), 'message', formsNoService);
      assert.doesNotMatch(await chooser.innerText('#message'), /Services|FormGallery/, 'the notice names a setting');
      assert.equal(await chooser.isEnabled('#choose'), true, 'the chooser stays usable');
      assert.equal(await chooser.isEnabled('#find'), false, 'the form service is no longer offered');
    }
    await chooser.selectOption('#forms', { label: 'Local comments' });
    const closed = chooser.ended();
    await chooser.click('#choose');
    await closed;
  };

  await h.step('the feed band lists the feed with its articles unread', async () => {
    await toStart();
    frame = await h.activeFrame(page, '.frameSplitterV');
    await h.goToBand(frame, 'Feeds');
    // The reminder to import other readers' feeds, a dialog: not again, and closed.
    const reminder = await dialog('#remind');
    await reminder.click('#remind');
    const closed = reminder.ended();
    await reminder.keyboard.press('Escape');
    await closed;
    await shows(frame, 'Local News(2)');
  });

  await h.step('with no article ticked the comment commands stand greyed, as Mark as read does; a tick turns them on', async () => {
    await toStart();
    const list = await openList('Local News(2)', 'Story 0');
    const commands = ['Mark as read', 'Comments', 'Follow the comments', 'Post a comment'];
    const on = (label) => list.locator('td', { has: list.getByText(label, { exact: true }) })
      .evaluate((b) => getComputedStyle(b).pointerEvents !== 'none' && b.getAttribute('aria-disabled') !== 'true');
    // The toolbar's state settles on its own timer.
    const greyed = (want) => list.waitForFunction(([labels, w]) => labels.every((l) => [...document.querySelectorAll('td')]
      .some((b) => b.innerText.trim() === l && (b.getAttribute('aria-disabled') === 'true') === w)), [commands, want], { timeout: 20000 })
      .catch(async (e) => {
        throw new Error(`${JSON.stringify(await Promise.all(commands.map(async (l) => `${l}: ${await on(l)}`)))} want greyed ${want}: ${e.message}`);
      });
    await greyed(true);
    await tickBox(list).click();
    await greyed(false);
    for (const label of commands) assert.ok(await on(label), `${label} is on`);
    await tickBox(list).click();
    await greyed(true);
    assert.equal(await tickBox(list).isChecked(), false);
  });

  await h.step('the article list\'s toolbar shows every button inside its frame at 1280 by 800 and at 900 by 700', async () => {
    await toStart();
    const list = await openList('Local News(2)', 'Story 0');
    const size = page.viewportSize();
    try {
      for (const at of [{ width: 1280, height: 800 }, { width: 900, height: 700 }]) {
        await h.resize(page, at);
        let fit;
        for (const until = Date.now() + 10000; ; await page.waitForTimeout(200)) {
          fit = await toolbarInFrame(list);
          if ((fit.count >= 8 && !fit.outside.length && fit.sideways <= 0) || Date.now() > until) break;
        }
        assert.ok(fit.count >= 8 && !fit.outside.length && fit.sideways <= 0, `at ${at.width} by ${at.height}: ${JSON.stringify(fit)}`);
        // The last button is reached with the mouse where it stands.
        const post = list.locator('td', { has: list.getByText('Post a comment', { exact: true }) });
        const box = await post.boundingBox(), frameBox = await (await list.frameElement()).boundingBox();
        assert.ok(box && box.x >= frameBox.x && box.x + box.width <= frameBox.x + frameBox.width,
          `at ${at.width} by ${at.height} "Post a comment" lies at ${JSON.stringify(box)} in a frame at ${JSON.stringify(frameBox)}`);
      }
    } finally {
      await h.resize(page, size);
    }
  });

  await h.step('with no comment form installed the form chooser says so: the form service or Cancel', async () => {
    await toStart();
    const list = await command('Follow the comments');
    const chooser = await dialog('#cancel');
    await says(chooser.mainFrame(), 'message', 'No comment form is installed');
    // The heading names the article's feed by its title, not its address; the notice is the
    // theme's box under it; the empty list is a sentence, not an empty box.
    assert.equal(await chooser.innerText('#title'), 'Local News');
    await noticeUnderTitle(chooser.mainFrame(), 'the form chooser');
    assert.equal(await chooser.isVisible('#forms'), false, 'the empty list is drawn as a box');
    assert.equal(await chooser.innerText('#noForms'), 'There are no installed forms yet.');
    assert.equal(await chooser.isEnabled('#choose'), false, '"Use this form" has no form to use');
    // The way it offers says where it fails: no form service is set in this home. It is then
    // no longer offered, and the keys go on to Cancel.
    await chooser.keyboard.press('Enter');
    await says(chooser.mainFrame(), 'message', formsNoService);
    assert.doesNotMatch(await chooser.innerText('#message'), /Services|FormGallery/, 'the notice names a setting');
    assert.equal(await chooser.isEnabled('#find'), false, 'the form service is no longer offered');
    await chooser.waitForFunction(() => document.activeElement.id === 'cancel', null, { timeout: 5000 });
    const closed = chooser.ended();
    await chooser.keyboard.press('Enter');
    await closed;
    // Posting needs a form too: the still ticked article's button is on and leads to the chooser.
    assert.equal(await tickBox(list).isChecked(), true, 'the tick is kept after the command');
    const post = list.locator('td', { has: list.getByText('Post a comment', { exact: true }) });
    assert.notEqual(await post.evaluate((b) => getComputedStyle(b).pointerEvents), 'none', 'Post a comment stays on');
    await list.getByText('Post a comment', { exact: true }).click();
    const again = await dialog('#cancel');
    await says(again.mainFrame(), 'message', 'No comment form is installed');
    const gone = again.ended();
    await again.click('#cancel');
    await gone;
  });

  await h.step('a file of comment forms is imported from the import page', async () => {
    const file = path.join(h.home, 'forms.vltx');
    writeFormFile(file);
    const url = 'vlt://{general}/import.htm?from=menu';
    await h.handOver(url);
    await h.waitForActive(page, url);
    const form = await h.activeFrame(page, '#open');
    await h.fill(form.locator('#path'), file);
    await form.click('#open');
    await says(form, 'state', 'Ready to import.');
    await form.click('#start');
    await says(form, 'state', 'Imported.', 30000);
  });

  await h.step('the comments of an article followed from its list: the site\'s comments are listed after the refresh', async () => {
    await toStart();
    await command('Follow the comments');
    await chooseForm(true);
    // Subscribed, the dialog closes: its caller has the new feed.
    const editor = await dialog('#ok');
    const closed = editor.ended();
    await editor.click('#ok');
    await closed;
    await toStart();
    await shows(frame, 'Comments: Story 0(2)', 45000);
    const list = await openList('Comments: Story 0(2)', 'Comments: Story 0');
    const rows = list.locator('tr', { hasText: 'Comments: Story 0' }).locator('input[type=checkbox]');
    await list.waitForFunction(() => [...document.querySelectorAll('tr')]
      .filter((r) => r.querySelector('input[type=checkbox]') && r.innerText.includes('Comments: Story 0')).length === 2,
    null, { timeout: 20000 }).catch(async (e) => { throw new Error(`the comment list shows "${await list.innerText('body')}": ${e.message}`); });
    await rows.first().waitFor();
  });

  await h.step('the comments window of an article with no comment form says so under the article\'s title', async () => {
    const url = 'vlt://{feed}/comments/trackcomments.htm?ItemTitle=Story%200&ItemLink=' + encodeURIComponent(feedUrl);
    await h.handOver(url);
    await h.waitForActive(page, url);
    const track = await h.activeFrame(page, '#comments');
    await says(track, 'message', 'No comment form is chosen for this article.');
    assert.equal(await track.innerText('#title'), 'Story 0');
    await noticeUnderTitle(track, 'the comments window');
  });

  let ticked;
  await h.step('the article\'s comments are shown in the tracking window opened by its button, and the article stays ticked', async () => {
    await toStart();
    // The form chosen when the comments were followed was stored into the article's feed: no choice again.
    ticked = await command('Comments');
    const track = await dialog('#comments');
    await shows(track.mainFrame(), 'Well said.');
    await shows(track.mainFrame(), 'First!');
    await shows(track.mainFrame(), 'Ann');
    await track.close();
    // The person goes on with the article as it stands ticked: its commands stay on.
    assert.equal(await tickBox(ticked).isChecked(), true, 'the tick is kept after the command');
    const follow = ticked.locator('td', { has: ticked.getByText('Follow the comments', { exact: true }) });
    assert.notEqual(await follow.evaluate((b) => getComputedStyle(b).pointerEvents), 'none', 'Follow the comments stays on');
  });

  await h.step('following the still ticked article again says that its comments are followed already', async () => {
    const told = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.message()); await d.accept(); }));
    await ticked.getByText('Follow the comments', { exact: true }).click();
    assert.equal(await told, 'You already follow the comments of this article.');
  });

  await h.step('a comment posted for the article still ticked, its form not asked again, is listed among the posted comments as a reply', async () => {
    // Nor when posting: the form stays stored in the article's feed.
    await ticked.getByText('Post a comment', { exact: true }).click();
    const post = await dialog('#comment');
    // Kept with no comment written: the page says so in the theme's box under the article's title.
    await post.click('#post');
    await says(post.mainFrame(), 'message', 'Write a comment first.');
    assert.equal(await post.innerText('#title'), 'Story 0');
    await noticeUnderTitle(post.mainFrame(), 'the posting dialog');
    await post.click('#author');
    await post.keyboard.type('Me');
    await post.click('#comment');
    await post.keyboard.type('I agree with <Ann>.');
    const closed = post.ended();
    await post.click('#post');
    await closed;
    await toStart();
    await shows(frame, 'My posted comments(1)', 30000);
    const list = await openList('*My posted comments(1)', 'Re: Story 0');
    await shows(list, 'Re: Story 0');
  });
});
