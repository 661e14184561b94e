// A private Xorg server on the dummy video driver with two monitors side by
// side (xrandr), and openbox as its window manager, so that a window can
// really be made full screen on a chosen monitor. Xvfb cannot do this: GTK 3
// ignores its --setmonitor monitors.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { waitFor } from '../e2e/harness.mjs';

const DRIVER_DIRS = ['/usr/lib/xorg/modules/drivers', '/usr/lib/x86_64-linux-gnu/xorg/modules/drivers'];

function onPath(program) {
  return (process.env.PATH || '').split(':').some((dir) => dir && fs.existsSync(path.join(dir, program)));
}

// Why two monitors cannot be had here, or null when they can.
export function dummyUnavailable() {
  if (!DRIVER_DIRS.some((d) => fs.existsSync(path.join(d, 'dummy_drv.so'))))
    return 'the Xorg dummy video driver (xserver-xorg-video-dummy) is not installed';
  for (const program of ['Xorg', 'xrandr', 'openbox', 'xprop'])
    if (!onPath(program)) return `${program} is not installed`;
  if (process.getuid && process.getuid() !== 0 && !fs.existsSync('/etc/X11/Xwrapper.config'))
    return 'Xorg needs root or an Xwrapper.config that allows this user';
  return null;
}

const CONFIG = `
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "m0"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "s0"
  Device "dummy"
  Monitor "m0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 1440
  EndSubSection
EndSection
`;

// Starts the server with `first` and `second` ("WxH", modes the dummy
// driver lists) side by side, then openbox. Resolves with
// { display, stop() }.
export async function startDummyX({ first = '1920x1080', second = '1280x720' } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumarion-xorg-'));
  fs.writeFileSync(path.join(dir, 'xorg.conf'), CONFIG);
  const xorg = spawn('Xorg', ['-displayfd', '3', '-noreset', '-nolisten', 'tcp', '-novtswitch', '-keeptty',
                              '-config', path.join(dir, 'xorg.conf'), '-logfile', path.join(dir, 'xorg.log')], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let wm = null;
  const stop = () => {
    if (wm && wm.exitCode === null) wm.kill('SIGTERM');
    if (xorg.exitCode === null) xorg.kill('SIGTERM');
    if (!process.env.LUMARION_E2E_KEEP) fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  };
  try {
    const display = await new Promise((resolve, reject) => {
      let text = '';
      let errText = '';
      const timer = setTimeout(() => reject(new Error('Xorg did not start')), 20000);
      xorg.stdio[2].on('data', (d) => { errText += d.toString(); });
      xorg.stdio[3].on('data', (d) => {
        text += d.toString();
        if (text.includes('\n')) {
          clearTimeout(timer);
          resolve(':' + text.trim());
        }
      });
      xorg.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`Xorg exited with ${code}: ${errText.split('\n').filter((l) => l.includes('(EE)')).join(' ')}`));
      });
    });
    const env = { ...process.env, DISPLAY: display };
    const xrandr = (...args) => execFileSync('xrandr', args, { env, stdio: ['ignore', 'pipe', 'pipe'] }).toString();
    xrandr('--output', 'DUMMY0', '--mode', first, '--pos', '0x0', '--primary');
    xrandr('--addmode', 'DUMMY1', second);
    xrandr('--output', 'DUMMY1', '--mode', second, '--right-of', 'DUMMY0');
    const monitors = xrandr('--listmonitors');
    if (!/DUMMY1/.test(monitors)) throw new Error(`second monitor missing: ${monitors}`);

    wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
    await waitFor('openbox', () => {
      const out = execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env }).toString();
      return /window id/.test(out);
    }, 15000, 100);
    return { display, dir, stop };
  } catch (e) {
    stop();
    throw e;
  }
}

// The frame-less geometry of the top-level window titled `title`, as X
// reports it: { x, y, width, height, mapped }.
export function windowGeometry(display, title) {
  const out = execFileSync('xwininfo', ['-name', title], { env: { ...process.env, DISPLAY: display } }).toString();
  const num = (re) => Number((out.match(re) || [])[1]);
  return {
    x: num(/Absolute upper-left X:\s+(-?\d+)/),
    y: num(/Absolute upper-left Y:\s+(-?\d+)/),
    width: num(/Width:\s+(\d+)/),
    height: num(/Height:\s+(\d+)/),
    mapped: /Map State:\s+IsViewable/.test(out),
  };
}

// Whether the window manager holds the window titled `title` full screen.
export function isFullscreen(display, title) {
  const out = execFileSync('xprop', ['-name', title, '_NET_WM_STATE'], { env: { ...process.env, DISPLAY: display } }).toString();
  return /_NET_WM_STATE_FULLSCREEN/.test(out);
}
