// Screen capture under a real Wayland compositor: a headless sway with XWayland, whose wallpaper
// is drawn by a native Wayland client (swaybg) that no X11 client can see. The program runs on
// XWayland and takes its photograph through the portal frontend and the wlroots portal (grim).
// Skipped, with the reason, where sway cannot start.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import {
  e2eTest, evalIn, startApp, startService, tmpHome, waitFor, windowState,
} from './lib/harness.mjs';
import { startSniHost, registered, click } from './fixtures/tray/sni-host.mjs';
import { OUTPUT, startSway, swayMissing } from './fixtures/portal/sway.mjs';
import { picturePixels } from './lib/pictures.mjs';

let service;
let sway;
let skipReason = swayMissing();
before(async () => {
  service = await startService();
  if (skipReason) return;
  try {
    sway = await startSway();
  } catch (err) {
    if (!err.skip) throw err;
    skipReason = err.skip;
  }
});
after(async () => {
  await sway?.stop();
  await service?.stop();
});

const invokeIn = async (app, label, command, args = {}) => {
  const key = `__r${Math.random().toString(36).slice(2)}`;
  await evalIn(app.controlSocket, label, `(window.AmbrisaDesktop.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
    .then((v) => { window.${key} = { v }; }, (e) => { window.${key} = { e: String(e) }; }), true)`);
  return waitFor(() => evalIn(app.controlSocket, label, `window.${key} ?? null`), { what: command });
};

e2eTest('a native Wayland window\'s pixels reach the overlay and the regions through the portal', async (t) => {
  if (skipReason) return t.skip(skipReason);
  const host = await startSniHost();
  const app = startApp({ home: tmpHome(), args: ['--hidden'], env: sway.env });
  try {
    await registered(host, app);
    await click(host, app, 'Ask about screen');
    const overlay = await waitFor(async () => {
      const w = await windowState(app.controlSocket, 'capture');
      if (!w.exists || !w.visible) return false;
      const loaded = await evalIn(app.controlSocket, 'capture',
        "document.getElementById('bg').complete && document.getElementById('bg').naturalWidth > 0");
      return loaded && w;
    }, { what: 'overlay with its photograph', timeout: 30000 });
    assert.deepEqual([overlay.width, overlay.height], [OUTPUT.width, OUTPUT.height]);

    // Nothing of ours is on the screen: the photograph is the wallpaper, all of it.
    const photo = await picturePixels(app, 'capture', "document.getElementById('bg')",
      [[5, 5], [OUTPUT.width - 5, OUTPUT.height - 5], [OUTPUT.width >> 1, OUTPUT.height >> 1]]);
    assert.deepEqual([photo.width, photo.height], [OUTPUT.width, OUTPUT.height]);
    for (const rgb of photo.rgb) assert.ok(rgb.every((v, i) => Math.abs(v - sway.colour[i]) <= 16), `photograph pixel ${rgb}`);

    assert.deepEqual(await invokeIn(app, 'capture', 'capture_finish', { x0: 0.1, y0: 0.1, x1: 0.4, y1: 0.5 }), { v: 1 });
    // Done closes the overlay, and its page with it: no answer to wait for there.
    await evalIn(app.controlSocket, 'capture', "window.AmbrisaDesktop.invoke('capture_done'), true");
    await waitFor(async () => !(await windowState(app.controlSocket, 'capture')).exists, { what: 'overlay closed' });
    // The popup comes back and its page takes the region itself as a thumbnail; when it has not
    // (yet), the region is taken here.
    const thumb = "document.querySelector('#thumbs .thumb img')";
    const source = await waitFor(async () => {
      if (await evalIn(app.controlSocket, 'quick', `!!(${thumb} && ${thumb}.complete && ${thumb}.naturalWidth > 0)`)) return thumb;
      const got = await invokeIn(app, 'quick', 'capture_take');
      if (!got.v?.length) return null;
      await evalIn(app.controlSocket, 'quick', `(window.__region = new Image(), window.__region.src = ${JSON.stringify(got.v[0])}, true)`);
      return 'window.__region';
    }, { what: 'the region taken by the popup' });
    const region = await picturePixels(app, 'quick', source, [[0, 0], [100, 100]]);
    assert.deepEqual([region.width, region.height], [Math.trunc(0.3 * OUTPUT.width), Math.trunc(0.4 * OUTPUT.height)]);
    for (const rgb of region.rgb) assert.deepEqual(rgb, sway.colour);
  } finally {
    await app.kill();
    await host.stop();
  }
});
