// The one harness of the browser tests: a fresh VELTRANE_HOME, the built system installed into it,
// the main program as a real process, Debian's Chromium through playwright-core, named steps that
// report as "N passed, N failed", and a clean end (every process started here is ended).
'use strict';
const { chromium } = require('playwright-core');
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const build = process.env.VLT_BUILD_DIR;
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vlt-e2e-'));
// The test's own HOME and XDG folders: nothing is written into the real home.
const env = { ...process.env, VELTRANE_HOME: home, HOME: home, XDG_DATA_HOME: path.join(home, 'xdg-data'),
  XDG_CONFIG_HOME: path.join(home, 'xdg-config'), XDG_CACHE_HOME: path.join(home, 'xdg-cache'),
  XDG_DOCUMENTS_DIR: path.join(home, 'Documents') };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;
const bin = (n) => path.join(build, 'bin', n);
const children = [];
const results = [];
let passed = 0;
let failed = 0;

// One named step; a failure is reported and counted, and the run goes on.
async function step(name, f) {
  const t = Date.now();
  try {
    await f();
    passed++;
    results.push(`ok   ${name} (${Date.now() - t} ms)`);
  } catch (e) {
    failed++;
    results.push(`FAIL ${name}: ${e.stack || e}`);
    process.exitCode = 1;
  }
}

// Registers the given libraries (paths or names under <build>/lib) into the test's home.
function register(libs) {
  const paths = libs.map((l) => (l.includes('/') ? l : path.join(build, 'lib', l)));
  execFileSync(bin('vltregister'), ['--register', ...paths], { env, stdio: 'pipe' });
}

// The whole built system installed into the test's home, as scripts/run does.
function installAll() {
  execFileSync(bin('vltregister'), ['--install', build, home], { env, stdio: 'pipe' });
  execFileSync(path.join(home, 'install', 'bin', 'Veltrane'), ['/RegServer'], { env, stdio: 'pipe' });
}

function track(p) {
  children.push(p);
  return p;
}

// The main program showing `args` (a URL or a file); resolves `address` once its window is served.
function startMain(args, programDir = path.join(build, 'bin')) {
  const p = track(spawn(path.join(programDir, 'Veltrane'), [].concat(args), { env, stdio: ['ignore', 'pipe', 'pipe'] }));
  let err = '';
  p.stderr.on('data', (d) => { err += d; });
  p.errText = () => err;
  p.address = new Promise((resolve, reject) => {
    let out = '';
    p.stdout.on('data', (d) => {
      out += d;
      const m = /main window is at (\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
    p.on('exit', (code) => reject(new Error(`Veltrane ended (${code}) before it showed: ${out}${err}`)));
  });
  return p;
}

// A headless Chromium with a profile of its own under the test's home.
async function launchBrowser(viewport = { width: 1200, height: 800 }) {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');  // CI runs as root
  const profile = fs.mkdtempSync(path.join(home, 'chromium-'));
  return chromium.launchPersistentContext(profile, { executablePath: process.env.VLT_CHROMIUM, headless: true, args, viewport });
}

// The n-th (1-based) tab frame of the main window's page.
async function frameOf(page, n) {
  await page.waitForFunction((k) => document.querySelectorAll('iframe').length >= k, n);
  const handle = await page.locator('iframe').nth(n - 1).elementHandle();
  return handle.contentFrame();
}

// The processes of this user whose environment names the test's home (agents and surrogates that
// activation started), this one excepted.
function leftOver() {
  const mark = Buffer.from(`VELTRANE_HOME=${home}\0`);
  const pids = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d) || Number(d) === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${d}/environ`).includes(mark)) pids.push(Number(d));
    } catch (_) { /* ended, or not ours */ }
  }
  return pids;
}

// Kills what this run started, and every process still running from the test's home (agents and
// surrogates started by activation), then prints the steps and the closing count.
async function finish(context) {
  if (context) await context.close().catch(() => {});
  for (const p of children) if (p.exitCode === null) p.kill('SIGTERM');
  for (const pid of leftOver()) try { process.kill(pid, 'SIGKILL'); } catch (_) { /* gone */ }
  for (const r of results) console.log(r);
  console.log(`${passed} passed, ${failed} failed`);
  if (!process.env.VLT_KEEP_HOME) fs.rmSync(home, { recursive: true, force: true });
}

module.exports = { build, home, env, bin, step, register, installAll, startMain, launchBrowser, frameOf, finish, track, leftOver };
