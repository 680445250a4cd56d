// The main program as a real process on a fixture install, shown in Debian's Chromium (headless,
// through playwright-core): the page, its geometry, input through the engine, a native behaviour's
// timer, the hand-over of a second start, and the view server's refusals. One browser start.
'use strict';
const h = require('harness');
const { spawn, execFileSync } = require('child_process');
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const http = require('http');

const { build, home, env, bin, step } = h;
const fixture = process.env.VLT_FIXTURE_DIR;
const pages = process.env.VLT_PAGES;
const pageUrl = (n) => 'file://' + path.join(pages, n);

let agentStarted = false;
const spawnSyncQuiet = (cmd, args, opts) => require('child_process').spawnSync(cmd, args, { ...opts, timeout: 20000 });
const startMain = (url) => h.startMain(url);

function get(address, pathname, headers) {
  const u = new URL(address);
  return new Promise((resolve, reject) => {
    const r = http.request({ host: u.hostname, port: u.port, path: pathname, headers }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    r.on('error', reject);
    r.end();
  });
}

// The fixture install: the core libraries and the fixture behaviour.
h.run({
  install: [...h.coreLibraries, path.join(fixture, 'libvlt_view_fixture.so')], show: pageUrl('page.htm'),
  viewport: { width: 1000, height: 700 },
  end: () => { if (agentStarted) spawnSyncQuiet(path.join(fixture, 'vlt_shell_probe'), ['quit-agent'], { env }); },
}, async ({ main, address, context, page }) => {
  const frameOf = (n) => h.frameOf(page, n);
  const tab = await frameOf(1);
  await tab.waitForSelector('#heading');

  await step('the window and its pages declare no icon: the browser asks no /favicon.ico', async () => {
    const icons = [page.mainFrame(), tab].map((f) => f.evaluate(() =>
      [...document.querySelectorAll('link[rel~="icon"]')].map((l) => l.getAttribute('href')).join(',')));
    assert.deepEqual(await Promise.all(icons), ['data:,', 'data:,']);
  });

  await step('shows the page, not blank, with the engine\'s geometry', async () => {
    const blank = await context.newPage();
    await blank.setViewportSize({ width: 1000, height: 700 });
    const empty = await blank.screenshot();
    await blank.close();
    const shot = await page.screenshot();
    assert.ok(shot.length > empty.length * 2, `screenshot of ${shot.length} bytes against ${empty.length} blank`);
    assert.equal(await tab.textContent('#heading'), 'A page of the fixture plug-in');
    const box = await tab.evaluate(() => { const b = document.getElementById('box'); return b.offsetWidth + 'x' + b.offsetHeight; });
    await tab.click('#measure');
    await tab.waitForFunction(() => document.getElementById('measured').textContent !== '');
    assert.equal(await tab.textContent('#measured'), box);
    assert.equal(box, '196x56');
    assert.equal(await tab.evaluate(() => document.querySelectorAll('script').length), 1);  // the page's, inert and empty
    assert.equal(await tab.evaluate(() => document.querySelector('#btn').getAttribute('onclick')), null);
    assert.equal(await tab.evaluate(() => document.querySelector('#bad').hasAttribute('href')), false);
    // Images come through the view server.
    await tab.waitForFunction(() => document.getElementById('dot').complete);
    assert.equal(await tab.evaluate(() => document.getElementById('dot').naturalWidth), 12);
    assert.match(await tab.evaluate(() => document.getElementById('dot').getAttribute('src')), /^\/r\/[0-9a-f]{64}\/\d+$/);
  });

  await step('input before the next paint forces no layout unless elements came in; a painted change\'s boxes reach the engine before the input after it', async () => {
    const got = await tab.evaluate(async () => {
      const sent = [];
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (t) { sent.push(String(t)); return send.call(this, t); };
      const box = document.getElementById('box'), sized = document.getElementById('sized');
      const answer = (n) => new Promise((resolve, reject) => {
        const until = Date.now() + 10000;
        const look = () => {
          if (sized.textContent.startsWith(n + ' ')) resolve(sized.textContent);
          else if (Date.now() > until) reject(new Error(`no answer ${n}: ${sized.textContent}`));
          else setTimeout(look, 5);
        };
        look();
      });
      try {
        // The click comes in the very task that applies the change, before any frame.
        let from = -1;
        const grown = new Promise((resolve) => {
          window.__vltApplied = () => {
            if (box.style.width !== '20em' || from >= 0) return;
            from = sent.length;
            document.getElementById('size').click();
            resolve();
          };
        });
        document.getElementById('grow').click();
        await grown;
        const before = await answer(1);
        const between = sent.slice(from);
        // After a painted frame.
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        document.getElementById('size').click();
        const after = await answer(2);
        // An element that came in: the engine has no box of it, so its report goes before the click.
        let at = -1;
        const added = new Promise((resolve) => {
          window.__vltApplied = () => {
            if (!document.getElementById('added') || at >= 0) return;
            at = sent.length;
            document.getElementById('size').click();
            resolve();
          };
        });
        document.getElementById('add').click();
        await added;
        await answer(3);
        const withAdded = sent.slice(at);
        return { before, after, between, withAdded, addedId: document.getElementById('added').__v, shown: box.offsetWidth + 'x' + box.offsetHeight };
      } finally {
        window.__vltApplied = undefined;
        WebSocket.prototype.send = send;
      }
    });
    assert.equal(got.shown, '336x56');
    const click = got.between.findIndex((t) => t.includes('"click"'));
    assert.ok(click >= 0, JSON.stringify(got.between));
    assert.deepEqual(got.between.slice(0, click + 1).filter((t) => t.startsWith('["b"')), [], JSON.stringify(got.between));
    assert.equal(got.before, '1 196x56', 'handled against the layout shown when it was sent');
    assert.equal(got.after, '2 ' + got.shown);
    const first = JSON.parse(got.withAdded[0]);
    assert.equal(first[0], 'b', JSON.stringify(got.withAdded));
    assert.ok(first[4].some((r) => r[0] === got.addedId), JSON.stringify(got.withAdded));
    assert.ok(got.withAdded[1].includes('"click"'), JSON.stringify(got.withAdded));
  });

  await step('a batch of moves, replacements and removals leaves the same tree', async () => {
    await tab.click('#shuffle');
    await tab.waitForFunction(() => document.getElementById('sig').textContent !== '');
    const engine = await tab.textContent('#sig');
    const shown = await tab.evaluate(() => {
      const sig = (n) => {
        let s = '';
        for (let c = n.firstChild; c; c = c.nextSibling) {
          if (c.nodeType === 3) s += '"' + c.nodeValue + '"';
          else if (c.nodeType === 1)
            s += '<' + c.tagName.toLowerCase() + (c.id ? '#' + c.id : '') + (c.className ? '.' + c.className : '') + '>' + sig(c) + '</>';
        }
        return s;
      };
      return sig(document.getElementById('arena'));
    });
    assert.equal(shown, engine);
    assert.equal(engine, '<div#x.made>"new"</><p#a3>"three"</><p#a2><b#b1>"BOLD"</>" text"</>');
    assert.equal(await tab.evaluate(() => document.getElementById('a3').style.color), 'green');
  });

  await step('a click on a row the page drew again on the press lands on the row drawn in its place', async () => {
    // Press, release and click in one task, before the engine's new rows come in: the click
    // names a row the engine has replaced.
    await tab.evaluate(() => {
      const row = document.querySelectorAll('#rows .row')[1], r = row.getBoundingClientRect();
      const at = { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5, button: 0 };
      for (const t of ['mousedown', 'mouseup', 'click']) row.dispatchEvent(new MouseEvent(t, at));
    });
    await tab.waitForFunction(() => document.getElementById('picked').textContent !== '', null, { timeout: 10000 });
    assert.equal(await tab.textContent('#picked'), 'row 2 of draw 2');
  });

  await step('a press sent again for a redrawn row is dropped once the person has pressed anew', async () => {
    // A click on row 1 and a press on row 2 in one task, before the engine's new rows come in:
    // the click would come back after the newer press (and close a menu that one opened).
    await tab.evaluate(() => {
      document.getElementById('picks').innerText = '';
      const at = (i) => { const r = document.querySelectorAll('#rows .row')[i].getBoundingClientRect();
        return { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5, button: 0 }; };
      const first = document.querySelectorAll('#rows .row')[0], second = document.querySelectorAll('#rows .row')[1];
      for (const t of ['mousedown', 'mouseup', 'click']) first.dispatchEvent(new MouseEvent(t, at(0)));
      second.dispatchEvent(new MouseEvent('mousedown', at(1)));
    });
    // A click of the person's after it, and one more round to the engine: whatever was sent
    // again has come in by then.
    await tab.click('#rows .row:nth-child(3)');
    await tab.waitForFunction(() => /3$/.test(document.getElementById('picks').textContent), null, { timeout: 10000 });
    await tab.click('#rows .row:nth-child(3)');
    await tab.waitForFunction(() => /3,3$/.test(document.getElementById('picks').textContent), null, { timeout: 10000 });
    assert.doesNotMatch(await tab.textContent('#picks'), /1/, 'the click on row 1 came back after the newer press');
  });

  await step('a press sent again is dropped once a later event went in on the rows drawn in its place', async () => {
    // A press on row 1 (the engine draws the rows again) and one on row 2 in one task: the second
    // names a replaced row. The new rows come in before the engine's request to send it again,
    // and a click on the new row 2 goes at once (as a menu key does after a right press): the
    // press sent again would come after that click, and draw the rows once more.
    const draw = () => tab.evaluate(() => Number(document.querySelector('#rows .row').textContent.split('.')[1]));
    const before = await draw();
    await tab.evaluate(() => new Promise((done) => {
      const at = (row) => { const r = row.getBoundingClientRect();
        return { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5, button: 0 }; };
      const rows = document.getElementById('rows');
      const watch = new MutationObserver(() => {
        watch.disconnect();
        const row = rows.querySelectorAll('.row')[1];
        row.dispatchEvent(new MouseEvent('click', at(row)));
        // The request to send the press again was sent right after the rows.
        setTimeout(done, 300);
      });
      watch.observe(rows, { childList: true, subtree: true });
      const [first, second] = rows.querySelectorAll('.row');
      first.dispatchEvent(new MouseEvent('mousedown', at(first)));
      second.dispatchEvent(new MouseEvent('mousedown', at(second)));
    }));
    await tab.waitForFunction((d) => document.getElementById('picked').textContent === `row 2 of draw ${d}`, before + 1,
      { timeout: 10000 });
    // One more round to the engine: the rows were drawn once for the two presses.
    await tab.click('#rows .row:nth-child(3)');
    await tab.waitForFunction(() => /^row 3 /.test(document.getElementById('picked').textContent), null, { timeout: 10000 });
    assert.equal(await tab.textContent('#picked'), `row 3 of draw ${before + 2}`, 'the press came back after the click');
  });

  await step('a release on what the page removed at the press, with nothing in its place, reaches the page', async () => {
    // Press and release in one task, before the removal comes in: the release names a node gone,
    // and nothing new lies at its point to take it.
    await tab.evaluate(() => {
      const gone = document.getElementById('vanish'), r = gone.getBoundingClientRect();
      const at = { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5, button: 0 };
      for (const t of ['mousedown', 'mouseup']) gone.dispatchEvent(new MouseEvent(t, at));
    });
    await tab.waitForFunction(() => document.getElementById('released').textContent !== '', null, { timeout: 10000 });
    assert.equal(await tab.textContent('#released'), 'released on BODY');
    assert.equal(await tab.locator('#vanish').count(), 0);
  });

  await step('clicks, typing and Enter run in the engine', async () => {
    await tab.click('#btn');
    await tab.waitForFunction(() => document.getElementById('log').textContent !== '');
    assert.equal(await tab.textContent('#log'), 'inline,attached');
    await tab.click('#field');
    await page.keyboard.type('hello');
    await tab.click('#show');
    await tab.waitForFunction(() => document.getElementById('echo').textContent !== '');
    assert.equal(await tab.textContent('#echo'), 'hello');
    await tab.focus('#field');
    await page.keyboard.press('Enter');
    await tab.waitForFunction(() => document.getElementById('submits').textContent !== '');
    assert.equal(await tab.textContent('#submits'), 'submitted:hello');
  });

  await step('a long task\'s input reaches the engine whole and in order, its full parts while the task goes on', async () => {
    // 600 clicks in one task, more than one message holds, then the task keeps the browser busy
    // for a while: the first full part is handled in the engine meanwhile.
    const ended = await tab.evaluate(() => {
      const b = document.getElementById('tally');
      for (let i = 0; i < 600; i++) b.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: i }));
      const until = Date.now() + 1500;
      while (Date.now() < until) { /* the task goes on */ }
      return Date.now();
    });
    await tab.waitForFunction(() => /^600 /.test(document.getElementById('tallied').textContent));
    const [count, order, first] = (await tab.textContent('#tallied')).match(/^(\d+) (in order|out of order) (\d+)$/).slice(1);
    assert.equal(`${count} ${order}`, '600 in order');
    assert.ok(Number(first) < ended, `the first click handled at ${first}, the task ended at ${ended}`);
  });

  await step('after an element scrolls in the browser, the engine finds what lies under a click in it', async () => {
    await tab.evaluate(() => { document.getElementById('scroller').scrollTop = 1000; });
    await tab.click('#deep');
    await tab.waitForFunction(() => document.getElementById('hit').textContent !== '');
    assert.equal(await tab.textContent('#hit'), 'deep');
  });

  await step('a native behaviour\'s timer changes are mirrored in order', async () => {
    await tab.waitForFunction(() => document.getElementById('ticks').textContent.length >= 3);
    assert.equal(await tab.textContent('#ticks'), '123');
  });

  await step('refuses a missing or wrong token, a foreign origin and host, and bad messages', async () => {
    const u = new URL(address);
    assert.equal(await get(address, '/'), 403);
    assert.equal(await get(address, '/?t=0000'), 403);
    assert.equal(await get(address, u.pathname + u.search, { Origin: 'http://example.com' }), 403);
    assert.equal(await get(address, u.pathname + u.search, { Host: 'localhost:' + u.port }), 403);
    assert.equal(await get(address, u.pathname + u.search), 200);
    // Another user's process on this machine is cut off, token or not (we can only be another
    // user when the tests run as root, as CI does).
    if (process.getuid && process.getuid() === 0) {
      const r = require('child_process').spawnSync(process.execPath, ['-e', `
        require('http').get(${JSON.stringify(address)}, (res) => { console.log('status ' + res.statusCode); res.resume(); })
          .on('error', (e) => console.log('refused ' + e.code));`], { uid: 65534, gid: 65534, encoding: 'utf8', timeout: 10000 });
      assert.match(r.stdout, /^refused /, r.stdout + r.stderr);
    }
    // WebSockets: a wrong token from the right origin, and the right token from another origin.
    const wsOpens = (url) => new Promise((resolve) => {
      const w = new WebSocket(url);
      w.onopen = () => { w.close(); resolve(true); };
      w.onerror = () => resolve(false);
    });
    const wsUrl = `ws://127.0.0.1:${u.port}/ws?v=1&t=`;
    assert.equal(await page.evaluate(wsOpens, wsUrl + 'wrong'), false);
    assert.equal(await page.evaluate(wsOpens, wsUrl + u.searchParams.get('t')), true);
    const other = await context.newPage();
    await other.goto('data:text/html,<p>elsewhere</p>');
    assert.equal(await other.evaluate(wsOpens, wsUrl + u.searchParams.get('t')), false);
    await other.close();
    // Malformed event messages on a good connection: each answered with an error, nothing runs.
    const fieldId = await tab.evaluate(() => document.getElementById('field').__v);
    const errors = await page.evaluate(({ url, fieldId }) => new Promise((resolve) => {
      const w = new WebSocket(url);
      let n = 0;
      const bad = ['nonsense', '{"a":1}', '["m","click",987654321,0,0,1,0]', '["m","click"]', '["k","keydown",1,"x",0]',
        `["v",${fieldId},5]`, '["m","explode",1,0,0,1,0]', '["b",1,0,0,[[1]]]', '[]'];
      w.onmessage = (e) => {
        const m = JSON.parse(e.data);
        if (m.op === 'error' && ++n === bad.length) { w.close(); resolve(n); }
      };
      w.onopen = () => bad.forEach((b) => w.send(b));
      setTimeout(() => resolve(n), 5000);
    }), { url: wsUrl + u.searchParams.get('t'), fieldId });
    assert.equal(errors, 9);
    // The engine is as it was: the log and the field unchanged, and it still answers.
    assert.equal(await tab.textContent('#log'), 'inline,attached');
    await tab.click('#show');
    await tab.waitForTimeout(100);
    assert.equal(await tab.textContent('#echo'), 'hello');
  });

  await step('a second start opens its address as a tab of the first', async () => {
    const second = h.track(spawn(bin('Veltrane'), [pageUrl('page2.htm')], { env, stdio: ['ignore', 'pipe', 'pipe'] }));
    let out = '';
    second.stdout.on('data', (d) => { out += d; });
    second.stderr.on('data', (d) => { out += d; });
    const code = await new Promise((resolve) => second.on('exit', resolve));
    assert.equal(code, 0, out);
    const tab2 = await frameOf(2);
    await tab2.waitForSelector('#second');
    assert.equal(await page.locator('.tab').count(), 2);
    const listed = execFileSync(path.join(fixture, 'vlt_shell_probe'), { env }).toString().trim().split('\n');
    assert.deepEqual(listed, [pageUrl('page.htm'), pageUrl('page2.htm')]);
  });

  await step('the launcher starts the main program\'s hand-over and the agent fails cleanly', async () => {
    const file = path.join(home, 'items.vltx');
    fs.writeFileSync(file, '<vltx/>');
    const r = require('child_process').spawnSync(bin('VeltraneStart'), ['/vltx', file], { env, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stderr, /agent could not be started/);
    const tab3 = await frameOf(3);
    await tab3.waitForSelector('h2');
    assert.equal(await tab3.textContent('h2'), 'This page could not be opened');
    const listed = execFileSync(path.join(fixture, 'vlt_shell_probe'), { env }).toString().trim().split('\n');
    assert.equal(listed[2], 'vlt://{general}/import.htm?filename=' + file);
  });

  await step('a link click navigates the tab through the engine', async () => {
    await page.locator('.tab').nth(0).click();  // back to the first tab, through the tab strip
    await page.waitForSelector('iframe.active[data-tab="1"]');
    await tab.click('#next');
    await page.waitForFunction(() => {
      const f = document.querySelector('#frames iframe');
      return f && f.contentDocument && f.contentDocument.getElementById('second');
    });
    const listed = execFileSync(path.join(fixture, 'vlt_shell_probe'), { env }).toString().trim().split('\n');
    assert.equal(listed[0], pageUrl('page2.htm'));
  });

  await step('a popup and an in-page dialog show their boxes in the browser', async () => {
    const started = h.track(spawn(bin('Veltrane'), [pageUrl('popups.htm')], { env, stdio: ['ignore', 'pipe', 'pipe'] }));
    const code = await new Promise((resolve) => started.on('exit', resolve));
    assert.equal(code, 0);
    const tab4 = await frameOf(4);
    await tab4.waitForSelector('#open');
    await tab4.click('#open');
    await tab4.waitForFunction(() => document.getElementById('state').textContent === 'opened');
    await tab4.waitForFunction(() => document.querySelector('form') && getComputedStyle(document.querySelector('form')).visibility === 'visible');
    const boxes = await tab4.evaluate(() => {
      const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); };
      const form = document.querySelector('form');
      const menu = document.getElementById('menu');
      const covers = [...document.querySelectorAll('div')].filter((d) => d.style.zIndex === '600000');
      return {
        menu: box(menu), menuZ: getComputedStyle(menu).zIndex, menuShown: getComputedStyle(menu).visibility,
        site: box(document.getElementById('open')),
        form: box(form), formZ: getComputedStyle(form).zIndex, view: [document.body.clientWidth, document.body.clientHeight],
        title: form.textContent.includes('A question'),
        cover: covers.length === 1 ? box(covers[0]) : null, coverShown: covers.length === 1 && getComputedStyle(covers[0]).visibility,
      };
    });
    // The popup lies under its site, above the dialog; the dialog is centred over the page's cover.
    assert.equal(boxes.menuShown, 'visible');
    assert.equal(boxes.menuZ, '1000001');
    assert.deepEqual(boxes.menu, [boxes.site[0], boxes.site[1] + boxes.site[3], 120, 60]);
    assert.equal(boxes.formZ, '600001');
    assert.deepEqual(boxes.form.slice(2), [300, 200]);
    assert.ok(Math.abs(boxes.form[0] - (boxes.view[0] - 300) / 2) <= 1, `form at ${boxes.form} in ${boxes.view}`);
    assert.ok(Math.abs(boxes.form[1] - (boxes.view[1] - 200) / 2) <= 1, `form at ${boxes.form} in ${boxes.view}`);
    assert.ok(boxes.title);
    assert.equal(boxes.coverShown, 'visible');
    assert.deepEqual(boxes.cover, [0, 0, boxes.view[0], boxes.view[1]]);
    // Enter in the dialog's field answers it through the engine: the dialog and its cover go.
    await tab4.click('#answer');
    await page.keyboard.type('yes');
    await page.keyboard.press('Enter');
    await tab4.waitForFunction(() => document.getElementById('state').textContent !== 'opened');
    assert.equal(await tab4.textContent('#state'), 'answered:yes');
    await tab4.waitForFunction(() => !document.querySelector('form'));
  });

  await step('a vlt: page of a fixture plug-in shows with its style sheet, image and XML island, and its Bin answers', async () => {
    // The fixture install grows the agent, the configuration and the protocol handler.
    const libs = ['libvltmsxml.so', 'libvltinet.so', 'libVeltraneGeneral2.so', 'libVeltraneServer.so',
      'libVeltraneAdmin.so', 'libVeltraneProtocol.so'].map((l) => path.join(build, 'lib', l));
    libs.push(path.join(build, 'protocol', 'tests', 'libvlt_protocol_fixture.so'));  // the plug-in's handler and Bin
    execFileSync(bin('vltregister'), ['--register', ...libs], { env, stdio: 'pipe' });
    execFileSync(bin('VeltraneAgent'), ['-RegServer'], { env, stdio: 'pipe' });
    execFileSync(path.join(fixture, 'vlt_shell_probe'), ['plugin', path.join(build, 'install'),
      '{5E0C2A94-7D18-4B63-A2F9-3C81D6E04B75}', process.env.VLT_PLUGIN], { env });
    agentStarted = true;
    const second = h.track(spawn(bin('Veltrane'), ['vlt://{fixture}/page.htm'], { env, stdio: ['ignore', 'pipe', 'pipe'] }));
    let out = '';
    second.stdout.on('data', (d) => { out += d; });
    second.stderr.on('data', (d) => { out += d; });
    assert.equal(await new Promise((resolve) => second.on('exit', resolve)), 0, out);
    await page.locator('.tab').nth(4).click();
    const vltTab = await frameOf(5);
    await vltTab.waitForSelector('#styled');
    assert.equal(await vltTab.textContent('#styled'), 'A vlt: page of the fixture plug-in');
    await vltTab.waitForFunction(() => getComputedStyle(document.getElementById('styled')).color === 'rgb(0, 128, 0)');
    await vltTab.waitForFunction(() => document.getElementById('dot').complete && document.getElementById('dot').naturalWidth === 12);
    assert.equal(await vltTab.textContent('#islandText'), 'from the island');
    // An island of the page answered by the plug-in's Bin in the agent (text.bin).
    assert.equal(await vltTab.textContent('#binText'), '\u00e9');
    const listed = execFileSync(path.join(fixture, 'vlt_shell_probe'), { env }).toString().trim().split('\n');
    assert.equal(listed[4], 'vlt://{fixture}/page.htm');
  });

  await step('a .vltx file opened from the desktop reaches the import assistant', async () => {
    // The fixture install grows the general plug-in, whose import page the file type opens.
    execFileSync(bin('vltregister'), ['--register', path.join(build, 'lib', 'libVeltraneGeneral.so')], { env, stdio: 'pipe' });
    const file = path.join(home, 'opened.vltx');
    fs.writeFileSync(file, '<vltx/>');
    const r = spawnSyncQuiet(bin('VeltraneStart'), ['/vltx', file], { env, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    await page.waitForFunction(() => document.querySelectorAll('.tab').length >= 6);
    await page.locator('.tab').nth(5).click();
    const importTab = await frameOf(6);
    await importTab.waitForSelector('#state', { state: 'attached', timeout: 5000 }).catch(async (e) => {
      const listed = execFileSync(path.join(fixture, 'vlt_shell_probe'), { env }).toString();
      throw new Error(e.message + '\n' + listed + '\n' + await importTab.content());
    });
    await importTab.waitForFunction(() => document.getElementById('state').textContent !== 'Reading the document...');
    assert.equal(await importTab.textContent('#file'), file);
    // The assistant read the file: it is XML, but no exchange document; said in the page's box.
    assert.match(await importTab.textContent('#message'), /cannot be imported: .*no list of plug-ins/);
    assert.equal(await importTab.getAttribute('#message', 'class'), 'message error');
  });
  await step('a web page gets no local file, learns no size, and passes no active attribute', async () => {
    const dot = fs.readFileSync(path.join(pages, 'dot.png'));
    const local = 'file://' + path.join(pages, 'dot.png');
    const sheet = 'file://' + path.join(process.env.VLT_PLUGIN, 'style.css');
    const seen = [];
    const web = http.createServer((req, res) => {
      seen.push(req.url);
      if (req.url === '/dot.png') { res.writeHead(200, { 'Content-Type': 'image/png' }); return res.end(dot); }
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<html><head><link id="css" rel="stylesheet" href="${sheet}"></head><body>
<p id="styled">styled?</p><img id="f" src="${local}"><img id="none"><img id="w" src="/dot.png">
<table id="bg" background="${local}"><tr><td>cell</td></tr></table>
<iframe id="doc" srcdoc="&lt;p id=inner&gt;inner&lt;/p&gt;"></iframe>
<a id="tabbed" href="java&#9;script:document.title='ran'">a</a>
<form><button id="fa" type="button" formaction="javascript:document.title='ran'">b</button></form>
<button id="probe" onclick="var f=document.getElementById('f'),n=document.getElementById('none');
document.getElementById('sizes').innerText=f.offsetWidth+'x'+f.offsetHeight+' '+n.offsetWidth+'x'+n.offsetHeight">probe</button>
<span id="sizes"></span></body></html>`);
    });
    await new Promise((resolve) => web.listen(0, '127.0.0.1', resolve));
    try {
      const url = `http://127.0.0.1:${web.address().port}/attack.htm`;
      const started = h.track(spawn(bin('Veltrane'), [url], { env, stdio: ['ignore', 'pipe', 'pipe'] }));
      assert.equal(await new Promise((resolve) => started.on('exit', resolve)), 0);
      await page.waitForFunction(() => document.querySelectorAll('.tab').length >= 7);
      await page.locator('.tab').nth(6).click();
      const webTab = await frameOf(7);
      await webTab.waitForSelector('#probe');
      await webTab.waitForFunction(() => document.getElementById('w').complete && document.getElementById('w').naturalWidth === 12);
      const shown = await webTab.evaluate(() => ({
        f: document.getElementById('f').getAttribute('src'), css: document.getElementById('css').getAttribute('href'),
        bg: document.getElementById('bg').getAttribute('background'), srcdoc: document.getElementById('doc').hasAttribute('srcdoc'),
        tabbed: document.getElementById('tabbed').hasAttribute('href'), fa: document.getElementById('fa').hasAttribute('formaction'),
        color: getComputedStyle(document.getElementById('styled')).color, fWidth: document.getElementById('f').naturalWidth,
      }));
      assert.deepEqual(shown, { f: null, css: null, bg: null, srcdoc: false, tabbed: false, fa: false, color: 'rgb(0, 0, 0)', fWidth: 0 });
      // The page's script asks the engine for the boxes: the refused image is as big as one without a source.
      await webTab.click('#probe');
      await webTab.waitForFunction(() => document.getElementById('sizes').textContent !== '');
      const [f, none] = (await webTab.textContent('#sizes')).split(' ');
      assert.equal(f, none);
      assert.notEqual(f, '12x12');
      await webTab.click('#tabbed');
      await webTab.waitForTimeout(100);
      assert.notEqual(await webTab.title(), 'ran');
      assert.deepEqual(seen.sort(), ['/attack.htm', '/dot.png']);
    } finally {
      web.close();
    }
  });

  await step('a frame shows its own page, which takes clicks and follows a new src', async () => {
    const started = h.track(spawn(bin('Veltrane'), [pageUrl('framed.htm')], { env, stdio: ['ignore', 'pipe', 'pipe'] }));
    assert.equal(await new Promise((resolve) => started.on('exit', resolve)), 0);
    await page.waitForFunction(() => document.querySelectorAll('.tab').length >= 8);
    await page.locator('.tab').nth(7).click();
    const framedTab = await frameOf(8);
    await framedTab.waitForSelector('#outer');
    const inner = await (await framedTab.waitForSelector('iframe#inner')).contentFrame();
    await inner.waitForSelector('#second');
    // The engine changes the frame's page; the same frame in the browser shows the new one.
    await framedTab.click('#swap');
    await inner.waitForSelector('#count', { timeout: 10000 });
    await inner.click('#count');
    await inner.click('#count');
    await inner.waitForFunction(() => document.getElementById('count').textContent === 'pressed 2');
    // A frame the page makes empty and then gives its address shows that page.
    await framedTab.click('#make');
    const made = await (await framedTab.waitForSelector('iframe#made')).contentFrame();
    await made.waitForSelector('#count', { timeout: 10000 });
    await made.click('#count');
    await made.waitForFunction(() => document.getElementById('count').textContent === 'pressed 1');
  });

  await step('a page\'s prompt and confirm are asked in the browser and answered by the person', async () => {
    const started = h.track(spawn(bin('Veltrane'), [pageUrl('dialogs.htm')], { env, stdio: ['ignore', 'pipe', 'pipe'] }));
    assert.equal(await new Promise((resolve) => started.on('exit', resolve)), 0);
    await page.waitForFunction(() => document.querySelectorAll('.tab').length >= 9);
    await page.locator('.tab').nth(8).click();
    const dialogTab = await frameOf(9);
    await dialogTab.waitForSelector('#ask');
    const seen = [];
    const person = async (d) => {
      seen.push(`${d.type()}: ${d.message()} [${d.defaultValue()}]`);
      if (d.type() === 'prompt') await d.accept('Ada'); else await d.dismiss();
    };
    page.on('dialog', person);
    try {
      await dialogTab.click('#ask');
      await dialogTab.waitForFunction(() => document.getElementById('name').textContent === 'Ada');
      await dialogTab.click('#sure');
      await dialogTab.waitForFunction(() => document.getElementById('answer').textContent === 'false');
    } finally {
      page.off('dialog', person);
    }
    assert.deepEqual(seen, ['prompt: Your name? [nobody]', 'confirm: Sure? []']);
  });

  await step('a modal dialog is a tab of its own: arguments in, the answer back, Escape closes it, hand-overs served meanwhile', async () => {
    const count = () => page.$$eval('.tab', (ts) => ts.length);
    const active = () => page.$$eval('.tab', (ts) => ts.findIndex((t) => t.classList.contains('active')));
    const before = await count();
    const opener = await frameOf(9);
    const open = async () => {
      await page.locator('.tab').nth(8).click();
      await opener.click('#modal');
      await page.waitForFunction((n) => document.querySelectorAll('.tab').length === n + 1, before);
      assert.equal(await active(), before, 'the dialog\'s tab is shown');
      const dialog = await frameOf(before + 1);
      // The arguments were there before the dialog's own script ran.
      await dialog.waitForFunction(() => document.getElementById('who') && document.getElementById('who').textContent === 'Ada');
      return dialog;
    };
    let dialog = await open();
    // The opener waits: a click on it opens no second dialog.
    await page.locator('.tab').nth(8).click();
    await opener.click('#modal');
    await page.waitForTimeout(300);
    assert.equal(await count(), before + 1);
    // A second start hands its address over while the dialog is up.
    const second = h.track(spawn(bin('Veltrane'), [pageUrl('page2.htm')], { env, stdio: ['ignore', 'pipe', 'pipe'] }));
    let out = '';
    second.stdout.on('data', (d) => { out += d; });
    second.stderr.on('data', (d) => { out += d; });
    assert.equal(await new Promise((resolve) => second.on('exit', resolve)), 0, out);
    await page.waitForFunction((n) => document.querySelectorAll('.tab').length === n + 2, before);
    await page.locator('.tab').nth(before + 1).locator('.close').click();
    await page.waitForFunction((n) => document.querySelectorAll('.tab').length === n + 1, before);
    // OK by the keyboard: the dialog closes, the opener is shown again with the answer.
    await page.locator('.tab').nth(before).click();
    await dialog.focus('#ok');
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => document.querySelectorAll('.tab').length === n, before);
    assert.equal(await active(), 8);
    await opener.waitForFunction(() => document.getElementById('picked').textContent === 'picked Ada');
    // Escape closes it with no answer.
    dialog = await open();
    await dialog.focus('#ok');
    await page.keyboard.press('Escape');
    await page.waitForFunction((n) => document.querySelectorAll('.tab').length === n, before);
    await opener.waitForFunction(() => document.getElementById('picked').textContent === 'undefined');
    // Closed, it gives the focus back to the opener's button that opened it: the keys go on there,
    // Enter opens the dialog again, and after its Escape the focus is back once more.
    const focusedInOpener = () => opener.waitForFunction(() => document.hasFocus() && document.activeElement.id === 'modal', null,
      { timeout: 10000 }).catch(async (e) => {
      throw new Error(`the opener's focus is on "${await opener.evaluate(() => `${document.activeElement.id}`)}": ${e.message}`);
    });
    await focusedInOpener();
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => document.querySelectorAll('.tab').length === n + 1, before);
    dialog = await frameOf(before + 1);
    await dialog.waitForFunction(() => document.getElementById('who') && document.getElementById('who').textContent === 'Ada');
    await page.keyboard.press('Escape');
    await page.waitForFunction((n) => document.querySelectorAll('.tab').length === n, before);
    await focusedInOpener();
  });

  await step('a flood of messages closes its connection and the engine\'s memory stays bounded', async () => {
    const u = new URL(address);
    const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${main.pid}/status`, 'utf8'))[1]) * 1024;
    const before = rss();
    const outcome = await page.evaluate((url) => new Promise((resolve) => {
      const w = new WebSocket(url);
      const chunk = '["v",1,"' + 'x'.repeat(64 * 1024) + '"]';
      let sent = 0;
      w.onclose = () => resolve({ closed: true, sent });
      w.onopen = () => { for (; sent < 4096 && w.readyState === 1; ++sent) w.send(chunk); };
      setTimeout(() => resolve({ closed: false, sent }), 20000);
    }), `ws://127.0.0.1:${u.port}/ws?v=1&t=${u.searchParams.get('t')}`);
    assert.ok(outcome.closed, `the connection stayed open after ${outcome.sent} messages`);
    const grown = rss() - before;
    assert.ok(grown < 128 * 1024 * 1024, `the engine grew by ${grown} bytes for a flood of ${outcome.sent * 64} KiB`);
    // The view still answers on its own connection.
    await page.locator('.tab').nth(0).click();
    await tab.waitForSelector('#second');
  });

  await step('a document that gets no animation frames still reports its boxes, from a timer', async () => {
    // A new tab, then not shown. The second start ends once the address was handed over; the
    // strip shows the tab when the window hears of it, a moment later.
    const n = (await page.locator('.tab').count()) + 1;
    const started = h.track(spawn(bin('Veltrane'), [pageUrl('page.htm')], { env, stdio: ['ignore', 'pipe', 'pipe'] }));
    assert.equal(await new Promise((resolve) => started.on('exit', resolve)), 0);
    await page.waitForFunction((k) => document.querySelectorAll('.tab').length === k, n);
    await (await frameOf(n)).waitForSelector('#size');
    await page.locator('.tab').nth(0).click();
    await page.waitForSelector(`iframe.active[data-tab="${await page.locator('.tab').nth(0).getAttribute('data-tab')}"]`);
    // The same view in a frame of another origin out of sight, which the browser gives no frames.
    const src = new URL(await page.locator('#frames iframe').nth(n - 1).getAttribute('src'), address).href;
    const host = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<html><body><iframe id="hidden" allow="local-network-access; loopback-network" style="position:absolute;left:-5000px;width:600px;height:400px" src="${src}"></iframe></body></html>`);
    });
    await new Promise((resolve) => host.listen(0, '127.0.0.1', resolve));
    // The framed view reaches its server on this machine, as the view's own pages do.
    await context.grantPermissions(['local-network-access'], { origin: `http://localhost:${host.address().port}` });
    const other = await context.newPage();
    try {
      // Only this test's page may frame the view.
      await other.route((url) => url.href === src, async (route) => {
        const r = await route.fetch();
        const headers = { ...r.headers() };
        delete headers['x-frame-options'];
        headers['content-security-policy'] = headers['content-security-policy'].replace(/frame-ancestors [^;]*/, `frame-ancestors http://localhost:${host.address().port}`);
        await route.fulfill({ response: r, headers });
      });
      await other.goto(`http://localhost:${host.address().port}/`);
      const hidden = await (await other.$('#hidden')).contentFrame();
      await hidden.waitForSelector('#size', { state: 'attached' });
      await hidden.waitForFunction(() => window.__vltVersion !== undefined);
      const got = await hidden.evaluate(async () => {
        let frames = 0;
        const count = () => { ++frames; requestAnimationFrame(count); };
        requestAnimationFrame(count);
        const sent = [];
        const send = WebSocket.prototype.send;
        WebSocket.prototype.send = function (t) { sent.push(String(t)); return send.call(this, t); };
        const box = document.getElementById('box');
        try {
          const t0 = performance.now();
          document.getElementById('grow').click();
          // The change's report: a row of the box with its new offset width (row[4]).
          const end = Date.now() + 10000;
          const row = () => {
            for (const m of sent) {
              if (!m.startsWith('["b"')) continue;
              const r = JSON.parse(m)[4].find((x) => x[0] === box.__v);
              if (r && r[4] === 336) return r;
            }
            return null;
          };
          while (!row() && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 2));
          return { frames, row: row(), after: performance.now() - t0, shown: box.offsetWidth, sent };
        } finally {
          WebSocket.prototype.send = send;
        }
      });
      assert.ok(got.row, JSON.stringify(got.sent));
      assert.equal(got.shown, 336);
      assert.equal(got.frames, 0, 'the frame got animation frames');
    } finally {
      await other.close();
      host.close();
    }
  });
});
