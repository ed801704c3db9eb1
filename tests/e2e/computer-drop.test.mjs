// Files dragged onto the Computer window from another program with real drag-and-drop: the page
// hears of them through its drag hook while they hover and gets the batch's items when they are
// dropped, only those files become readable, and the web view never opens a file itself.
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  e2eTest, startApp, tmpHome, waitFor, windowState, windowsNamed, focusedWindow,
} from './lib/harness.mjs';
import { COMPUTER_TITLE, inPage, invoke, pageReady } from './lib/workspace.mjs';
import { startDragSource, dragFrom, SOURCE_SIZE } from './lib/drag.mjs';

/** Keeps every call of the page's drag and drop hooks, the page's own hooks still running. */
const recordHooks = (app) => inPage(app, `(() => {
  window.__hooks = [];
  const drag = window.__ambDrag, drop = window.__ambDrop;
  window.__ambDrag = (shown, count) => { window.__hooks.push(['drag', shown, count]); return drag(shown, count); };
  window.__ambDrop = (items) => { window.__hooks.push(['drop', items]); return drop(items); };
  return true; })()`);
const hooks = (app) => inPage(app, 'window.__hooks');
const dropZoneShown = (app) => inPage(app, "!document.getElementById('dropzone').hidden");

e2eTest('files dragged from another program reach the page hooks; the web view never opens them', async () => {
  const home = tmpHome();
  const files = join(realpathSync(home), 'to drop');
  mkdirSync(join(files, 'a folder'), { recursive: true });
  writeFileSync(join(files, 'notes #1.txt'), 'dropped text\n');
  writeFileSync(join(files, 'shot.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47]));
  writeFileSync(join(files, 'never dropped.txt'), 'secret');
  const dropped = [join(files, 'notes #1.txt'), join(files, 'shot.png'), join(files, 'a folder')];

  const app = startApp({ home, args: ['--hidden'] });
  let source;
  try {
    await windowState(app.controlSocket, 'main');
    startApp({ home, args: ['ambrisa://computer'] });
    await focusedWindow(app, 'computer', COMPUTER_TITLE);
    await pageReady(app);
    await recordHooks(app);

    const [win] = await windowsNamed(`^${COMPUTER_TITLE}$`);
    const target = { x: win.x + Math.round(win.width / 2), y: win.y + Math.round(win.height / 2) };
    // The source beside the window where there is room (it stays above it anyway).
    const x = win.x + win.width + SOURCE_SIZE.width + 10 <= 1920 ? win.x + win.width + 10 : 10;
    source = await startDragSource(x, Math.min(win.y + win.height - SOURCE_SIZE.height, 1080 - SOURCE_SIZE.height - 40), dropped);

    // Over the window and out again, released on the bare desktop (a corner neither window
    // covers): the drop zone shows while they hover, and goes.
    const desktop = { x: win.x > 10 ? 5 : 1915, y: 5 };
    await dragFrom(source, target.x, target.y, {
      hovering: dropZoneShown.bind(null, app),
      end: desktop,
    });
    await waitFor(async () => !(await dropZoneShown(app)), { what: 'the drop zone gone' });
    await waitFor(() => source.ends().length === 1, { what: 'the first drag ended' });
    assert.deepEqual(await hooks(app), [['drag', true, 3], ['drag', false, 0]]);
    assert.deepEqual(source.ends(), ['end refused'], 'released outside the window: nothing taken');
    assert.deepEqual(await invoke(app, 'computer_read_dropped', { path: dropped[0] }), { ok: false, error: 'not dropped' });

    // Dropped: the hooks get the batch, the files become readable, the page stays where it is.
    await waitFor(async () => (await windowState(app.controlSocket, 'computer')).visible, { what: 'the window shown' });
    await dragFrom(source, target.x, target.y, { hovering: dropZoneShown.bind(null, app) });
    await waitFor(async () => (await hooks(app)).length >= 5, { what: 'the drop through the hook' });
    const calls = await hooks(app);
    assert.deepEqual(calls.slice(2, 4), [['drag', true, 3], ['drag', false, 0]]);
    assert.deepEqual(calls[4], ['drop', [
      { path: dropped[0], name: 'notes #1.txt', dir: false, size: 13, image: false },
      { path: dropped[1], name: 'shot.png', dir: false, size: 4, image: true },
      { path: dropped[2], name: 'a folder', dir: true, size: 0, image: false },
    ]]);
    assert.equal(calls.length, 5);
    await waitFor(() => source.ends().length === 2, { what: 'the second drag ended' });
    assert.equal(source.ends()[1], 'end accepted');
    assert.equal(await dropZoneShown(app), false);
    assert.match(await inPage(app, 'location.pathname'), /\/computer\.html$/);

    assert.deepEqual(await invoke(app, 'computer_read_dropped', { path: dropped[0] }),
      { ok: true, value: { kind: 'text', data: 'dropped text\n' } });
    assert.deepEqual(await invoke(app, 'computer_read_dropped', { path: join(files, 'never dropped.txt') }),
      { ok: false, error: 'not dropped' });
  } finally {
    await source?.stop();
    await app.kill();
  }
});
