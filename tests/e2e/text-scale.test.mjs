// The desktop's text size in the real program: an XSETTINGS daemon sets GTK's text resolution as
// a desktop's "Large text" does; the pages are zoomed by it at start and follow its changes, the
// quick window grows by the same factor, the Computer window's page reflows without being cut, and
// the capture overlay is never zoomed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { e2eTest, startApp, tmpHome, waitFor, windowState, evalIn, key } from './lib/harness.mjs';

/** An xsettingsd serving Xft/DPI for `scale`; set(scale) changes it as a desktop would. */
function xsettings(home, scale) {
  const config = join(home, 'xsettingsd.conf');
  const write = (s) => writeFileSync(config, `Xft/DPI ${Math.round(96 * 1024 * s)}\n`);
  write(scale);
  const daemon = spawn('xsettingsd', ['-c', config], { stdio: 'ignore' });
  return {
    set(s) {
      write(s);
      daemon.kill('SIGHUP');
    },
    stop() {
      daemon.kill('SIGTERM');
    },
  };
}

const pageWidth = (app, label) => evalIn(app.controlSocket, label, 'window.innerWidth');

e2eTest('pages follow the desktop text scale; the quick window grows with it', async () => {
  const home = tmpHome();
  const settings = xsettings(home, 1.5);
  const app = startApp({ home, args: ['--hidden'] });
  try {
    await windowState(app.controlSocket, 'main');
    const ask = startApp({ home, args: ['ambrisa://ask'] });
    assert.equal((await ask.exited).code, 0);
    const quick = await waitFor(async () => {
      const state = await windowState(app.controlSocket, 'quick');
      return state.visible && state.width === 1020 && state;
    }, { what: 'the quick window at 1.5 times its size' });
    assert.equal(quick.height, 234);
    // Placed as always: centred, a quarter down the 1920 x 1080 screen of scripts/with-desktop.sh.
    assert.deepEqual([quick.x, quick.y], [(1920 - 1020) / 2, 1080 / 4]);
    // The page lays out as at 1x once the view has its new size.
    await waitFor(async () => (await pageWidth(app, 'quick')) === 680, { what: 'the quick page 680 wide' });

    // The capture overlay shows the screen's own pixels: one page pixel per screen pixel.
    await evalIn(app.controlSocket, 'quick', "document.getElementById('shot').click()");
    const overlay = await waitFor(async () => {
      const state = await windowState(app.controlSocket, 'capture');
      return state.exists && state.visible && state;
    }, { what: 'the capture overlay' });
    assert.equal(await pageWidth(app, 'capture'), overlay.width);
    await key('Escape');
    await waitFor(async () => !(await windowState(app.controlSocket, 'capture')).exists, { what: 'the overlay closed' });

    const computer = startApp({ home, args: ['ambrisa://computer'] });
    assert.equal((await computer.exited).code, 0);
    await waitFor(() => evalIn(app.controlSocket, 'computer', "document.readyState === 'complete'"), { what: 'the Computer page' });
    const win = await windowState(app.controlSocket, 'computer');
    assert.equal(await pageWidth(app, 'computer'), Math.floor(win.width / 1.5));
    assert.equal(await evalIn(app.controlSocket, 'computer',
      // 1120 / 1.5 leaves a fraction of a pixel, which the scroll width rounds up.
      'document.documentElement.scrollWidth <= window.innerWidth + 1'), true, 'nothing cut off sideways');

    // Back to normal text: followed without a restart.
    settings.set(1);
    await waitFor(async () => (await windowState(app.controlSocket, 'quick')).width === 680, { what: 'the quick window at 1x' });
    await waitFor(async () => (await pageWidth(app, 'computer')) === win.width, { what: 'the Computer page at 1x' });
  } finally {
    await app.kill();
    settings.stop();
  }
});
