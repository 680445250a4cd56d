// The organiser's start and a large catalog, end to end through the installed system and headless
// Chromium, median over runs:
//  - start: from "VeltraneStart /organize" (what scripts/run starts after installing) until the
//    start page shows its sidebar (the catalog tree) in the browser; the first run makes the data
//    file, the others open it (every process of the home ended between runs);
//  - list: a catalog of 10,000 items opened in the item list (the address handed to the running
//    main program as a link does) until its first page of rows is shown.
// Run: node bench/view/start_bench.js <build dir> [runs]   (a Release build after scripts/run is best)
'use strict';
const path = require('path');
const fs = require('fs');
const os = require('os');
const { spawn, execFileSync } = require('child_process');
const root = path.resolve(__dirname, '..', '..');
const { chromium } = require(path.join(root, 'node_modules', 'playwright-core'));

const build = path.resolve(process.argv[2] || path.join(root, 'build', 'release'));
const runs = Number(process.argv[3] || 7);
const kItems = 10000;
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vlt-bench-'));
const env = { ...process.env, VELTRANE_HOME: home, HOME: home, XDG_DATA_HOME: path.join(home, 'xdg-data'),
  XDG_CONFIG_HOME: path.join(home, 'xdg-config'), XDG_CACHE_HOME: path.join(home, 'xdg-cache'),
  XDG_DOCUMENTS_DIR: path.join(home, 'Documents'), DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home, 'no-bus')}` };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;
const bin = path.join(home, 'install', 'bin');
const catalog = '{BE0C0000-0000-4000-8000-000000000001}';
const listUrl = `vlt://{general}/itemlist.htm?catalogId=${encodeURIComponent(catalog)}&groupType=catalog`;

// The processes of this home (agent, main program, surrogates), this one excepted.
function ours() {
  const mark = Buffer.from(`VELTRANE_HOME=${home}\0`);
  const pids = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d) || Number(d) === process.pid) continue;
    try { if (fs.readFileSync(`/proc/${d}/environ`).includes(mark)) pids.push(Number(d)); } catch (_) { /* gone */ }
  }
  return pids;
}
async function endAll() {
  for (const sig of ['SIGTERM', 'SIGKILL']) {
    for (const pid of ours()) try { process.kill(pid, sig); } catch (_) { /* gone */ }
    const until = Date.now() + 5000;
    while (ours().length && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  }
}
function startOrganizer() {
  const p = spawn(path.join(bin, 'VeltraneStart'), ['/organize'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no window: ${out}`)), 60000);
    p.stdout.on('data', (d) => {
      out += d;
      const m = /main window is at (\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);  // a pending one would hold the run's end
        resolve(m[1]);
      }
    });
  });
}
async function frameWith(page, selector, ms = 60000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    for (const f of page.frames()) if (await f.$(selector).catch(() => null)) return f;
    await page.waitForTimeout(10);
  }
  throw new Error(`nothing shows ${selector}`);
}
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };

// The catalog and its items written into the data file (no password: plain SQLite) while nothing
// has it open, in one transaction, as the catalog service would store them.
function fill(file) {
  const py = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
root = '{00000000-0000-0000-0000-000000000000}'
cat = sys.argv[2]
n = int(sys.argv[3])
db.execute("insert into VLT_Catalog (CatalogId,PluginGuid,EntityIndex,CatalogName,CatalogIdParent,HasChildren,IsSystem,CatalogType,CatalogIcon) values (?,'{00000000-0000-0000-0001-000000000001}',-1,'Bench',?,0,0,0,'')", (cat, root))
db.execute("update VLT_Catalog set HasChildren=-1 where CatalogId=?", (root,))
db.executemany("insert into VLT_CatalogRef (CatalogId,CatalogIdParent,CatalogRefType) values (?,?,?)", [(cat, cat, 0), (cat, root, 1)])
items = [('{B0000000-0000-4000-8000-%012d}' % i, 'Item %06d' % ((i * 7919) % n)) for i in range(n)]
db.executemany("insert into VLT_Item (ItemId,PluginGuid,EntityIndex,ItemTitle,Flag,FlagDesp,Rating,IsHidden,Times,Owner,ItemIcon) values (?,'{00000000-0000-0000-0002-000000000004}',0,?,0,'',0,0,0,'','')", items)
db.executemany("insert into VLT_Catalog_Item (CatalogId,ItemId) values (?,?)", [(cat, i) for i, _ in items])
db.commit()
`;
  const r = require('child_process').spawnSync('python3', ['-c', py, file, catalog, String(kItems)], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`the catalog could not be written into ${file}: ${r.stderr}`);
}

(async () => {
  let context;
  try {
    execFileSync(path.join(build, 'bin', 'vltregister'), ['--install', build, home], { env, stdio: 'pipe' });
    execFileSync(path.join(bin, 'Veltrane'), ['/RegServer'], { env, stdio: 'pipe' });
    const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    context = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(home, 'chromium-')),
      { executablePath: process.env.VLT_CHROMIUM || '/usr/bin/chromium', headless: true, args, viewport: { width: 1100, height: 700 } });
    const starts = [];
    const lists = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      const address = await startOrganizer();
      const page = await context.newPage();
      await page.goto(address);
      // The sidebar's catalog tree shown.
      const frame = await frameWith(page, 'a[_type="text"]');
      await frame.waitForSelector('a[_type="text"]', { state: 'visible', timeout: 60000 });
      starts.push(performance.now() - t0);
      if (i > 0) {
        const t1 = performance.now();
        execFileSync(path.join(bin, 'Veltrane'), [listUrl], { env, stdio: 'ignore' });
        const list = await frameWith(page, '#items .listViewRow');
        // The catalog's own rows (their titles are "Item nnnnnn").
        await list.waitForFunction(() => [...document.querySelectorAll('#items .listViewRow')].some((r) => /Item \d{6}/.test(r.textContent)),
          null, { timeout: 60000 });
        lists.push(performance.now() - t1);
      }
      await page.close();
      await endAll();
      if (i === 0) fill(path.join(home, 'Documents', 'Veltrane', 'default.vlt'));
    }
    const ms = (v) => `${v.toFixed(0)} ms`;
    console.log(`start to the start page shown: first start (data file made) ${ms(starts[0])}; ` +
      `median of ${starts.length - 1} later starts ${ms(median(starts.slice(1)))} (${starts.slice(1).map(ms).join(', ')})`);
    console.log(`a catalog of ${kItems} items opened in the item list, first page shown: median ${ms(median(lists))} (${lists.map(ms).join(', ')})`);
    console.log(`load average: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
  } catch (e) {
    console.error(e);
    process.exitCode = 1;
  } finally {
    if (context) await context.close().catch(() => {});
    await endAll();
    fs.rmSync(home, { recursive: true, force: true });
  }
})();
