// Start-up, the start page's probe and the single instance, in the real program.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import {
  e2eTest, evalIn, waitForMainPath, startApp, startService, tmpHome, waitFor, windowState, clickAt, sleep,
} from './lib/harness.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

const onPath = (app, path) => waitForMainPath(app, service, path);

e2eTest('starts, probes the service and shows its chat page with the bridge', async () => {
  await service.reset();
  const app = startApp({ home: tmpHome() });
  try {
    const w = await onPath(app, '/chat');
    assert.equal(w.visible, true);
    const requests = await service.requests();
    assert.ok(requests.some((r) => r.path === '/robots.txt'), 'the start page probed the service');
    const info = await waitFor(async () => (await service.records())
      .find((r) => r.kind === 'bridge' && r.command === 'desktop_info'), { what: 'desktop_info record' });
    assert.equal(info.ok, true);
    assert.deepEqual(Object.keys(info.value), ['version', 'platform', 'quick_shortcut', 'capture', 'update', 'updating']);
    // The start page is gone from the history: it was replaced, not pushed.
    assert.equal(await evalIn(app.controlSocket, 'main', 'history.length'), 1);
  } finally {
    await app.kill();
  }
});

e2eTest('with the service down the offline panel shows, and Try again moves on once it is back', async () => {
  await service.stop();
  const app = startApp({ home: tmpHome() });
  try {
    await waitFor(async () => {
      const w = await windowState(app.controlSocket);
      return w.url?.startsWith('app://') && await evalIn(app.controlSocket, 'main',
        "!document.getElementById('m').hidden");
    }, { timeout: 20000, what: 'offline panel' });
    assert.equal(await evalIn(app.controlSocket, 'main', "document.getElementById('b').textContent"),
      'Try again');
    service = await startService();
    // The button is the panel's last element; click it where the user would.
    const w = await windowState(app.controlSocket);
    const box = await evalIn(app.controlSocket, 'main',
      "(() => { const r = document.getElementById('b').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    await clickAt(w.x + Math.round(box[0]), w.y + Math.round(box[1]));
    await onPath(app, '/chat');
  } finally {
    await app.kill();
  }
});

e2eTest('"--hidden" builds the main window without showing it; other spellings show it', async () => {
  const hidden = startApp({ home: tmpHome(), args: ['--hidden'] });
  try {
    await onPath(hidden, '/chat');  // the page still loads behind the scenes
    assert.equal((await windowState(hidden.controlSocket)).visible, false);
  } finally {
    await hidden.kill();
  }
  const shown = startApp({ home: tmpHome(), args: ['-hidden', '--HIDDEN'] });
  try {
    assert.equal((await onPath(shown, '/chat')).visible, true);
  } finally {
    await shown.kill();
  }
});

e2eTest('a start link selects the start address through the start page', async () => {
  for (const [link, path] of [['ambrisa://settings', '/settings'], ['ambrisa://a//b', '/chat'],
    ['ambrisa:////evil.example', '/chat'], ['ambrisa://computer', '/computer']]) {
    await service.reset();
    const app = startApp({ home: tmpHome(), args: [link] });
    try {
      await onPath(app, path);
      const paths = (await service.requests()).map((r) => r.path);
      assert.ok(paths.indexOf('/robots.txt') < paths.indexOf(path), `${link}: probed before loading`);
    } finally {
      await app.kill();
    }
  }
});

e2eTest('a second start hands over: no link brings the window up, a link navigates', async () => {
  const home = tmpHome();
  const app = startApp({ home, args: ['--hidden'] });
  try {
    await onPath(app, '/chat');
    assert.equal((await windowState(app.controlSocket)).visible, false);

    const second = startApp({ home, args: [] });
    assert.equal((await second.exited).code, 0);
    await waitFor(async () => {
      const w = await windowState(app.controlSocket);
      return w.visible && w.focused;
    }, { what: 'main window up and focused after a second start' });

    const third = startApp({ home, args: ['ambrisa://settings'] });
    assert.equal((await third.exited).code, 0);
    const w = await onPath(app, '/settings');
    assert.equal(w.visible, true);
    await sleep(300);
    assert.equal(app.running, true, 'the first instance runs on');
  } finally {
    await app.kill();
  }
});
