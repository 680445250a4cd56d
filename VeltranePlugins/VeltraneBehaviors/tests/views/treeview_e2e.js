// The tree view in Debian's Chromium: the main program shows a page with a tree (its images from
// the installed default theme), a person expands nodes by clicking a junction and by the keyboard,
// keeps the keyboard's place while the tree is redrawn under the resting mouse, and drags one node
// onto another, which moves it in the engine and in the view.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('harness');

const theme = 'file://' + path.join(h.build, 'install', 'theme', 'default') + '/';
const page = `<html><head><title>Tree</title>
<style>.treeNodeSelected, .treeNodeSelected_blur { background: #cde; } a { font: 13px sans-serif; }</style></head><body>
<div id="tree" style="width:360px;height:320px;border:1px solid #888"
  onexpand="loadChildren(event)" onnodedragstart="event.returnValue = true" onnodecandrop="canDrop(event)"
  onnodedrop="event.returnValue = true" onnodedragend="ended(event)" onchange="changed(event)"></div>
<div id="log"></div>
<script>
function note(t) { var l = document.getElementById('log'); l.innerText = (l.innerText ? l.innerText + ',' : '') + t; }
function loadChildren(e) {
  if (e.treeNode.text == 'Lazy' && !e.expandedOnce) {
    e.treeNode.AppendNodes('<treenodes><treenode text="Lazy child"/></treenodes>');
    note('loaded');
  }
}
// Moved chosen by the keyboard: its folder is drawn again, as a change of the data redraws it.
function changed(e) {
  var n = e.treeNodeNew;
  if (!e.byCode) note('open:' + n.text);
  else if (n.text == 'Moved') setTimeout(function () { n.ParentNode.Refresh(); note('redrawn'); }, 0);
}
function canDrop(e) { e.returnValue = e.treeNodeTarget.text == 'Target'; }
function ended(e) { var p = e.treeNodeSource.ParentNode; note('end:' + e.treeNodeSource.text + '>' + (p.IsRoot ? 'root' : p.text)); }
</script>
<xml><page><root themePath="${theme}"><controls><control id="tree"><behaviors><TreeView><treenodes>
  <treenode text="Documents" type="folder"><treenode text="Letters"/><treenode text="Moved"/></treenode>
  <treenode text="Lazy" expandable="checkOnce"/>
  <treenode text="Target" type="folder"/>
</treenodes></TreeView></behaviors></control></controls></root></page></xml>
</body></html>`;

const file = path.join(h.home, 'tree.htm');
h.run({ install: h.coreLibraries, setUp: () => fs.writeFileSync(file, page), show: 'file://' + file }, async ({ context, page: view }) => {
  const tab = await h.frameOf(view, 1);
  const text = (t) => tab.locator('a[_type="text"]', { hasText: new RegExp('^' + t + '$') });
  const junction = (t) => text(t).locator('xpath=preceding-sibling::img[@_type="junction"]');
  await text('Documents').waitFor();

  await step('the junction and icon images come from the installed theme', async () => {
    await tab.waitForFunction(() => [...document.images].filter((i) => i.getAttribute('_type')).every((i) => !i.src || i.complete));
    const sizes = await junction('Documents').evaluate((i) => [i.naturalWidth, i.naturalHeight]);
    assert.deepEqual(sizes, [16, 20]);
    const icon = await text('Target').locator('xpath=preceding-sibling::img[@_type="image"]').evaluate((i) => i.naturalWidth);
    assert.equal(icon, 16);
  });

  await step('a click on the junction expands the node', async () => {
    assert.equal(await text('Letters').isVisible(), false);
    await junction('Documents').click();
    await text('Letters').waitFor({ state: 'visible' });
    assert.match(await junction('Documents').getAttribute('src'), /Fminus\.gif$|\/r\//);
  });

  await step('the keyboard expands a node, which loads its children on the way', async () => {
    await text('Lazy').click();
    await view.keyboard.press('ArrowRight');
    await text('Lazy child').waitFor({ state: 'visible' });
    assert.match(await tab.textContent('#log'), /loaded/);
    await view.keyboard.press('ArrowDown');
    await tab.waitForFunction(() => [...document.querySelectorAll('a[_type="text"]')].some(
      (a) => a.textContent === 'Lazy child' && a.className.startsWith('treeNodeSelected')));
  });

  await step('a node chosen by the keyboard keeps the focus while its folder is redrawn, and Enter opens it', async () => {
    // The mouse stays on Letters, which is drawn again under it.
    await text('Letters').click();
    await tab.waitForFunction(() => /open:Letters/.test(document.getElementById('log').textContent));
    await view.keyboard.press('ArrowDown');
    await tab.waitForFunction(() => /redrawn/.test(document.getElementById('log').textContent));
    await tab.waitForFunction(() => document.activeElement && document.activeElement.textContent === 'Moved', null, { timeout: 10000 })
      .catch(async (e) => {
        throw new Error(`the focus is on "${await tab.evaluate(() => document.activeElement.outerHTML)}" after the redraw: ${e.message}`);
      });
    await view.keyboard.press('Enter');
    await tab.waitForFunction(() => /open:Moved/.test(document.getElementById('log').textContent), null, { timeout: 10000 })
      .catch(async (e) => { throw new Error(`Enter did not open Moved: ${await tab.textContent('#log')}: ${e.message}`); });
    assert.doesNotMatch(await tab.textContent('#log'), /redrawn.*open:Letters/);
  });

  await step('a node dragged onto another moves there in the engine and the view', async () => {
    const from = await text('Moved').boundingBox();
    const to = await text('Target').boundingBox();
    await view.mouse.move(from.x + 5, from.y + from.height / 2);
    await view.mouse.down();
    for (let i = 1; i <= 8; ++i)
      await view.mouse.move(from.x + 5 + ((to.x - from.x) * i) / 8, from.y + from.height / 2 + ((to.y - from.y) * i) / 8);
    await view.mouse.move(to.x + 6, to.y + to.height / 2);
    await view.mouse.up();
    await tab.waitForFunction(() => /end:Moved>/.test(document.getElementById('log').textContent));
    assert.match(await tab.textContent('#log'), /end:Moved>Target/);
    // In the view: Moved's outer element now sits in Target's children container.
    const owner = await text('Moved').evaluate((a) => {
      const outer = a.parentElement.parentElement;
      const ownerOuter = outer.parentElement.parentElement;
      return ownerOuter.firstChild.querySelector('a[_type="text"]').textContent;
    });
    assert.equal(owner, 'Target');
    await junction('Target').click();
    await text('Moved').waitFor({ state: 'visible' });
    // Moved is indented one level deeper than Target now.
    const depth = await text('Moved').evaluate((a) => a.parentElement.firstChild.childNodes.length);
    assert.equal(depth, 1);
  });
});

function step(name, f) { return h.step(name, f); }
