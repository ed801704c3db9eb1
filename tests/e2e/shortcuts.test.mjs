// The global shortcuts in the real program: real key presses through the X server, a window
// manager that hands out the focus, and another X client that holds a combination first.
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { promisify } from 'node:util';
import {
  e2eTest, waitForMainPath, startApp, startService, tmpHome, waitFor, windowState, key, sleep,
  activeWindowPid,
  focusedMain,
} from './lib/harness.mjs';
import { repoRoot } from './lib/paths.mjs';

const run = promisify(execFile);
const GRAB_KEY = join(repoRoot, 'tests', 'e2e', 'fixtures', 'shortcuts', 'grab-key.py');

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

const hiddenMain = (app) => waitFor(async () => !(await windowState(app.controlSocket)).visible,
  { what: 'main window hidden' });

/** Runs a long-lived helper; resolves once it printed `readyLine`; lines() are its output so far. */
async function helper(cmd, args, readyLine) {
  const child = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (line) => lines.push(line));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  if (readyLine) await waitFor(() => lines.includes(readyLine) || child.exitCode !== null, { what: `${cmd} ready` });
  return {
    lines: () => [...lines],
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

/** Tries to grab a combination from another X client: "grabbed" (then it holds it) or "taken". */
async function grabKey(modifiers, keyName) {
  const grab = await helper(GRAB_KEY, [modifiers, keyName]);
  const outcome = await waitFor(() => grab.lines().find((l) => l === 'grabbed' || l === 'taken'),
    { what: `grab of ${modifiers}+${keyName}` });
  return { ...grab, outcome };
}

/** Another program's window takes the focus from ours, as a user's click elsewhere would. */
async function otherWindowActive() {
  // xmessage takes the keyboard focus (xclock and xeyes never do).
  const other = await helper('xmessage', ['-name', 'ambrisa-test-other', 'another program']);
  const id = await waitFor(async () => {
    try {
      return (await run('xdotool', ['search', '--onlyvisible', '--classname', 'ambrisa-test-other'])).stdout.trim().split('\n')[0];
    } catch { return null; }
  }, { what: 'the other window' });
  await run('xdotool', ['windowactivate', '--sync', id]);
  return other;
}

e2eTest('Ctrl+Shift+O hides the focused main window and brings it back with the focus', async () => {
  const app = startApp({ home: tmpHome() });
  let other;
  try {
    await waitForMainPath(app, service, '/chat');
    await focusedMain(app);

    await key('ctrl+shift+o');
    await hiddenMain(app);
    await key('ctrl+shift+o');
    await focusedMain(app);

    // Visible behind another window: the shortcut fetches it to the front instead of hiding it.
    other = await otherWindowActive();
    await waitFor(async () => !(await windowState(app.controlSocket)).focused, { what: 'focus lost' });
    assert.equal((await windowState(app.controlSocket)).visible, true);
    await key('ctrl+shift+o');
    await focusedMain(app);
  } finally {
    await other?.stop();
    await app.kill();
  }
});

e2eTest('holding Ctrl+Shift+O toggles once; the next press toggles again', async () => {
  const app = startApp({ home: tmpHome() });
  try {
    await waitForMainPath(app, service, '/chat');
    await focusedMain(app);

    // The server repeats a held key many times a second (checked by the grab fixture's log).
    await run('xdotool', ['keydown', 'ctrl+shift+o']);
    const seen = [];
    const until = Date.now() + 1500;
    while (Date.now() < until) {
      seen.push((await windowState(app.controlSocket)).visible);
      await sleep(50);
    }
    await run('xdotool', ['keyup', 'ctrl+shift+o']);
    await sleep(300);
    seen.push((await windowState(app.controlSocket)).visible);

    const firstHidden = seen.indexOf(false);
    assert.ok(firstHidden >= 0, `the window hid: ${seen}`);
    assert.ok(seen.slice(firstHidden).every((v) => v === false), `stayed hidden while held: ${seen}`);

    await key('ctrl+shift+o');
    await focusedMain(app);
  } finally {
    await app.kill();
  }
});

e2eTest('a combination held by another program is reported and the rest works on', async () => {
  const other = await grabKey('control+shift', 'o');
  assert.equal(other.outcome, 'grabbed');
  const app = startApp({ home: tmpHome() });
  try {
    const line = await app.waitForLine(/^ambrisa: shortcut not registered: /);
    assert.match(line, /^ambrisa: shortcut not registered: .*O is taken by another program \(BadAccess/);
    await waitForMainPath(app, service, '/chat');
    await focusedMain(app);

    // Ctrl+Alt+Space was still registered: now nobody else can have it.
    const quick = await grabKey('control+alt', 'space');
    await quick.stop();
    assert.equal(quick.outcome, 'taken');
    assert.deepEqual(app.stderr.filter((l) => l.startsWith('ambrisa: shortcut not registered: ')), [line]);

    // The press goes to the program that holds it; ours stays as it is and runs on.
    await key('ctrl+shift+o');
    await waitFor(() => other.lines().includes('pressed'), { what: 'press delivered to the other client' });
    await sleep(300);
    const w = await windowState(app.controlSocket);
    assert.equal(w.visible, true);
    assert.equal(app.running, true);
  } finally {
    await app.kill();
    await other.stop();
  }
});

e2eTest('in a Wayland session each shortcut says that it works only in our own windows', async () => {
  const expected = [
    'ambrisa: shortcut Ctrl+Shift+O works only while an Ambrisa window has the focus under Wayland',
    'ambrisa: shortcut Ctrl+Alt+Space works only while an Ambrisa window has the focus under Wayland',
  ];
  const limited = (app) => app.stderr.filter((l) => l.includes(' works only while '));
  // The X server of the test stands in for XWayland: only the session's variables differ.
  const wayland = startApp({ home: tmpHome(), env: { WAYLAND_DISPLAY: 'wayland-0', XDG_SESSION_TYPE: 'wayland' } });
  try {
    await wayland.waitForLine(/Ctrl\+Alt\+Space works only while/);
    assert.deepEqual(limited(wayland), expected);
    await waitForMainPath(wayland, service, '/chat');
  } finally {
    await wayland.kill();
  }

  const x11 = startApp({ home: tmpHome(), env: { WAYLAND_DISPLAY: '', XDG_SESSION_TYPE: 'x11' } });
  try {
    // The lines would come from the setup step, long before the chat page has loaded.
    await waitForMainPath(x11, service, '/chat');
    assert.deepEqual(limited(x11), []);
  } finally {
    await x11.kill();
  }
});
