// The view's speed, end to end through a real main program and Debian's Chromium (headless):
//  - round trip: a click in the browser, its handler's DOM change in the engine, the change applied
//    in the browser (median of many; an engine change reaches the browser in at most this time);
//  - events per second from the browser into the engine (a burst of clicks, each run by the engine).
// Run: node bench/view/view_bench.js <build dir>   (a Release build after scripts/run is best)
'use strict';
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

(async () => {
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
    console.log(`round trip click -> engine -> mirrored change: median ${result.median.toFixed(2)} ms, p90 ${result.p90.toFixed(2)} ms`);
    console.log(`events from the browser into the engine: ${Math.round(result.perSecond)} per second`);
  } finally {
    await context.close();
    main.kill('SIGTERM');
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(home, { recursive: true, force: true });
  }
})();
