// The remembered password at a restart, as a person meets it: a session bus and a keyring of the
// test's own (gnome-keyring's secret service, unlocked for the test), the whole system installed
// into a fresh home, Debian's Chromium driven with the keyboard. A data file made at the login page
// with "Remember the password" ticked opens again without its password once the main program and
// the agent ended and the organiser was started anew: the password came from the keyring.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { spawn, spawnSync } = require('child_process');
const h = require('harness.js');

const login = 'vlt://{system}/login.htm';
const start = 'vlt://{general}/start.htm';

// The session's bus and keyring: both run with the test's home in their environment, so that the
// harness ends them with the rest.
function startKeyring() {
  h.env.XDG_RUNTIME_DIR = path.join(h.home, 'run');
  fs.mkdirSync(h.env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const bus = spawnSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--nopidfile'], { env: h.env, encoding: 'utf8' });
  assert.equal(bus.status, 0, `the session bus: ${bus.stderr}`);
  h.env.DBUS_SESSION_BUS_ADDRESS = bus.stdout.trim();
  const ring = spawnSync('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--daemonize'],
    { env: h.env, input: 'keyring password', encoding: 'utf8' });
  assert.equal(ring.status, 0, `the keyring: ${ring.stderr}`);
}

const { tabs, waitForActive, run, handOver, frameWith, activeFrame, says, focused, tabTo, programs, startOrganizer, restart } = require('organizer.js');

const made = path.join(h.home, 'Documents', 'Veltrane', 'Kept.vlt');
h.run({ setUp: startKeyring, show: login, viewport: { width: 1100, height: 700 } }, async (t) => {
  let { context, page } = t;

  await h.step('a data file made with its password remembered, with the keyboard', async () => {
    const frame = await frameWith(page, '#createForm');
    await frame.waitForFunction(() => document.getElementById('newFolder').value !== '', null, { timeout: 20000 });
    await tabTo(page, frame, 'newName');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Kept');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.type('pw');
    await page.keyboard.press('Tab');
    await page.keyboard.type('pw');
    await page.keyboard.press('Tab');
    assert.equal(await focused(frame), 'newRemember');
    await page.keyboard.press('Space');
    await frame.waitForFunction(() => document.getElementById('newRemember').checked, null, { timeout: 10000 });
    await page.keyboard.press('Tab');
    assert.equal(await focused(frame), 'create');
    await page.keyboard.press('Enter');
    // Remembered: the start page comes at once, with no word that it could not be.
    await waitForActive(page, start, undefined, 30000).catch(async (e) => {
      throw new Error(`${e.message}: the page says "${await frame.textContent('#message').catch(() => '?')}"`);
    });
    assert.ok(fs.statSync(made).size > 0, 'the data file exists');
  });

  await h.step('restart: after the main program and the agent ended, the file opens with the password from the keyring', async () => {
    ({ page } = Object.assign(t, await restart(context, page, ['/VeltraneAgent'])));
    await waitForActive(page, start, undefined, 30000);
    await activeFrame(page, '.frameSplitterV');
    await handOver(login);
    await says(await activeFrame(page, '#current'), 'current', `Open now: ${made}`);
  });
});
