// Real keyboard and mouse input and window facts, through xdotool and xwininfo on $DISPLAY
// (scripts/with-desktop.sh provides one), and whole-screen screenshots.
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { artifactsDir } from './paths.mjs';

const run = promisify(execFile);

async function tool(cmd, args) {
  if (!process.env.DISPLAY) throw new Error(`${cmd}: DISPLAY is not set (run under scripts/with-desktop.sh)`);
  try {
    return (await run(cmd, args, { timeout: 15000 })).stdout;
  } catch (err) {
    const text = (err.stderr || '').trim() || err.message;
    const wrapped = new Error(`${cmd} ${args.join(' ')}: ${text}`);
    wrapped.exitCode = err.code;
    throw wrapped;
  }
}

/** Presses and releases key combinations in order, e.g. key('ctrl+shift+o'), key('Escape'). */
export async function key(...combos) {
  await tool('xdotool', ['key', ...combos]);
}

/** Moves the pointer to absolute screen pixel (x, y) and clicks there (button 1 unless told). */
export async function clickAt(x, y, { button = 1 } = {}) {
  // The short pause lets the window under the pointer see the motion before the press, as
  // toolkits that track hover state expect.
  await tool('xdotool', ['mousemove', String(Math.round(x)), String(Math.round(y)), 'sleep', '0.05', 'click', String(button)]);
}

/** A real drag with the left button from (x0, y0) to (x1, y1) in screen pixels, by way of the middle. */
export async function dragWithButton(x0, y0, x1, y1) {
  await tool('xdotool', ['mousemove', String(x0), String(y0), 'sleep', '0.1', 'mousedown', '1', 'sleep', '0.1',
    'mousemove', String(Math.round((x0 + x1) / 2)), String(Math.round((y0 + y1) / 2)), 'sleep', '0.1',
    'mousemove', String(x1), String(y1), 'sleep', '0.1', 'mouseup', '1']);
}

/** Types text into the focused window, one key event per character. */
export async function type(text, { delay = 20 } = {}) {
  await tool('xdotool', ['type', '--delay', String(delay), '--', text]);
}

/** Facts about one window from xwininfo: {id, name, mapState, viewable, x, y, width, height}. */
export async function windowInfo(id) {
  const out = await tool('xwininfo', ['-id', String(id)]);
  const num = (label) => Number(out.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
  const mapState = out.match(/Map State:\s+(\w+)/)?.[1] ?? null;
  return {
    id: Number(id),
    name: out.match(/xwininfo: Window id: \S+ "(.*)"/)?.[1] ?? null,
    mapState,
    viewable: mapState === 'IsViewable',
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
  };
}

async function search(args) {
  let out;
  try {
    out = await tool('xdotool', ['search', ...args]);
  } catch (err) {
    if (err.exitCode === 1) return []; // nothing found
    throw err;
  }
  const ids = out.split('\n').filter(Boolean);
  const infos = await Promise.all(ids.map((id) => windowInfo(id).catch(() => null))); // may vanish meanwhile
  return infos.filter(Boolean);
}

/** The top-level windows that carry _NET_WM_PID = pid, mapped or not, with windowInfo facts. */
export const windowsOfPid = (pid) => search(['--pid', String(pid)]);

/** Windows whose name matches the regular expression `pattern` (a string, as xdotool takes it). */
export const windowsNamed = (pattern) => search(['--name', pattern]);

/** The window that has the focus as the window manager says: {id, name, pid|null}, or null. */
export async function activeWindow() {
  let id;
  try {
    id = (await tool('xdotool', ['getactivewindow'])).trim();
  } catch {
    return null; // no window is active
  }
  const name = (await tool('xdotool', ['getwindowname', id]).catch(() => '')).replace(/\n$/, '');
  const pidText = await tool('xdotool', ['getwindowpid', id]).catch(() => '');
  return { id: Number(id), name, pid: pidText.trim() ? Number(pidText) : null };
}

export const activeWindowPid = async () => (await activeWindow())?.pid ?? null;
export const activeWindowName = async () => (await activeWindow())?.name ?? null;

/**
 * Saves the whole screen as tests/e2e/artifacts/<name>.png and returns the path. The folder
 * ignores its own content in git.
 */
export async function screenshot(name) {
  mkdirSync(artifactsDir, { recursive: true });
  const ignore = join(artifactsDir, '.gitignore');
  if (!existsSync(ignore)) writeFileSync(ignore, '*\n');
  const file = join(artifactsDir, `${String(name).replace(/[^A-Za-z0-9._-]+/g, '_').slice(0, 120)}.png`);
  try {
    await tool('import', ['-window', 'root', file]);
  } catch (err) {
    if (/ENOENT/.test(err.message)) throw new Error('screenshot: ImageMagick is missing (apt-get install imagemagick)');
    throw err;
  }
  return file;
}
