// The form widgets in the real browser: the whole system installed into a fresh home, the main
// program showing a page of the general plug-in's folder, driven in Debian's Chromium by mouse and
// keys; each change is read back from what the engine's page script wrote.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness');

h.run({ setUp: () => {
  const folder = path.join(h.home, 'install', 'plugins', 'general');
  fs.copyFileSync(path.join(__dirname, 'pages', 'forms.htm'), path.join(folder, 'formsfixture.htm'));
  // 40 by 20: its left half red, its right half transparent.
  fs.copyFileSync(path.join(__dirname, '..', '..', '..', '..', 'platform', 'win32', 'tests', 'fixtures', 'pictures', 'wide.png'),
    path.join(folder, 'thumbfixture.png'));
}, show: 'vlt://{00000000-0000-0000-0001-000000000001}/formsfixture.htm' }, async ({ context, page }) => {
  const tab = await h.frameOf(page, 1);
  await tab.waitForFunction(() => document.getElementById('dayOut') && document.getElementById('dayOut').textContent === 'ready',
    null, { timeout: 30000 });

  await h.step('a calendar popup opens on a click and the picked day reaches the input', async () => {
    await tab.click('#day');
    const cell = '[_mode="day"][_date="2024-03-05"]';
    await tab.waitForSelector(cell, { state: 'visible' });
    await tab.click(cell);
    await tab.waitForFunction(() => document.getElementById('dayOut').textContent !== 'ready');
    assert.equal(await tab.textContent('#dayOut'), '2024-03-05|1');
    await tab.waitForSelector(cell, { state: 'hidden' });
  });

  await h.step('a date typed into the field is the month the popup shows; a pick replaces it', async () => {
    // The focus alone opens nothing; the keys replace the text, then a click opens the popup.
    await tab.focus('#day');
    await page.keyboard.press('End');
    for (let i = 0; i < 10; i++) await page.keyboard.press('Backspace');
    await page.keyboard.type('2024-05-10');
    await tab.click('#day');
    const cell = '[_mode="day"][_date="2024-05-12"]';
    await tab.waitForSelector(cell, { state: 'visible' });
    assert.equal(await tab.textContent('[_mode="title"]'), 'May, 2024');
    await tab.click(cell);
    // The typed text was a change of its own (at the blur); the pick is one more.
    await tab.waitForFunction(() => document.getElementById('dayOut').textContent.startsWith('2024-05-12|'));
    assert.equal(await tab.textContent('#dayOut'), '2024-05-12|3');
  });

  await h.step('a drop-down list opens on a click, without a rest first, and takes the option clicked', async () => {
    await tab.click('#pick td >> nth=0');
    await tab.waitForSelector('text=Cherry', { state: 'visible' });
    await tab.click('text=Cherry');
    await tab.waitForFunction(() => document.getElementById('pickOut').textContent !== '');
    assert.equal(await tab.textContent('#pickOut'), 'c|false');
    // The field shows the choice and the popup (the only place Apple is written now) is gone.
    await tab.waitForSelector('#pick >> text=Cherry', { state: 'visible' });
    await tab.waitForSelector('text=Apple', { state: 'hidden' });
    // Opened again, a click on another option changes the value again.
    await tab.click('#pick td >> nth=0');
    await tab.waitForSelector('text=Apple', { state: 'visible' });
    await tab.click('text=Banana');
    await tab.waitForFunction(() => document.getElementById('pickOut').textContent === 'b|false');
  });

  await h.step('a rating takes the star clicked with the mouse', async () => {
    const stars = tab.locator('#stars img');
    assert.equal(await stars.count(), 5);
    await stars.nth(3).click();
    await tab.waitForFunction(() => document.getElementById('starsOut').textContent !== '');
    assert.equal(await tab.textContent('#starsOut'), '4|false');
  });

  await h.step('a thumbnail shows the fetched picture centred on white', async () => {
    // What the browser shows of the element, read back pixel by pixel.
    const shown = () => tab.evaluate(async () => {
      const m = /url\("?(data:image\/png;base64,[^")]*)"?\)/.exec(getComputedStyle(document.getElementById('thumb')).backgroundImage);
      if (!m) return null;
      const img = new Image();
      img.src = m[1];
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const at = (x, y) => { const d = g.getImageData(x, y, 1, 1).data; return d[0] > 200 && d[1] < 60 ? 'r' : d[0] > 200 && d[1] > 200 ? 'w' : '?'; };
      const seen = img.width + 'x' + img.height + ':' + at(5, 5) + at(15, 15) + at(35, 15);
      return seen;
    });
    let seen = null;
    for (const end = Date.now() + 15000; Date.now() < end && seen !== '60x40:wrw'; await new Promise((r) => setTimeout(r, 100)))
      seen = await shown();
    assert.equal(seen, '60x40:wrw');
  });

  await h.step('text typed into a text area is measured in visual lines by the assist', async () => {
    // Ten characters a line: "the quick" | "brown fox" | "jumps", then a line of its own.
    await tab.click('#notes');
    await page.keyboard.type('the quick brown fox jumps');
    // Enter is the assist's, done in the engine: the next keys go once its line break is shown.
    await page.keyboard.press('Enter');
    await tab.waitForFunction(() => document.getElementById('notes').value === 'the quick brown fox jumps\n');
    await page.keyboard.type('end');
    await tab.waitForFunction(() => document.getElementById('notesOut').textContent.endsWith('|end'));
    assert.equal(await tab.textContent('#notesOut'), '4|the quick|end');
  });

  await h.step('Tab in a text area with the assist indents the line, and script reads where the caret is', async () => {
    await tab.click('#code');
    await page.keyboard.type('one');
    await page.keyboard.press('Home');
    await page.keyboard.press('Tab');
    // The tab is the engine's: the browser's field shows it, the caret after it, the focus kept.
    await tab.waitForFunction(() => document.getElementById('code').value === '\tone');
    await tab.waitForFunction(() => document.getElementById('code').selectionStart === 1);
    assert.equal(await tab.evaluate(() => document.activeElement && document.activeElement.id), 'code');
    await tab.waitForFunction(() => document.getElementById('codeOut').textContent === 'Tone|1,1');
    // Typing goes on where the caret is; the engine's script reads the selection the browser has.
    await page.keyboard.type('x');
    await tab.waitForFunction(() => document.getElementById('codeOut').textContent === 'Txone|2,2');
    await page.keyboard.press('End');
    await page.keyboard.press('Shift+Home');
    await tab.waitForFunction(() => document.getElementById('codeOut').textContent === 'Txone|0,5');
    // Shift+Tab takes the line's tab away again.
    await page.keyboard.press('Shift+Tab');
    await tab.waitForFunction(() => document.getElementById('code').value === 'xone');
    assert.equal(await tab.evaluate(() => document.activeElement && document.activeElement.id), 'code');
  });

  await h.step('Enter in a text area with the assist starts the new line with the leading tabs', async () => {
    const value = (v) => tab.waitForFunction((v) => document.getElementById('code').value === v, v);
    await page.keyboard.press('Home');
    await page.keyboard.press('Tab');
    await value('\txone');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    // The engine's line break: the browser's field shows it with the tab, the caret after them.
    await value('\txone\n\t');
    await tab.waitForFunction(() => document.getElementById('code').selectionStart === 7);
    await page.keyboard.type('y');
    await value('\txone\n\ty');
    await tab.waitForFunction(() => document.getElementById('codeOut').textContent === 'TxoneNTy|8,8');
    // In the middle of a line the rest moves down behind the tabs.
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Enter');
    await value('\txone\n\t\n\ty');
    // Shift+Enter is no key of the assist's: the browser's plain line break, where the caret is.
    await page.keyboard.press('Shift+Enter');
    await value('\txone\n\t\n\t\ny');
    assert.equal(await tab.evaluate(() => document.activeElement && document.activeElement.id), 'code');
  });

  await h.step('keys typed at once after the assist\'s Tab and Enter come after the engine\'s changes', async () => {
    const value = (v) => tab.waitForFunction((v) => document.getElementById('code').value === v, v);
    // No waiting between the keys: each key the engine answers holds the ones after it back.
    await page.keyboard.press('Home');
    await page.keyboard.press('Tab');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('zz');
    await page.keyboard.press('Backspace');
    await value('\txone\n\t\n\t\n\ty\n\tz');
    await tab.waitForFunction(() => document.getElementById('codeOut').textContent === 'TxoneNTNTNTyNTz|15,15');
  });

  await h.step('a command in editable content acts on the element the browser\'s selection is in', async () => {
    // A double click selects a word of the bold part: the engine's selection is the bold element.
    await tab.dblclick('#richB');
    await tab.click('#richItalic');
    await tab.waitForFunction(() => document.getElementById('richOut').textContent !== '');
    assert.equal(await tab.textContent('#richOut'), 'richB|Text');
    await tab.waitForSelector('#richB > i', { state: 'attached' });
    assert.equal(await tab.textContent('#richB > i'), 'bold words');
    // A caret in the plain words: the paragraph holds it, and a caret is no text to format.
    await tab.click('#richP', { position: { x: 5, y: 5 } });
    await tab.click('#richItalic');
    await tab.waitForFunction(() => document.getElementById('richOut').textContent === 'richP|None');
    assert.equal(await tab.$$eval('#richP > i', (l) => l.length), 0);
  });

  await h.step('a Ctrl shortcut pressed inside a safe frame reaches the outer page', async () => {
    await tab.waitForFunction(() => document.getElementById('safeOut').textContent === 'framed');
    await tab.frameLocator('#safe').locator('body').click();
    await page.keyboard.press('Control+b');
    // (Control itself comes first, as a shortcut key of its own: the B is the last)
    await tab.waitForFunction(() => document.getElementById('safeOut').textContent === 'shortcut:66+ctrl');
  });

  await h.step('text typed in the HTML editor, with blanks, line breaks and bold, is the editor\'s value', async () => {
    const editor = await tab.waitForSelector('#html iframe');
    const frame = await editor.contentFrame();
    await frame.waitForFunction(() => document.body && document.body.isContentEditable);
    await frame.click('body');
    await page.keyboard.type('one  two');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+b');
    await page.keyboard.type('bold');
    await page.keyboard.press('Control+b');
    await page.keyboard.type(' end');
    // The engine's editor reports its value on its change check: the markup as the engine keeps it.
    await tab.waitForFunction(() => document.getElementById('htmlOut').textContent.toLowerCase().includes('end</div>'), null, { timeout: 20000 });
    const kept = await tab.textContent('#htmlOut');
    assert.match(kept, /^one(\u00a0 |&nbsp; | \u00a0| &nbsp;)two<div><b>bold<\/b>( |\u00a0|&nbsp;)end<\/div>$/i);
    // What the browser shows is still what was typed, the caret where it was: more typing goes on at the end.
    await page.keyboard.type('!');
    await tab.waitForFunction(() => document.getElementById('htmlOut').textContent.toLowerCase().endsWith('end!</div>'), null, { timeout: 20000 });
    assert.equal(await frame.evaluate(() => document.body.innerText.replace(/\u00a0/g, ' ')), 'one  two\nbold end!');
  });
});
