// The tray as a person uses it in a browser test: a session bus and a tray host of the test's own
// (vlt_tray_host), the tray icon turned on in the test's home, so that the agent's icon registers
// there and its menu is clicked as the host's menu would be.
'use strict';
const assert = require('assert/strict');
const { spawn, spawnSync } = require('child_process');
const path = require('path');
const h = require('harness.js');

// The menu's command ids (the tray's own).
const commands = { startPage: 32768, organize: 32769, recent: 32770, flagged: 32771, search: 32772, quit: 32776 };

// Starts the bus (its address goes into h.env for every process started later) and the host; resolves
// once the host watches. `click(id)` clicks the entry of the registered icon's menu.
async function trayHost() {
  const bus = spawnSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--nopidfile'], { env: h.env, encoding: 'utf8' });
  assert.equal(bus.status, 0, `the session bus: ${bus.stderr}`);
  h.env.DBUS_SESSION_BUS_ADDRESS = bus.stdout.trim();
  const host = h.track(spawn(path.join(h.build, 'bin', 'vlt_tray_host'), ['--show-icon'], { env: h.env, stdio: ['pipe', 'pipe', 'pipe'] }));
  let out = '';
  await new Promise((resolve, reject) => {
    host.stdout.on('data', (d) => { out += d; if (out.includes('watching\n')) resolve(); });
    host.on('exit', (code) => reject(new Error(`the tray host ended (${code})`)));
  });
  const item = async (ms = 30000) => {
    for (const until = Date.now() + ms; ;) {
      const m = /registered (\S+)/.exec(out);
      if (m) return m[1];
      if (Date.now() > until) throw new Error('no tray icon registered with the tray host');
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const click = async (id, ms = 20000) => {
    await item();
    const from = out.length;
    host.stdin.write(`click ${id}\n`);
    const answer = new RegExp(`(clicked|failed) ${id}\n`);
    for (const until = Date.now() + ms; !answer.test(out.slice(from));) {
      if (Date.now() > until) throw new Error(`the tray host did not click ${id}`);
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.match(out.slice(from), new RegExp(`clicked ${id}\n`), 'the tray menu took the click');
  };
  return { item, click };
}

module.exports = { commands, trayHost };
