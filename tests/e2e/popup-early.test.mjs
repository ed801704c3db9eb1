// The popup's page loads a moment after start-up, so that its web process does not hold up the
// chat page; a popup summoned before then comes up once its page has loaded, never empty.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import {
  e2eTest, startApp, startService, tmpHome, waitFor, windowState, evalIn, key, type, focusedQuick,
} from './lib/harness.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

e2eTest('summoned right after start, the popup comes up with its page loaded and takes keys typed at once', async () => {
  const app = startApp({ home: tmpHome() });
  try {
    const quick = await waitFor(async () => {
      const w = await windowState(app.controlSocket, 'quick', { timeout: 2000 }).catch(() => null);
      return w?.exists && w;
    }, { what: 'the popup built', interval: 20 });
    // Its page waits for its time: nothing loaded yet (unless this machine took that long to
    // get here, when the press below meets a loaded popup, which must work as well).
    const early = quick.url === null;
    await key('ctrl+alt+space');
    // Whatever the page shows each time the popup is seen on the screen until it has the focus.
    const seen = [];
    await waitFor(async () => {
      const w = await windowState(app.controlSocket, 'quick');
      if (!w.visible) return false;
      seen.push(await evalIn(app.controlSocket, 'quick', "document.readyState + ' ' + location.pathname"));
      return w.focused;
    }, { what: 'the popup shown with the focus', interval: 20 });
    assert.ok(seen.length > 0);
    assert.deepEqual(seen.filter((page) => page !== 'complete /quick.html'), [],
      'the popup is on the screen only with its page loaded');
    await focusedQuick(app);
    await type('an early question');
    assert.equal(await evalIn(app.controlSocket, 'quick', "document.getElementById('q').value"), 'an early question',
      early ? 'typed into the popup summoned before its page had loaded' : 'typed into the popup');
  } finally {
    await app.kill();
  }
});
