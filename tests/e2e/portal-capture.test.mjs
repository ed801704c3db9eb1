// The screen photograph of a Wayland session through Debian's real desktop portal frontend on the
// test's session bus, with our backend behind it (fixtures/portal) answering a picture of the
// whole desktop drawn at twice the layout's size, as a desktop with scaled monitors does.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, existsSync, lstatSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs';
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

// The program's time limit for the desktop's screenshot (kPortalTimeout in
// src/platform/gtk/screen_photo.cpp).
const PORTAL_LIMIT_MS = 20000;
const REFUSED = { summary: 'Ambrisa may not take a screenshot', body: /Allow screenshots for Ambrisa/ };
const FAILED = { summary: 'Ambrisa could not take a screenshot', body: /did not answer in time or could not take the screenshot/ };

e2eTest('only a refused screenshot asks the user to allow screenshots; a failed or unanswered one says so; each ends the capture with one notification', { skip }, async () => {
  const cases = [
    ['refused (response 1)', ['--screenshot-response', '1'], REFUSED],
    ['failed (response 2)', ['--screenshot-response', '2'], FAILED],
    ['no answer', ['--screenshot-silent'], FAILED],
  ];
  for (const [what, args, expected] of cases) {
    const notifications = await startNotificationServer();
    const portal = await startPortal({ args, interfaces: ['Screenshot', 'Access'] });
    const [app, quick] = await popupOnTheRight();
    try {
      await clickScreenshotButton(app, quick);
      await waitFor(() => portal.calls().some((c) => c.call === 'Screenshot'), { what: `Screenshot asked (${what})` });
      // The popup comes back as after any failed photograph.
      const [shown] = await waitFor(() => notifications.received().length && notifications.received(),
        { what: `notification (${what})`, timeout: PORTAL_LIMIT_MS + 15000 });
      assert.equal(shown.summary, expected.summary, what);
      assert.match(shown.body, expected.body, what);
      await waitFor(async () => (await state(app, 'quick')).visible, { what: `popup back (${what})` });
      await sleep(1000);
      assert.equal(notifications.received().length, 1, `one notification, not one per retry (${what})`);
      assert.equal(portal.calls().filter((c) => c.call === 'Screenshot').length, 1, what);
      assert.equal((await state(app, 'capture')).exists, false, what);
    } finally {
      await app.kill();
      await portal.stop();
      await notifications.stop();
    }
  }
});

e2eTest('quitting while the desktop has not answered the screenshot ends the program at once', { skip }, async () => {
  const portal = await startPortal({ args: ['--screenshot-silent'], interfaces: ['Screenshot', 'Access'] });
  const [app, quick] = await popupOnTheRight();
  try {
    await clickScreenshotButton(app, quick);
    await waitFor(() => portal.calls().some((c) => c.call === 'Screenshot'), { what: 'Screenshot asked' });
    const asked = Date.now();
    process.kill(app.pid, 'SIGTERM');
    const { code } = await app.exited;
    const took = Date.now() - asked;
    assert.equal(code, 0);
    assert.ok(took < PORTAL_LIMIT_MS / 2, `the program took ${took} ms to quit; the desktop's limit is ${PORTAL_LIMIT_MS} ms`);
  } finally {
    await app.kill();
    await portal.stop();
  }
});

e2eTest('a screenshot file the desktop did not make for the request, or a link, is read but never removed', { skip }, async () => {
  const older = join(dir, 'older.png');
  copyFileSync(picture, older);
  const target = join(dir, 'target.png');
  copyFileSync(picture, target);
  const link = join(dir, 'link.png');
  symlinkSync(target, link);
  for (const [what, path] of [['a file from before the request', older], ['a link to a file', link]]) {
    const portal = await startPortal({ args: ['--screenshot-uri', path], interfaces: ['Screenshot', 'Access'] });
    const [app, quick] = await popupOnTheRight();
    try {
      await clickScreenshotButton(app, quick);
      // The photograph came from it: the overlay shows the picture.
      await waitFor(async () => (await state(app, 'capture')).visible &&
        evalIn(app.controlSocket, 'capture', "document.getElementById('bg').complete && document.getElementById('bg').naturalWidth > 0"),
      { what: `overlay with the photograph (${what})`, timeout: 20000 });
      assert.ok(lstatSync(path).isSymbolicLink() === (path === link), `${what} is still there as it was`);
      assert.ok(existsSync(target) && existsSync(older), `${what}: nothing removed`);
      await key('Escape');
      await waitFor(async () => !(await state(app, 'capture')).exists, { what: `overlay closed (${what})` });
    } finally {
      await app.kill();
      await portal.stop();
    }
  }
});
