// Screen capture in the real program, on two monitors with known pixels painted on them: the
// overlay covers the monitor under the pointer and shows its photograph, dragged regions come
// back to the quick-ask popup as pictures of exactly those pixels, and the tray's "Ask about
// screen" runs a session that Escape (also one pressed before the overlay's page is up), a plain
// click or the window manager's close key ends.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import {
  e2eTest, waitForMainPath, startApp, startService, tmpHome, waitFor, windowState, evalIn, key, clickAt, dragWithButton,
  activeWindow, sleep, onTwoMonitors, paintKnownPixels, dropPicture,
} from './lib/harness.mjs';
import { DOT_PNG, picturePixels } from './lib/pictures.mjs';
import { startSniHost, registered, click } from './fixtures/tray/sni-host.mjs';

const run = promisify(execFile);
const screenLines = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'capture', 'screen-lines.py');
const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

let service;
let layout;
const desk = onTwoMonitors();
before(async () => {
  service = await startService();
  await desk.ready;
  layout = await paintKnownPixels(desk.display);
});
after(async () => { await service?.stop(); });

const state = (app, label) => windowState(app.controlSocket, label);

/** The painted colour at screen pixel (x, y): the last painted block holding it. */
function paintedAt(x, y) {
  const hit = layout.filter(({ rect: r }) => x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height).at(-1);
  return hit.rgb;
}

/** The colour blocks painted on monitor `index`, without its background. */
const blocksOf = (index) => layout.filter((b) => b.monitor === index).slice(1);

const closeTo = (got, want, tolerance) => got.every((v, i) => Math.abs(v - want[i]) <= tolerance);

/** The overlay up over `monitor` with the keyboard focus and its photograph loaded. */
const overlayUp = (app, monitor) => waitFor(async () => {
  const w = await state(app, 'capture');
  const active = await activeWindow();
  if (!(w.exists && w.visible && w.focused && active?.pid === app.pid)) return false;
  if (w.x !== monitor.x || w.y !== monitor.y || w.width !== monitor.width || w.height !== monitor.height) return false;
  return evalIn(app.controlSocket, 'capture', "(() => { const bg = document.getElementById('bg'); return bg.complete && bg.naturalWidth > 0; })()");
}, { what: 'overlay over the monitor with its photograph', timeout: 20000 });

const overlayGone = (app) => waitFor(async () => !(await state(app, 'capture')).exists, { what: 'overlay closed' });

/** The popup back in front with `count` thumbnails. */
const quickWithThumbs = (app, count) => waitFor(async () => {
  const w = await state(app, 'quick');
  if (!(w.visible && w.focused)) return false;
  return evalIn(app.controlSocket, 'quick',
    `[...document.querySelectorAll('#thumbs .thumb img')].filter((i) => i.complete && i.naturalWidth > 0).length === ${count}`);
}, { what: `quick window in front with ${count} thumbnails`, timeout: 20000 });

async function startOnChat() {
  await service.reset();
  const app = startApp({ home: tmpHome() });
  await waitForMainPath(app, service, '/chat');
  return app;
}

e2eTest('the screenshot button: the overlay covers the monitor under the pointer, two regions come back as thumbnails', async () => {
  const app = await startOnChat();
  try {
    const right = desk.monitors[1];
    await run('xdotool', ['mousemove', String(right.x + 300), String(right.y + 700)]);
    await key('ctrl+alt+space');
    const quick = await waitFor(async () => { const w = await state(app, 'quick'); return w.visible && w.focused && w; },
      { what: 'quick window' });
    // A picture attached before the capture stays first.
    await dropPicture(app, 'quick');
    await quickWithThumbs(app, 1);

    const button = JSON.parse(await evalIn(app.controlSocket, 'quick',
      "JSON.stringify(document.getElementById('shot').getBoundingClientRect())"));
    await clickAt(quick.x + button.x + button.width / 2, quick.y + button.y + button.height / 2);
    await overlayUp(app, right);

    // The photograph is that monitor's pixels (JPEG, so nearly), without the popup that asked.
    const probes = [
      ...blocksOf(1).map(({ rect: r }) => [r.x + Math.trunc(r.width / 2), r.y + Math.trunc(r.height / 2)]),
      [quick.x + 340, quick.y + 78], // where the popup was
    ];
    const photo = await picturePixels(app, 'capture', "document.getElementById('bg')",
      probes.map(([x, y]) => [x - right.x, y - right.y]));
    assert.deepEqual({ width: photo.width, height: photo.height }, { width: right.width, height: right.height });
    probes.forEach(([x, y], i) => assert.ok(closeTo(photo.rgb[i], paintedAt(x, y), 16),
      `photograph at (${x}, ${y}) is ${photo.rgb[i]}, painted ${paintedAt(x, y)}`));

    // Two regions over two painted blocks. The first starts 5 pixels outside its block, so a cut
    // off by a pixel shows; the second is dragged from bottom right to top left.
    const [second, first] = blocksOf(1);
    await dragWithButton(first.rect.x - 5, first.rect.y - 5, first.rect.x + 135, first.rect.y + 95);
    await waitFor(() => evalIn(app.controlSocket, 'capture', "document.querySelectorAll('.part').length === 1"),
      { what: 'first region marked' });
    await dragWithButton(second.rect.x + 190, second.rect.y + 190, second.rect.x + 10, second.rect.y + 10);
    await waitFor(() => evalIn(app.controlSocket, 'capture', "document.querySelectorAll('.part').length === 2"),
      { what: 'second region marked' });
    await key('Return');

    await overlayGone(app);
    await quickWithThumbs(app, 3);
    const expected = [[first, 140, 100], [second, 180, 180]];
    for (const [i, [block, width, height]] of expected.entries()) {
      const got = await picturePixels(app, 'quick', `document.querySelectorAll('#thumbs .thumb img')[${i + 1}]`,
        [[6, 6], [width - 2, 6], [6, height - 2], [width - 2, height - 2], [width >> 1, height >> 1]]);
      // Fractions of the overlay turn back into pixels truncating, so a pixel may go at the far edge.
      assert.ok(Math.abs(got.width - width) <= 1 && Math.abs(got.height - height) <= 1,
        `region ${i + 1} is ${got.width} x ${got.height}, dragged ${width} x ${height}`);
      // Regions travel as PNG: exactly the painted pixels.
      for (const rgb of got.rgb) assert.deepEqual(rgb, block.rgb, `region ${i + 1} pixels`);
    }
    const edge = await picturePixels(app, 'quick', "document.querySelectorAll('#thumbs .thumb img')[1]",
      [[4, 4], [5, 5], [4, 50], [50, 4]]);
    const background = layout.find((b) => b.monitor === 1).rgb;
    assert.deepEqual(edge.rgb, [background, first.rgb, background, background], 'the first region starts 5 pixels outside its block');
    assert.equal(await evalIn(app.controlSocket, 'quick',
      "document.querySelectorAll('#thumbs .thumb img')[0].src"), `data:image/png;base64,${DOT_PNG}`);
  } finally {
    await app.kill();
  }
});

e2eTest('"Ask about screen" from the tray; Escape, the close key and a plain click end the session', async () => {
  const host = await startSniHost();
  const app = await startOnChat();
  try {
    await registered(host, app);
    const left = desk.monitors[0];
    await run('xdotool', ['mousemove', String(left.x + 1000), String(left.y + 300)]);

    // Escape cancels: the popup comes back with nothing attached.
    await click(host, app, 'Ask about screen');
    await overlayUp(app, left);
    await key('Escape');
    await overlayGone(app);
    await quickWithThumbs(app, 0);

    // Closed by the window manager's close key: a cancel too, so the next session is not refused.
    await click(host, app, 'Ask about screen');
    await overlayUp(app, left);
    await key('alt+F4');
    await overlayGone(app);
    await quickWithThumbs(app, 0);

    // A plain click takes the whole monitor.
    await click(host, app, 'Ask about screen');
    await overlayUp(app, left);
    await sleep(200);
    await clickAt(left.x + 1000, left.y + 300);
    await overlayGone(app);
    await quickWithThumbs(app, 1);
    const [red] = blocksOf(0);
    const probe = [red.rect.x + 5, red.rect.y + 5];
    const whole = await picturePixels(app, 'quick', "document.querySelector('#thumbs .thumb img')", [probe]);
    assert.deepEqual({ width: whole.width, height: whole.height }, { width: left.width, height: left.height });
    assert.deepEqual(whole.rgb[0], red.rgb);
  } finally {
    await app.kill();
    await host.stop();
  }
});

e2eTest('Escape the moment the overlay is up, before its page shows, ends the session; the popup\'s own Escape then hides it', async () => {
  const host = await startSniHost();
  const app = await startOnChat();
  try {
    await registered(host, app);
    const right = desk.monitors[1];
    await run('xdotool', ['mousemove', String(right.x + 1000), String(right.y + 300)]);
    // As someone trying the tray item does it, twice: what the first session leaves behind must
    // not stand in the way of the second.
    for (const session of ['first', 'second']) {
      await click(host, app, 'Ask about screen');
      // Only the window, with the photograph it paints itself: the page in its new process is
      // still loading, and without the window taking the key it was lost.
      await waitFor(async () => {
        const w = await state(app, 'capture');
        return w.exists && w.visible && w.focused && (await activeWindow())?.pid === app.pid;
      }, { what: `${session} overlay with the focus`, timeout: 20000 });
      await key('Escape');
      await overlayGone(app);
      await quickWithThumbs(app, 0);
      await key('Escape');
      await waitFor(async () => !(await state(app, 'quick')).visible, { what: `popup gone after the ${session} session` });
    }
  } finally {
    await app.kill();
    await host.stop();
  }
});

/**
 * Every reading of three lines of `monitor` (fixtures/capture/screen-lines.py) from just before
 * `act` until `ms` milliseconds later: [{t, rgb: [[r, g, b], ...]}], the first one from before.
 */
async function watchLines(monitor, ms, act) {
  const child = spawn(python, [screenLines, ...[monitor.x, monitor.y, monitor.width, monitor.height, ms].map(String)],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const readings = [];
  let ready;
  const isReady = new Promise((resolve) => { ready = resolve; });
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (line === 'ready') ready();
    else readings.push(JSON.parse(line));
  });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  await Promise.race([isReady, ended]);
  await act();
  assert.equal(await ended, 0, 'the screen could be read');
  return readings;
}

e2eTest('the overlay shows the dimmed photograph from its first frame, never a white or black one', async () => {
  const host = await startSniHost();
  const app = await startOnChat();
  try {
    await registered(host, app);
    // The bright monitor, where a white, black or undimmed frame cannot pass for the dimmed one.
    const right = desk.monitors[1];
    await run('xdotool', ['mousemove', String(right.x + 1000), String(right.y + 100)]);
    // The first session after the start, and a later one, whose page may come up faster.
    for (const session of ['first', 'later']) {
      const readings = await watchLines(right, 2500, () => click(host, app, 'Ask about screen'));
      const [before, ...after] = readings;
      const near = (got, want, tolerance) => got.every((v, i) => Math.abs(v - want[i]) <= tolerance);
      const dimmed = (rgb) => rgb.map((v) => Math.round(v * 0.55));
      for (const { t, rgb } of after) {
        // Each point either still shows the desktop or shows it dimmed: exactly while the window
        // paints the photograph itself, through the page's JPEG (which moves saturated colours
        // by up to about 20) once the page shows it.
        const foreign = rgb.filter((p, i) => !near(p, before.rgb[i], 3) && !near(p, dimmed(before.rgb[i]), 24));
        assert.ok(foreign.length <= 2, `${session} session at ${t} ms: ${foreign.length} of ${rgb.length} points neither the desktop nor its dimmed photograph, e.g. ${JSON.stringify(foreign.slice(0, 3))}`);
      }
      const last = after.at(-1);
      assert.ok(last && last.rgb.every((p, i) => near(p, dimmed(before.rgb[i]), 24)), `${session} session: the dimmed photograph is up`);
      await overlayUp(app, right);
      await key('Escape');
      await overlayGone(app);
      await quickWithThumbs(app, 0);
      await key('Escape');
      await waitFor(async () => !(await state(app, 'quick')).visible, { what: 'popup gone' });
    }
  } finally {
    await app.kill();
    await host.stop();
  }
});
