// A second X display with two monitors side by side, for tests of what depends on the monitor
// (where a window shows, what a screen capture holds). Xvfb has one monitor only; Xorg with the
// dummy video driver (fixtures/monitors/xorg.conf) has sixteen outputs that xrandr can turn on.
// It starts as root, as tests run here and in CI. The D-Bus session of scripts/with-desktop.sh
// stays as it is.
import { spawn, execFile } from 'node:child_process';
import { after, before } from 'node:test';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { repoRoot } from './paths.mjs';
import { waitFor } from './wait.mjs';

const run = promisify(execFile);
const fixtures = join(repoRoot, 'tests', 'e2e', 'fixtures', 'monitors');
// Debian's interpreter carries python3-xlib; one earlier in PATH (pyenv, venv) may not.
const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

/** Where startTwoMonitorDisplay() puts the monitors: DUMMY0 (primary) left, DUMMY1 right of it. */
export const TWO_MONITORS = [
  { output: 'DUMMY0', x: 0, y: 0, width: 1920, height: 1080 },
  { output: 'DUMMY1', x: 1920, y: 0, width: 1920, height: 1080 },
];
// 1920x1080 at 60 Hz with CVT timings (what `cvt 1920 1080 60` prints).
const MODE = ['1920x1080_60.00', '173.00', '1920', '2048', '2248', '2576', '1080', '1083', '1088', '1120', '-hsync', '+vsync'];

// Servers and window managers still running; killed if the test process ends without stop().
// (If the process is killed outright, scripts/with-desktop.sh stops them: they carry its marker.)
const running = new Set();
process.on('exit', () => {
  for (const { child, dir } of running) {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch { /* already gone */ }
    if (dir) rmSync(dir, { recursive: true, force: true });
  }
});

function track(child, dir) {
  const entry = { child, dir };
  running.add(entry);
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
    child.once('error', (error) => resolve({ code: null, signal: null, error }));
  });
  exited.then(() => running.delete(entry));
  return exited;
}

async function stopChild(child, exited) {
  if (child.pid && child.exitCode === null && child.signalCode === null) {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch { /* already gone */ }
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
  }
}

async function tool(display, cmd, args) {
  try {
    return (await run(cmd, args, { env: { ...process.env, DISPLAY: display }, timeout: 15000 })).stdout;
  } catch (err) {
    throw new Error(`${cmd} ${args.join(' ')} on ${display}: ${(err.stderr || '').trim() || err.message}`);
  }
}

/** The active monitors of `display` as xrandr lists them, in its order: [{output, x, y, width, height}]. */
export async function listMonitors(display) {
  const out = await tool(display, 'xrandr', ['--listmonitors']);
  // " 1: +DUMMY1 1920/508x1080/286+1920+0  DUMMY1"
  return [...out.matchAll(/^\s*\d+: [+*]*(\S+) (\d+)\/\d+x(\d+)\/\d+\+(-?\d+)\+(-?\d+)/gm)].map((m) => ({
    output: m[1], x: Number(m[4]), y: Number(m[5]), width: Number(m[2]), height: Number(m[3]),
  }));
}

/**
 * Holds the start lock of scripts/with-desktop.sh until release() is called: an X server that
 * probes for a free display number replaces the socket of a number it then finds taken, so two
 * starting at once can leave one unreachable.
 */
async function takeStartLock() {
  const lock = join(process.env.TMPDIR || tmpdir(), 'with-desktop.lock');
  const holder = spawn('flock', ['-w', '120', lock, 'sh', '-c', 'echo locked; exec cat >/dev/null'],
    { stdio: ['pipe', 'pipe', 'ignore'] });
  const locked = await new Promise((resolve) => {
    createInterface({ input: holder.stdout }).once('line', () => resolve(true));
    holder.once('exit', () => resolve(false));
    holder.once('error', () => resolve(false));
  });
  if (!locked) process.stderr.write('monitors: starting without the start lock\n');
  return { release: () => holder.stdin.end() };
}

function logTail(file, lines = 40) {
  try {
    return readFileSync(file, 'utf8').trim().split('\n').slice(-lines).join('\n');
  } catch {
    return '(no log)';
  }
}

/** One try at an Xorg server on a free display; resolves to {display, child, exited} or throws. */
async function startXorg(dir) {
  const log = join(dir, 'xorg.log');
  rmSync(log, { force: true });
  // -displayfd: the server takes a free display number and writes it to fd 3 once it takes
  // clients. -sharevts: it stays on the current virtual terminal rather than switching to a new
  // one, which would pause any other server on this machine that uses one.
  const child = spawn('Xorg', ['-displayfd', '3', '-config', join(fixtures, 'xorg.conf'), '-logfile', log,
    '-noreset', '-nolisten', 'tcp', '-sharevts', '-novtswitch'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'], detached: true });
  const exited = track(child, dir);
  const failed = (why) => new Error(`Xorg ${why}; last lines of its log:\n${logTail(log)}`);
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(failed('did not name a display within 15 s')), 15000);
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (/^\d+\n/.test(text)) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    exited.then(({ code, signal, error }) => {
      clearTimeout(timer);
      reject(error
        ? new Error(`Xorg could not start (apt-get install xserver-xorg-core xserver-xorg-video-dummy): ${error.message}`)
        : failed(`ended (${code ?? signal})`));
    });
  }).catch(async (err) => {
    await stopChild(child, exited);
    throw err;
  });
  const display = `:${number}`;
  // Another server that shuts down just as this one starts may remove the socket of its number.
  try {
    await waitFor(() => tool(display, 'xprop', ['-root']).then(() => true), { timeout: 10000, what: `display ${display} reachable` });
  } catch (err) {
    await stopChild(child, exited);
    throw err;
  }
  return { display, child, exited };
}

/** Turns on DUMMY0 and DUMMY1 at 1920x1080, side by side, the left one primary. */
async function arrangeMonitors(display) {
  await tool(display, 'xrandr', ['--newmode', ...MODE]);
  for (const { output } of TWO_MONITORS) await tool(display, 'xrandr', ['--addmode', output, MODE[0]]);
  const args = TWO_MONITORS.flatMap((m, i) => ['--output', m.output, '--mode', MODE[0], '--pos', `${m.x}x${m.y}`,
    ...(i === 0 ? ['--primary'] : [])]);
  await tool(display, 'xrandr', args);
  const monitors = await listMonitors(display);
  const want = JSON.stringify(TWO_MONITORS);
  if (JSON.stringify(monitors) !== want) {
    throw new Error(`xrandr --listmonitors on ${display} shows ${JSON.stringify(monitors)}, not ${want}`);
  }
}

/**
 * Starts Xorg with two 1920x1080 monitors side by side (see TWO_MONITORS) and openbox on it, and
 * waits until the window manager runs. Resolves to { display: ':N', monitors: [{x, y, width,
 * height}, ...] (left first), stop() }; stop() ends openbox and Xorg and removes the temporary
 * files. Pass `display` as DISPLAY to the programs that should run there.
 */
export async function startTwoMonitorDisplay() {
  const dir = mkdtempSync(join(tmpdir(), 'ambrisa-monitors-'));
  let server;
  let lastError;
  const lock = await takeStartLock();
  try {
    for (let attempt = 1; attempt <= 3 && !server; attempt += 1) {
      try {
        server = await startXorg(dir);
      } catch (err) {
        lastError = err;
      }
    }
  } finally {
    lock.release();
  }
  if (!server) {
    rmSync(dir, { recursive: true, force: true });
    throw new Error(`no two-monitor display after 3 attempts: ${lastError.message}`);
  }

  const { display } = server;
  let wm = null;
  const stop = async () => {
    if (wm) await stopChild(wm.child, wm.exited);
    await stopChild(server.child, server.exited);
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    await arrangeMonitors(display);
    const child = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore', detached: true });
    wm = { child, exited: track(child) };
    await waitFor(async () => {
      if (child.exitCode !== null) throw new Error(`openbox ended with ${child.exitCode}`);
      return /window id/.test(await tool(display, 'xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']));
    }, { what: `openbox on ${display}` });
  } catch (err) {
    await stop();
    throw err;
  }
  return { display, monitors: TWO_MONITORS.map(({ x, y, width, height }) => ({ x, y, width, height })), stop };
}

// What paintKnownPixels() paints on each monitor, relative to its top left corner: a background
// of its own and blocks of colours found nowhere else. Some blocks touch the edge between the
// two monitors or the edge of the screen, where a capture cut one pixel off shows.
const KNOWN_PIXELS = [
  {
    background: [40, 40, 40],
    blocks: [
      { rect: { x: 100, y: 100, width: 300, height: 200 }, rgb: [255, 0, 0] },
      { rect: { x: 810, y: 440, width: 300, height: 200 }, rgb: [0, 255, 0] },
      { rect: { x: 1720, y: 880, width: 200, height: 200 }, rgb: [0, 0, 255] },
    ],
  },
  {
    background: [200, 200, 200],
    blocks: [
      { rect: { x: 0, y: 0, width: 200, height: 200 }, rgb: [255, 255, 0] },
      { rect: { x: 960, y: 540, width: 400, height: 100 }, rgb: [255, 0, 255] },
      { rect: { x: 1620, y: 980, width: 300, height: 100 }, rgb: [0, 255, 255] },
    ],
  },
];

/**
 * Paints known blocks on the root window of `display`, which has the monitors of
 * startTwoMonitorDisplay(). Resolves to what it painted in painting order, later entries
 * covering earlier ones: per monitor first its whole area in its background colour, then its
 * blocks; each entry {monitor (index), rect {x, y, width, height} in screen pixels, rgb [r, g, b]}.
 */
export async function paintKnownPixels(display) {
  const monitors = await listMonitors(display);
  if (monitors.length !== KNOWN_PIXELS.length) throw new Error(`paintKnownPixels: ${display} has ${monitors.length} monitors`);
  const layout = monitors.flatMap((m, monitor) => [
    { monitor, rect: { x: m.x, y: m.y, width: m.width, height: m.height }, rgb: KNOWN_PIXELS[monitor].background },
    ...KNOWN_PIXELS[monitor].blocks.map(({ rect, rgb }) => ({
      monitor, rect: { ...rect, x: m.x + rect.x, y: m.y + rect.y }, rgb,
    })),
  ]);
  await tool(display, python, [join(fixtures, 'paint-root.py'), JSON.stringify(layout)]);
  return layout;
}

/** The picture `layout` (from paintKnownPixels) makes on a width x height screen: RGB, 3 bytes a pixel. */
export function layoutPixels(layout, width, height) {
  const data = Buffer.alloc(width * height * 3);
  for (const { rect, rgb } of layout) {
    const row = Buffer.from(Array.from({ length: rect.width }, () => rgb).flat());
    for (let y = rect.y; y < rect.y + rect.height; y += 1) row.copy(data, (y * width + rect.x) * 3);
  }
  return data;
}

/** What the root window of `display` shows, windows included: {width, height, data (RGB, 3 bytes a pixel)}. */
export async function rootPixels(display) {
  const { stdout } = await run('import', ['-window', 'root', '-depth', '8', 'ppm:-'],
    { env: { ...process.env, DISPLAY: display }, encoding: 'buffer', maxBuffer: 64 * 1024 * 1024, timeout: 30000 });
  // Binary PPM: "P6\n<width> <height>\n255\n" and the pixels.
  const header = stdout.subarray(0, 64).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  if (!header) throw new Error(`rootPixels: import did not give a binary PPM of depth 8 for ${display}`);
  const [text, width, height] = header;
  return { width: Number(width), height: Number(height), data: stdout.subarray(text.length) };
}

/**
 * For a whole test file: starts the two-monitor display before its tests and points DISPLAY
 * (the program's and the harness's x11 helpers', failure screenshots too) at it; the D-Bus
 * session of scripts/with-desktop.sh stays. The returned object gets the fields of
 * startTwoMonitorDisplay() once its promise `ready` has resolved.
 */
export function onTwoMonitors() {
  let started;
  const desk = {};
  let callerDisplay;
  // Hooks of one file may run side by side: other hooks wait for this one through `ready`.
  desk.ready = new Promise((resolve) => { started = resolve; });
  before(async () => {
    Object.assign(desk, await startTwoMonitorDisplay());
    callerDisplay = process.env.DISPLAY;
    process.env.DISPLAY = desk.display;
    started();
  });
  after(async () => {
    if (callerDisplay !== undefined) process.env.DISPLAY = callerDisplay;
    await desk.stop?.();
  });
  return desk;
}
