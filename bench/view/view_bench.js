// The view's speed, end to end through a real main program and Debian's Chromium (headless):
//  - round trip: a click in the browser, its handler's DOM change in the engine, the change applied
//    in the browser (median of many; an engine change reaches the browser in at most this time);
//  - events per second from the browser into the engine (a burst of clicks, each run by the engine).
// The peer in the same run and browser: a bare WebSocket (a minimal server in this process that
// answers each message with one of a batch's size), the same round trip and the same burst.
// Run: node bench/view/view_bench.js <build dir>   (a Release build after scripts/run is best)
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
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vlt-bench-'));
const env = { ...process.env, VELTRANE_HOME: home };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;

// Answers every text message with a text of the size of the view's batch for the click.
const kReply = JSON.stringify({ op: 'batch', v: 12345, m: [['t', 123, '1234']] });
function startPeer() {
  const server = http.createServer((req, res) => { res.writeHead(404); res.end(); });
  server.on('upgrade', (req, socket) => {
    const accept = crypto.createHash('sha1')
      .update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.setNoDelay(true);
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    const body = Buffer.from(kReply);
    const frame = Buffer.concat([Buffer.from([0x81, body.length]), body]);
    let buf = Buffer.alloc(0);
    socket.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      for (;;) {
        if (buf.length < 2) return;
        let len = buf[1] & 0x7f, at = 2;
        if (len === 126) { if (buf.length < 4) return; len = buf.readUInt16BE(2); at = 4; }
        else if (len === 127) { if (buf.length < 10) return; len = Number(buf.readBigUInt64BE(2)); at = 10; }
        if (buf.length < at + 4 + len) return;
        const op = buf[0] & 0x0f;
        buf = buf.subarray(at + 4 + len);
        if (op === 8) { socket.end(); return; }
        if (op === 1) socket.write(frame);
      }
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The peer's round trips and burst, measured like the view's below.
async function measurePeer(context, port) {
  const page = await context.newPage();
  try {
    return await page.evaluate(async (port) => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
      await new Promise((resolve) => { ws.onopen = resolve; });
      let waiting = null, left = 0;
      ws.onmessage = () => { if (--left === 0) waiting(); };
      const click = JSON.stringify(['m', 'click', 123, 10, 10, 1, 0]);
      const times = [];
      for (let i = 0; i < 300; i++) {
        const t = performance.now();
        left = 1;
        await new Promise((resolve) => { waiting = resolve; ws.send(click); });
        times.push(performance.now() - t);
      }
      times.sort((a, b) => a - b);
      const burst = 2000, t0 = performance.now();
      left = burst;
      await new Promise((resolve) => { waiting = resolve; for (let i = 0; i < burst; i++) ws.send(click); });
      const perSecond = burst / ((performance.now() - t0) / 1000);
      ws.close();
      return { median: times[times.length >> 1], p90: times[Math.floor(times.length * 0.9)], perSecond };
    }, port);
  } finally {
    await page.close();
  }
}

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
    const result = await frame.evaluate(async () => {
      const go = document.getElementById('go'), n = document.getElementById('n');
      const changed = (want) => new Promise((resolve) => {
        const o = new MutationObserver(() => { if (n.textContent === want) { o.disconnect(); resolve(); } });
        o.observe(n, { childList: true, characterData: true, subtree: true });
      });
      const times = [];
      for (let i = 0; i < 300; i++) {
        const want = String(Number(n.textContent) + 1);
        const t = performance.now();
        const done = changed(want);
        go.click();
        await done;
        times.push(performance.now() - t);
      }
      times.sort((a, b) => a - b);
      const burst = 2000, start = Number(n.textContent);
      const t0 = performance.now();
      const done = changed(String(start + burst));
      for (let i = 0; i < burst; i++) go.click();
      await done;
      return { median: times[times.length >> 1], p90: times[Math.floor(times.length * 0.9)],
               perSecond: burst / ((performance.now() - t0) / 1000) };
    });
    const bare = await measurePeer(context, peer.address().port);
    const load = os.loadavg()[0].toFixed(1);
    console.log(`round trip click -> engine -> mirrored change: median ${result.median.toFixed(2)} ms, p90 ${result.p90.toFixed(2)} ms`);
    console.log(`  bare WebSocket round trip (peer): median ${bare.median.toFixed(2)} ms, p90 ${bare.p90.toFixed(2)} ms; ` +
      `ratio ${(result.median / bare.median).toFixed(2)}x (goal 1.5x)`);
    console.log(`events from the browser into the engine: ${Math.round(result.perSecond)} per second`);
    console.log(`  bare WebSocket messages answered (peer): ${Math.round(bare.perSecond)} per second; ` +
      `ratio ${(result.perSecond / bare.perSecond).toFixed(2)} of the peer (goal 0.5)`);
    console.log(`load average ${load} on ${os.cpus().length} cores`);
  } finally {
    peer.close();
    await context.close();
    main.kill('SIGTERM');
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(home, { recursive: true, force: true });
  }
})();
