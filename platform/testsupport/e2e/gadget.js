// A desktop gadget as a person opens one: VeltraneGadget showing the installed gadget of that folder
// name, its windows listed in `windows` as it prints them ({ address, rect }, told by
// emit('window')), its error output in `err`, and `ended` resolving with how it ended.
'use strict';
const path = require('path');
const { spawn } = require('child_process');
const h = require('harness.js');

function openGadget(name, more = {}) {
  const p = h.track(spawn(path.join(h.home, 'install', 'bin', 'VeltraneGadget'), [name],
    { env: { ...h.env, VELTRANE_WINDOWS: 'print', ...more }, stdio: ['ignore', 'pipe', 'pipe'] }));
  p.windows = [];
  let out = '';
  p.stdout.on('data', (d) => {
    out += d;
    for (const m of out.matchAll(/a window is at (\S+) at (-?\d+),(-?\d+),(-?\d+),(-?\d+)\n/g)) {
      if (p.windows.some((w) => w.address === m[1])) continue;
      p.windows.push({ address: m[1], rect: m.slice(2).map(Number) });
      p.emit('window');
    }
  });
  p.err = '';
  p.stderr.on('data', (d) => { p.err += d; });
  p.ended = new Promise((resolve) => p.on('exit', (code, signal) => resolve({ code, signal })));
  return p;
}

module.exports = { openGadget };
