// The quick-ask popup with two monitors: it shows on the monitor that has the pointer. Runs on a
// second X display (Xorg with two monitors, see lib/monitors.mjs) next to the one of
// scripts/with-desktop.sh, whose D-Bus session it keeps.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before } from 'node:test';
import { promisify } from 'node:util';
import {
  e2eTest, waitForMainPath, startApp, startService, tmpHome, waitFor, windowState, key, activeWindow,
  onTwoMonitors, paintKnownPixels, rootPixels, layoutPixels,
  focusedQuick,
} from './lib/harness.mjs';

const run = promisify(execFile);
const QUICK_SIZE = { width: 680, height: 156 };

let service;
const desk = onTwoMonitors();
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

/** Where the popup belongs on `mon`: centred across, a quarter of the way down. */
const popupPlace = (mon) => ({
  x: mon.x + Math.trunc((mon.width - QUICK_SIZE.width) / 2),
  y: mon.y + Math.trunc(mon.height / 4),
  ...QUICK_SIZE,
});

const quickState = (app) => windowState(app.controlSocket, 'quick');

/** The popup shown with the focus; resolves to its geometry. */
const focusedQuickAt = async (app) => {
  const w = await focusedQuick(app);
  return { x: w.x, y: w.y, width: w.width, height: w.height };
};

const hiddenQuick = (app) => waitFor(async () => !(await quickState(app)).visible, { what: 'quick window hidden' });

const movePointer = (x, y) => run('xdotool', ['mousemove', String(x), String(y)]);

e2eTest('the two-monitor display has two monitors and shows the painted blocks pixel for pixel', async () => {
  assert.deepEqual(desk.monitors, [{ x: 0, y: 0, width: 1920, height: 1080 }, { x: 1920, y: 0, width: 1920, height: 1080 }]);
  const layout = await paintKnownPixels(desk.display);
  assert.deepEqual(new Set(layout.map((b) => b.monitor)), new Set([0, 1]));
  const shot = await rootPixels(desk.display);
  assert.deepEqual({ width: shot.width, height: shot.height }, { width: 3840, height: 1080 });
  const want = layoutPixels(layout, shot.width, shot.height);
  const at = want.findIndex((byte, i) => byte !== shot.data[i]);
  if (at >= 0) {
    const pixel = Math.floor(at / 3);
    const rgb = (data) => [...data.subarray(pixel * 3, pixel * 3 + 3)];
    assert.fail(`pixel (${pixel % shot.width}, ${Math.floor(pixel / shot.width)}) is ${rgb(shot.data)}, painted ${rgb(want)}`);
  }
});

e2eTest('Ctrl+Alt+Space shows the popup on the monitor with the pointer', async () => {
  await service.reset();
  const app = startApp({ home: tmpHome() });
  try {
    await waitForMainPath(app, service, '/chat');
    const [left, right] = desk.monitors;
    // Right first: the main window opens on the primary (left) monitor, so a popup that follows
    // the main window or the primary monitor instead of the pointer shows up in the wrong place.
    await movePointer(right.x + 1500, right.y + 900);
    await key('ctrl+alt+space');
    assert.deepEqual(await focusedQuickAt(app), popupPlace(right));

    await movePointer(left.x + 200, left.y + 900);
    await key('ctrl+alt+space');
    await hiddenQuick(app);
    await key('ctrl+alt+space');
    assert.deepEqual(await focusedQuickAt(app), popupPlace(left));
  } finally {
    await app.kill();
  }
});
