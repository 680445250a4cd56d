// The start menu's theme entry as a person uses it, in Debian's Chromium: the whole system
// installed into a fresh home with a second theme beside the default one, the main program as a
// real process. Its language and theme menus mark the current one alone. Switching the theme
// (confirmed when asked) gives the start page the new theme's style sheet; switching the language
// (verified in its dialog, confirmed) its texts at once, the Welcome, add and login pages' among
// them. Ctrl+T opens the start page anew.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness.js');
const { dismissReminder } = require('organizer.js');

const login = 'vlt://{system}/login.htm';
const marker = 'rgb(1, 2, 3)';

// The entries of the start menu's sub-menu `menu`, each with the mark it draws (the theme's check
// mark or none) and whether it says it is checked (aria-checked), once they are `wanted`; the
// menu is closed again. `button` is the start menu's title, in the language shown.
async function marks(context, frame, menu, wanted, button = 'The organiser\'s menu') {
  const mark = fs.readFileSync(path.join(h.home, 'install', 'theme', 'default', 'images', 'checked.gif')).toString('base64');
  const shown = () => frame.evaluate(() => [...document.querySelectorAll('table')]
    .filter((t) => t.offsetParent && /_popup/.test(t.className)).length);
  await frame.locator(`[title="${button}"]`).click();
  await frame.locator(`text="${menu}" >> visible=true`).first().hover();
  let last = [];
  for (const until = Date.now() + 15000; Date.now() < until; await frame.waitForTimeout(200)) {
    const seen = await frame.evaluate(() => {
      const tables = [...document.querySelectorAll('table')].filter((t) => t.offsetParent && /_popup/.test(t.className));
      return tables.length === 2 ? [...tables[1].querySelectorAll('td[tabindex]')].filter((c) => c.offsetParent).map((c) => {
        const m = /url\("?(.*?)"?\)/.exec(getComputedStyle(c.querySelector('a') || c).backgroundImage);
        return [c.innerText.trim(), m && m[1] ? new URL(m[1], document.baseURI).href : '', c.getAttribute('aria-checked') === 'true'];
      }) : [];
    });
    last = await Promise.all(seen.map(async ([text, src, said]) => [text,
      !src ? 'no mark' : (await (await context.request.get(src)).body()).toString('base64') === mark ? 'check mark' : 'another picture', said]));
    if (JSON.stringify(last) === JSON.stringify(wanted)) break;
  }
  await frame.locator('body').click({ position: { x: 900, y: 700 } });
  await frame.waitForFunction(() => ![...document.querySelectorAll('table')].some((t) => t.offsetParent && /_popup/.test(t.className)),
    null, { timeout: 10000 });
  assert.deepEqual(last, wanted, `the start menu's ${menu}`);
}

// The start menu's entry `entry` in its sub-menu `menu`, as a person reaches it.
async function choose(frame, menu, entry) {
  await frame.locator('[title="The organiser\'s menu"]').click();
  await frame.locator(`text="${menu}" >> visible=true`).first().hover();
  const item = frame.locator(`text="${entry}" >> visible=true`).last();
  await item.waitFor({ timeout: 10000 });
  await item.click();
}

h.run({ setUp: () => {
  // A second theme: the default one with a mark on the start page's style sheet.
  const themes = path.join(h.home, 'install', 'theme');
  fs.cpSync(path.join(themes, 'default'), path.join(themes, 'night'), { recursive: true });
  fs.writeFileSync(path.join(themes, 'night', 'theme.xml'), '<?xml version="1.0" encoding="utf-8"?>\n<theme>' +
    '<info name="night" title="Night" version="1.0" releaseTime="2026-12-28"/><author name="Veltrane"/></theme>');
  fs.appendFileSync(path.join(themes, 'night', 'pageframe.css'), `\nbody { background-color: ${marker} !important; }\n`);
}, show: login, viewport: { width: 1280, height: 800 } }, async ({ page, context }) => {
  // The dialogs come on the person's choices: none is asked while the login page loads.
  const asked = [];
  page.on('dialog', async (d) => {
    asked.push(d.message());
    await d.accept();
  });

  let frame;
  await h.step('first start: a data file made at the login page, then the start page', async () => {
    await h.createDataFile(page, 'StartMenu');
    frame = await h.activeFrame(page, '.frameSplitterV');
    await frame.locator('a[_type="text"]', { hasText: /^My Catalogs/ }).first().waitFor({ timeout: 20000 });
  });

  await h.step('a submenu opened by a click: pressing its entry runs the entry alone', async () => {
    const before = (await h.tabs(page)).map((t) => t.url);
    await frame.locator('[title="The organiser\'s menu"]').click();
    const goTo = frame.locator('text="Go to" >> visible=true').first();
    await goTo.click();
    const from = await goTo.boundingBox();
    const entry = frame.locator('td[class*="_popup"] >> text="Feeds" >> visible=true').last();
    await entry.waitFor({ timeout: 10000 });
    const box = await entry.boundingBox();
    // As a person moves: along the entry's row into the submenu, then down in it.
    await page.mouse.move(box.x + 10, from.y + from.height / 2, { steps: 8 });
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 8 });
    await page.mouse.down();
    await page.mouse.up();
    // The feed band's first show brings its import reminder; no other page opens.
    await dismissReminder(page);
    await frame.locator('a[_type="text"]', { hasText: /^Unread$/ }).first().waitFor({ timeout: 20000 });
    await page.waitForTimeout(1000);  // time for a page the press might have opened besides
    const opened = (await h.tabs(page)).map((t) => t.url).filter((u) => !before.includes(u));
    assert.deepEqual(opened, []);
  });

  await h.step('the language and theme menus mark the current one alone, each time they open', async () => {
    for (let i = 0; i < 2; i++) {
      await marks(context, frame, 'Language', [['English (United States)', 'check mark', true], ['German (Germany)', 'no mark', false]]);
      await marks(context, frame, 'Theme', [['Default', 'check mark', true], ['Night', 'no mark', false]]);
    }
  });

  await h.step('theme: the start menu lists both themes; choosing one restyles the start page', async () => {
    const background = (f) => f.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.notEqual(await background(frame), marker);
    await choose(frame, 'Theme', 'Night');
    frame = await h.activeFrame(page, '.frameSplitterV');
    await frame.waitForFunction((m) => getComputedStyle(document.body).backgroundColor === m, marker, { timeout: 20000 })
      .catch(async (e) => { throw new Error(`the start page's background is ${await background(frame)}: ${e.message}`); });
    assert.ok(asked.some((m) => /theme/i.test(m)), `asked: ${JSON.stringify(asked)}`);
    await marks(context, frame, 'Theme', [['Default', 'no mark', false], ['Night', 'check mark', true]]);
  });

  await h.step('language: choosing German, verified and confirmed, shows the start page in German', async () => {
    await choose(frame, 'Language', 'German (Germany)');
    await h.waitForActive(page, 'vlt://{system}/verifyLanguage.htm');
    const dialog = await h.activeFrame(page, '#yes');
    await dialog.click('#yes');
    frame = await h.activeFrame(page, '.frameSplitterV');
    await h.shows(frame, 'Meine Kataloge', 20000);
    assert.ok(asked.some((m) => /language|sprache/i.test(m)), `asked: ${JSON.stringify(asked)}`);
    await marks(context, frame, 'Sprache', [['English (United States)', 'no mark', false], ['German (Germany)', 'check mark', true]],
      'Das Menü des Organizers');
    // The bands, whose names the plug-ins' descriptions give, are German too.
    await frame.locator('[title="Das Menü des Organizers"]').first().click();
    await frame.locator('text="Gehe zu" >> visible=true').first().hover();
    for (const band of ['Kataloge', 'Dateien', 'Filter', 'Formulare'])
      await frame.locator(`td[class*="_popup"] >> text="${band}" >> visible=true`).last().waitFor({ timeout: 10000 })
        .catch((e) => { throw new Error(`"Gehe zu" lists no band "${band}": ${e.message}`); });
    await frame.locator(`td[class*="_popup"] >> text="Kataloge" >> visible=true`).last().click();
    await frame.waitForFunction(() => [...document.querySelectorAll('[title="Das Menü des Organizers"]')]
      .some((e) => e.innerText.trim() === 'Kataloge'), null, { timeout: 30000 });
  });

  await h.step('Ctrl+T opens the organiser\'s start page in a new tab, in front, in the language and theme chosen', async () => {
    const before = await h.tabs(page);
    await frame.locator('a[_type="text"]', { hasText: /^Meine Kataloge/ }).first().hover();
    await page.keyboard.press('Control+t');
    await page.waitForFunction((n) => document.querySelectorAll('#tabs .tab').length === n, before.length + 1, { timeout: 10000 });
    const now = await h.tabs(page);
    assert.ok(now[now.length - 1].active, `the new tab is in front: ${JSON.stringify(now)}`);
    await h.waitForActive(page, 'vlt://{general}/start.htm');
    const fresh = await h.activeFrame(page, '.frameSplitterV');
    assert.notEqual(fresh, frame, 'a page of its own');
    await h.shows(fresh, 'Meine Kataloge', 20000);
    await fresh.waitForFunction((m) => getComputedStyle(document.body).backgroundColor === m, marker, { timeout: 20000 });
  });

  await h.step('the organiser\'s Welcome page speaks the language chosen', async () => {
    await h.handOver('vlt://{general}/organizefirst.htm');
    const welcome = await h.frameShowing(page, 'h1:text("Willkommen bei Veltrane")');
    await h.shows(welcome, 'Die Seitenleiste links zeigt Ihre Kataloge.');
    await welcome.waitForFunction(() => document.title === 'Willkommen', null, { timeout: 10000 });
  });

  await h.step('an add page and the login page speak the language chosen, in what they show and say', async () => {
    await h.handOver('vlt://{bookmark}/add.htm');
    const add = await h.frameShowing(page, '#save:text("Hinzufügen")');
    await h.shows(add, 'Adresse');
    await add.waitForFunction(() => document.title === 'Lesezeichen hinzufügen', null, { timeout: 10000 });
    // Added without an address: the page says why, in German.
    await add.click('#save');
    await h.shows(add, 'Geben Sie eine Webadresse ein (http oder https).');
    await h.handOver(login);
    const data = await h.frameShowing(page, 'legend:text("Eine Datendatei öffnen")');
    await h.shows(data, 'Eine neue Datendatei anlegen');
    await data.locator('#create:text("Anlegen und öffnen")').waitFor({ timeout: 10000 });
    await data.waitForFunction(() => document.title === 'Veltrane: Ihre Datendatei', null, { timeout: 10000 });
  });

  await h.step('My page\'s own buttons speak the language chosen', async () => {
    await h.handOver('vlt://{page}/view.htm');
    const mine = await h.frameShowing(page, '#add:text("Webpart hinzufügen")');
    await mine.locator('#layout:text("Layout ändern")').waitFor({ timeout: 10000 });
    await mine.locator('#background:text("Seitenhintergrund")').waitFor({ timeout: 10000 });
  });

  await h.step('a list of one kind titles its tab with the kind\'s German name', async () => {
    await h.handOver('vlt://{general}/list.htm?pluginGuid=%7B00000000-0000-0000-0002-000000000003%7D&entityIndex=0');
    await page.waitForFunction(() => {
      const tab = document.querySelector('#tabs .tab.active');
      return tab && tab.textContent.replace(/\u00d7$/, '') === 'Datei - Meine Kataloge';
    }, null, { timeout: 20000 }).catch(async (e) => {
      const shown = await page.evaluate(() => [...document.querySelectorAll('#tabs .tab')].map((t) => t.textContent));
      throw new Error(`the tabs read ${JSON.stringify(shown)}: ${e.message}`);
    });
  });
});
