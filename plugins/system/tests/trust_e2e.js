// Trust between pages as a web page meets it, in Debian's Chromium through the installed system:
// a web page's script sends its tab to a trusted page with values of its own, and a web page
// framed in a trusted page tries to read and run script in the page around it.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const http = require('http');
const path = require('path');
const h = require('harness.js');

h.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(h.home, 'no-session-bus')}`;
const mark = 'ATTACKER7731';

// The web server of the attacker's pages.
const pages = {
  '/jump.htm': `<html><head><title>Jump</title></head><body><p>jumping</p><script>
    location.href = 'vlt://{bookmark}/add.htm?viewType=edit&title=${mark}&link=' + encodeURIComponent('http://evil.example/${mark}');
    </script></body></html>`,
  // Every read of the page around it answers what happened, caught: the page itself has no error.
  '/framed.htm': `<html><head><title>Framed</title></head><body><p id="result"></p><script>
    var out = [];
    function probe(name, f) {
      try { out.push(name + '=' + f()); } catch (e) { out.push(name + '=refused ' + (e.number >>> 0).toString(16)); }
    }
    probe('parent.document.URL', function () { return parent.document.URL; });
    probe('top.document.URL', function () { return top.document.URL; });
    probe('parent.secret', function () { return parent.secret; });
    probe('top.execScript', function () { top.execScript("document.title = 'ran in the parent'"); return 'ran'; });
    probe('frameElement', function () { return frameElement.ownerDocument.URL; });
    probe('self', function () { return document.getElementById('result').tagName; });
    document.getElementById('result').innerText = out.join(';');
    </script></body></html>`,
};
const server = http.createServer((req, res) => {
  const body = pages[req.url.split('?')[0]];
  res.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(body || 'none');
});

let web;
h.run({
  setUp: async () => {
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    web = `http://127.0.0.1:${server.address().port}`;
    // A trusted page of the general plug-in that frames the web page (enableFrame: shown alone).
    fs.writeFileSync(path.join(h.home, 'install', 'plugins', 'general', 'trustframe.htm'),
      `<html><head><title>Trusted frame</title></head><body enableFrame="false"><p id="own">trusted</p>
       <script>var secret = 'PARENT-SECRET';</script><iframe id="web" src="${web}/framed.htm"></iframe></body></html>`);
  },
  start: () => h.startMain(`${web}/jump.htm`), end: () => server.close(),
}, async ({ main, page }) => {
  await h.step('a web page that sends its tab to a trusted page hands it none of its values', async () => {
    // The tab leaves the web page for the trusted one (which, with no data file, asks for one).
    const until = Date.now() + 30000;
    let shown;
    while (Date.now() < until) {
      shown = (await h.tabs(page)).find((t) => t.active);
      if (shown && shown.url.startsWith('vlt:')) break;
      await page.waitForTimeout(100);
    }
    assert.ok(shown && shown.url.startsWith('vlt:'), `the tab shows ${JSON.stringify(shown)}`);
    await h.activeFrame(page, 'body');
    for (const t of await h.tabs(page)) assert.ok(!t.url.includes(mark), `a tab's address carries the values: ${t.url}`);
    for (const f of page.frames()) {
      const html = await f.content().catch(() => '');
      assert.ok(!html.includes(mark), `a page shows the attacker's values: ${f.url()}`);
    }
  });

  await h.step('a web page framed in a trusted page reaches nothing of it, and its own page still works', async () => {
    await h.handOver('vlt://{general}/trustframe.htm');
    const frame = await h.frameShowing(page, '#result:not(:empty)', 30000);
    const result = Object.fromEntries((await frame.innerText('#result')).split(';').map((p) => p.split('=')));
    const denied = 'refused 80070005';
    assert.deepEqual(result, {
      'parent.document.URL': denied, 'top.document.URL': denied, 'parent.secret': denied,
      'top.execScript': denied, frameElement: denied, self: 'P',
    });
    // The trusted page around it was left as it was: no script of the web page ran in it.
    const outer = await h.frameShowing(page, '#own');
    assert.equal(await outer.innerText('#own'), 'trusted');
    const labels = await page.$$eval('#tabs .tab .label', (ls) => ls.map((l) => l.textContent));
    assert.ok(!labels.includes('ran in the parent'), JSON.stringify(labels));
  });

  await h.step('no page had a script error', async () => {
    assert.ok(!/page error/.test(main.errText()), main.errText());
  });
});
