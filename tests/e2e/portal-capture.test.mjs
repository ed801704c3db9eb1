// The screen photograph of a Wayland session through Debian's real desktop portal frontend on the
// test's session bus, with our backend behind it (fixtures/portal) answering a picture of the
// whole desktop drawn at twice the layout's size, as a desktop with scaled monitors does.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { promisify } from 'node:util';
import {
  e2eTest, evalIn, waitForMainPath, startApp, startService, tmpHome, waitFor, windowState, key,
  clickAt, dragWithButton, onTwoMonitors, sleep,
} from './lib/harness.mjs';
import { FRONTEND, startPortal } from './fixtures/portal/portal.mjs';
import { picturePixels } from './lib/pictures.mjs';
import { startNotificationServer } from './fixtures/notify/notification-server.mjs';

const run = promisify(execFile);
const skip = existsSync(FRONTEND) ? false : `${FRONTEND} is missing (scripts/install-deps.sh --test installs it)`;
const WAYLAND = { XDG_SESSION_TYPE: 'wayland' };
const SCALE = 2;

// The desktop's picture, in layout pixels (x2 in the file): each monitor its own ground and a
// block on the right one.
const LEFT_GROUND = [30, 60, 90];
const RIGHT_GROUND = [200, 40, 40];
const BLOCK = { x: 1920 + 300, y: 200, width: 200, height: 200, rgb: [20, 200, 60] };

let service;
let dir;
let picture;
const desk = onTwoMonitors();
before(async () => {
  service = await startService();
  await desk.ready;
  dir = mkdtempSync(join(tmpdir(), 'ambrisa-portal-shot-'));
  picture = join(dir, 'desktop.png');
  const rect = (x, y, w, h) => `rectangle ${x * SCALE},${y * SCALE} ${(x + w) * SCALE - 1},${(y + h) * SCALE - 1}`;
  const rgb = (c) => `rgb(${c.join(',')})`;
  await run('convert', ['-size', `${3840 * SCALE}x${1080 * SCALE}`, `xc:${rgb(LEFT_GROUND)}`,
    '-fill', rgb(RIGHT_GROUND), '-draw', rect(1920, 0, 1920, 1080),
    '-fill', rgb(BLOCK.rgb), '-draw', rect(BLOCK.x, BLOCK.y, BLOCK.width, BLOCK.height),
    `PNG24:${picture}`]);
});
after(async () => {
  await service?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const state = (app, label) => windowState(app.controlSocket, label);

/** Starts the program with the popup up on the right monitor; resolves to [app, popup state]. */
async function popupOnTheRight(env = {}) {
  await service.reset();
  const app = startApp({ home: tmpHome(), env: { ...WAYLAND, ...env } });
  await waitForMainPath(app, service, '/chat');
  const right = desk.monitors[1];
  await run('xdotool', ['mousemove', String(right.x + 300), String(right.y + 700)]);
  await key('ctrl+alt+space');
  const quick = await waitFor(async () => { const w = await state(app, 'quick'); return w.visible && w.focused && w; },
    { what: 'quick window' });
  return [app, quick];
}

async function clickScreenshotButton(app, quick) {
  const button = JSON.parse(await evalIn(app.controlSocket, 'quick',
    "JSON.stringify(document.getElementById('shot').getBoundingClientRect())"));
  await clickAt(quick.x + button.x + button.width / 2, quick.y + button.y + button.height / 2);
}

e2eTest('the photograph is the monitor cut out of the portal\'s 2x desktop picture; regions come out exact', { skip }, async () => {
  const portal = await startPortal({ args: ['--screenshot', picture], interfaces: ['Screenshot', 'Access'] });
  const [app, quick] = await popupOnTheRight();
  try {
    await clickScreenshotButton(app, quick);
    const right = desk.monitors[1];
    await waitFor(async () => {
      const w = await state(app, 'capture');
      return w.exists && w.visible && w.x === right.x && w.width === right.width &&
        evalIn(app.controlSocket, 'capture', "document.getElementById('bg').complete && document.getElementById('bg').naturalWidth > 0");
    }, { what: 'overlay over the right monitor with its photograph', timeout: 20000 });

    const [shot] = portal.calls().filter((c) => c.call === 'Screenshot');
    assert.equal(shot.options.interactive, false);
    assert.equal(existsSync(shot.path), false, 'the desktop\'s screenshot file is removed');

    // The overlay's photograph: the right monitor only, at the picture's scale.
    const inPhoto = ([x, y]) => [(x - right.x) * SCALE, (y - right.y) * SCALE];
    const probes = [[BLOCK.x + 100, BLOCK.y + 100], [right.x + 5, right.y + 5], [right.x + 1900, right.y + 1070]];
    const photo = await picturePixels(app, 'capture', "document.getElementById('bg')", probes.map(inPhoto));
    assert.deepEqual([photo.width, photo.height], [right.width * SCALE, right.height * SCALE]);
    const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 16);
    assert.ok(near(photo.rgb[0], BLOCK.rgb), `block in the photograph: ${photo.rgb[0]}`);
    assert.ok(near(photo.rgb[1], RIGHT_GROUND) && near(photo.rgb[2], RIGHT_GROUND),
      `the right monitor's ground at its corners, not the left one's: ${photo.rgb.slice(1)}`);

    // A region from 10 screen pixels inside the block's corner to 10 inside the opposite one.
    await dragWithButton(BLOCK.x + 10, BLOCK.y + 10, BLOCK.x + BLOCK.width - 10, BLOCK.y + BLOCK.height - 10);
    await waitFor(() => evalIn(app.controlSocket, 'capture', "document.querySelectorAll('.part').length === 1"),
      { what: 'region marked' });
    await key('Return');
    await waitFor(async () => !(await state(app, 'capture')).exists, { what: 'overlay closed' });
    await waitFor(() => evalIn(app.controlSocket, 'quick',
      "[...document.querySelectorAll('#thumbs .thumb img')].filter((i) => i.complete && i.naturalWidth > 0).length === 1"),
    { what: 'one thumbnail' });
    const side = (BLOCK.width - 20) * SCALE;
    const got = await picturePixels(app, 'quick', "document.querySelector('#thumbs .thumb img')",
      [[0, 0], [side - 3, 0], [0, side - 3], [side - 3, side - 3], [side >> 1, side >> 1]]);
    assert.ok(Math.abs(got.width - side) <= SCALE && Math.abs(got.height - side) <= SCALE,
      `region is ${got.width} x ${got.height}, dragged ${side} x ${side} picture pixels`);
    for (const rgb of got.rgb) assert.deepEqual(rgb, BLOCK.rgb, 'region pixels');
  } finally {
    await app.kill();
    await portal.stop();
  }
});

e2eTest('a refused screenshot ends the capture with one notification and no overlay', { skip }, async () => {
  const notifications = await startNotificationServer();
  const portal = await startPortal({ args: ['--deny-screenshot'], interfaces: ['Screenshot', 'Access'] });
  const [app, quick] = await popupOnTheRight();
  try {
    await clickScreenshotButton(app, quick);
    await waitFor(() => portal.calls().some((c) => c.call === 'Screenshot'), { what: 'Screenshot asked' });
    // The popup comes back as after any failed photograph.
    await waitFor(async () => (await state(app, 'quick')).visible, { what: 'popup back' });
    const [shown] = await waitFor(() => notifications.received().length && notifications.received(), { what: 'notification' });
    assert.equal(shown.summary, 'Ambrisa may not take a screenshot');
    assert.match(shown.body, /Allow screenshots for Ambrisa/);
    await sleep(1000);
    assert.equal(notifications.received().length, 1, 'one notification, not one per retry');
    assert.equal(portal.calls().filter((c) => c.call === 'Screenshot').length, 1);
    assert.equal((await state(app, 'capture')).exists, false);
  } finally {
    await app.kill();
    await portal.stop();
    await notifications.stop();
  }
});
