// The view's speed, end to end through a real main program and Debian's Chromium (headless):
//  - round trip: a click in the browser, its handler's DOM change in the engine, the change applied
//    in the browser (an engine change reaches the browser in at most this time), back to back (the
//    next click at once) and at a person's pace (the browser's pending tasks run in between);
//  - events per second from the browser into the engine (a burst of clicks, each run by the engine).
// The peer in the same run and browser: a bare WebSocket server in this process that answers each
// message with a batch of the view's shape, to a page of the same shape (a button and a count in
// a frame), whose click listener sends the click and whose message handler parses the batch and
// sets the count's text: the same DOM change, observed the same way (for the burst too: the input
// of one browser task goes as one message, a long task's in full parts, and each message is answered,
// as the view batches). The plain echo of earlier runs (no page, no DOM change) is shown beside it. View and peer are measured in
// alternating rounds. The browser's clock counts in 0.1 ms, so round trips are timed in runs of
// ten: the figures are per round trip, from those runs.
// Run: node bench/view/view_bench.js <build dir> [rounds]   (a Release build is best)
'use strict';
const crypto = require('crypto');
const http = require('http');
const path = require('path');
const fs = require('fs');
const os = require('os');
const { spawn, execFileSync } = require('child_process');
const root = path.resolve(__dirname, '..', '..');
const { chromium } = require(path.join(root, 'node_modules', 'playwright-core'));

const build = path.resolve(process.argv[2] || path.join(root, 'build', 'release'));
const rounds = Number(process.argv[3] || 4);
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vlt-bench-'));
const env = { ...process.env, VELTRANE_HOME: home };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;

// The peer's page: the bench page's button and count in a frame, a client of the view's kind.
const kPeerTop = '<!DOCTYPE html><html><body style="margin:0"><iframe src="/frame" style="border:0;width:100%;height:400px"></iframe></body></html>';
const kPeerFrame = `<html><head><title>View bench</title></head><body>
<button id="go">go</button><span id="n">0</span>
<script>
const ws = new WebSocket('ws://' + location.host + '/ws');
const nodes = new Map([[2, document.getElementById('go')], [3, document.getElementById('n').firstChild]]);
let outbox = [], due = false;
const flush = () => { due = false; const m = outbox; outbox = []; if (m.length) ws.send(JSON.stringify(m.length === 1 ? m[0] : ['B', m])); };
// The input of one browser task goes as one message, a long task's in full parts of 256 at once,
// as the view's client sends it.
document.addEventListener('click', (e) => {
  e.preventDefault();
  outbox.push(['m', 'click', 2, e.clientX | 0, e.clientY | 0, 1, 0]);
  if (outbox.length >= 256) flush();
  else if (!due) { due = true; queueMicrotask(flush); }
}, true);
ws.onmessage = (e) => {
  const m = JSON.parse(e.data);
  for (const o of m.m) if (o[0] === 't') { const n = nodes.get(o[1]); if (n) n.data = o[2]; }
};
ws.onopen = () => { window.__open = true; };
</script></body></html>`;

function startPeer() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(req.url === '/frame' ? kPeerFrame : kPeerTop);
  });
  server.on('upgrade', (req, socket) => {
    const accept = crypto.createHash('sha1')
      .update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.setNoDelay(true);
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    let buf = Buffer.alloc(0), count = 0, version = 1000;
    socket.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      for (;;) {
        if (buf.length < 2) return;
        let len = buf[1] & 0x7f, at = 2;
        if (len === 126) { if (buf.length < 4) return; len = buf.readUInt16BE(2); at = 4; }
        else if (len === 127) { if (buf.length < 10) return; len = Number(buf.readBigUInt64BE(2)); at = 10; }
        if (buf.length < at + 4 + len) return;
        const op = buf[0] & 0x0f;
        const mask = buf.subarray(at, at + 4), body = Buffer.from(buf.subarray(at + 4, at + 4 + len));
        for (let i = 0; i < body.length; i++) body[i] ^= mask[i & 3];
        buf = buf.subarray(at + 4 + len);
        if (op === 8) { socket.end(); return; }
        if (op !== 1) continue;
        const m = JSON.parse(body.toString());
        count += m[0] === 'B' ? m[1].length : 1;
        const reply = Buffer.from(JSON.stringify({ op: 'batch', v: ++version, m: [['t', 3, String(count)]] }));
        socket.write(Buffer.concat([Buffer.from([0x81, reply.length]), reply]));
      }
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Run in the measured frame (the view's or the peer's): round trips timed in runs of ten, then a
// burst. Each round trip clicks the button and waits until the count shows the click.
async function measure(frame, trips) {
  return frame.evaluate(async (trips) => {
    const go = document.getElementById('go'), n = document.getElementById('n');
    const changed = (want) => new Promise((resolve) => {
      const o = new MutationObserver(() => { if (n.textContent === want) { o.disconnect(); resolve(); } });
      o.observe(n, { childList: true, characterData: true, subtree: true });
    });
    const trip = async () => {
      const done = changed(String(Number(n.textContent) + 1));
      go.click();
      await done;
    };
    for (let i = 0; i < 20; i++) await trip();  // warm
    const runs = [];
    for (let r = 0; r < trips / 10; r++) {
      const t = performance.now();
      for (let i = 0; i < 10; i++) await trip();
      runs.push((performance.now() - t) / 10);
    }
    // At a person's pace: each click after the browser's pending tasks ran (what it does after a
    // change, such as the view's box report, then lies outside the next round trip). The clock's
    // coarsening is unbiased on average, so the sum of ten round trips is timed here.
    const settled = [];
    for (let r = 0; r < trips / 10; r++) {
      let sum = 0;
      for (let i = 0; i < 10; i++) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        const t = performance.now();
        await trip();
        sum += performance.now() - t;
      }
      settled.push(sum / 10);
    }
    const burst = 2000, start = Number(n.textContent);
    const t0 = performance.now();
    const done = changed(String(start + burst));
    for (let i = 0; i < burst; i++) go.click();
    await done;
    const perSecond = burst / ((performance.now() - t0) / 1000);
    return { runs, settled, perSecond };
  }, trips);
}

// The plain echo of earlier runs, for reference: a message and its answer, no DOM change.
async function measureEcho(context, port, trips) {
  const page = await context.newPage();
  try {
    return await page.evaluate(async ({ port, trips }) => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
      await new Promise((resolve) => { ws.onopen = resolve; });
      let waiting = null;
      ws.onmessage = () => waiting();
      const click = JSON.stringify(['m', 'click', 2, 10, 10, 1, 0]);
      const once = () => new Promise((resolve) => { waiting = resolve; ws.send(click); });
      for (let i = 0; i < 20; i++) await once();
      const runs = [];
      for (let r = 0; r < trips / 10; r++) {
        const t = performance.now();
        for (let i = 0; i < 10; i++) await once();
        runs.push((performance.now() - t) / 10);
      }
      ws.close();
      return runs;
    }, { port, trips });
  } finally {
    await page.close();
  }
}

const quantile = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * q))]; };
const median = (xs) => quantile(xs, 0.5);
const ms = (x) => `${x.toFixed(3)} ms`;

(async () => {
  const peer = await startPeer();
  execFileSync(path.join(build, 'bin', 'Veltrane'), ['/RegServer'], { env, stdio: 'pipe' });
  const main = spawn(path.join(build, 'bin', 'Veltrane'), ['file://' + path.join(__dirname, 'bench.htm')],
    { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((resolve) => {
    let out = '';
    main.stdout.on('data', (d) => { out += d; const m = /main window is at (\S+)/.exec(out); if (m) resolve(m[1]); });
  });
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid() === 0) args.push('--no-sandbox');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vlt-bench-chromium-'));
  const context = await chromium.launchPersistentContext(profile, { executablePath: process.env.VLT_CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).toString().trim(), headless: true, args });
  try {
    const page = await context.newPage();
    await page.goto(address);
    await page.waitForSelector('iframe');
    const frame = await (await page.$('iframe')).contentFrame();
    await frame.waitForSelector('#go');
    const peerPage = await context.newPage();
    await peerPage.goto(`http://127.0.0.1:${peer.address().port}/`);
    const peerFrame = await (await peerPage.waitForSelector('iframe')).contentFrame();
    await peerFrame.waitForSelector('#go');
    await peerFrame.waitForFunction(() => window.__open);
    const view = { runs: [], settled: [], perSecond: [] }, bare = { runs: [], settled: [], perSecond: [] }, echo = [];
    const loads = [];
    for (let r = 0; r < rounds; r++) {
      for (const [f, into] of r % 2 ? [[peerFrame, bare], [frame, view]] : [[frame, view], [peerFrame, bare]]) {
        await (f === frame ? page : peerPage).bringToFront();
        const got = await measure(f, 200);
        into.runs.push(...got.runs);
        into.settled.push(...got.settled);
        into.perSecond.push(got.perSecond);
      }
      echo.push(...await measureEcho(context, peer.address().port, 200));
      loads.push(os.loadavg()[0]);
    }
    const mv = median(view.runs), mb = median(bare.runs);
    console.log(`round trip click -> engine -> mirrored change: median ${ms(mv)}, p10 ${ms(quantile(view.runs, 0.1))}, p90 ${ms(quantile(view.runs, 0.9))} (per round trip, in runs of ten)`);
    console.log(`  bare WebSocket, same page and DOM change (peer): median ${ms(mb)}, p10 ${ms(quantile(bare.runs, 0.1))}, p90 ${ms(quantile(bare.runs, 0.9))}; ratio ${(mv / mb).toFixed(2)}x (goal 1.5x)`);
    console.log(`  the plain echo (a message answered, no DOM change): median ${ms(median(echo))}; ratio ${(mv / median(echo)).toFixed(2)}x`);
    const sv = median(view.settled), sb = median(bare.settled);
    console.log(`at a person's pace (the browser's pending tasks run between clicks): median ${ms(sv)}, p90 ${ms(quantile(view.settled, 0.9))}; ` +
      `peer ${ms(sb)}, p90 ${ms(quantile(bare.settled, 0.9))}; ratio ${(sv / sb).toFixed(2)}x (goal 1.5x)`);
    const ev = median(view.perSecond), eb = median(bare.perSecond);
    console.log(`events from the browser into the engine: median ${Math.round(ev)} per second (${view.perSecond.map(Math.round).join(', ')})`);
    console.log(`  bare WebSocket messages answered (peer): median ${Math.round(eb)} per second (${bare.perSecond.map(Math.round).join(', ')}); ratio ${(ev / eb).toFixed(2)} of the peer (goal 0.5)`);
    console.log(`${rounds} rounds; load average ${loads.map((l) => l.toFixed(1)).join(', ')} on ${os.cpus().length} cores`);
  } finally {
    peer.close();
    await context.close();
    main.kill('SIGTERM');
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(home, { recursive: true, force: true });
  }
})();
