// desktop_notify in the real program: the chat page asks, the desktop's notification server on
// the private session bus records what arrives.
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { after, before } from 'node:test';
import { promisify } from 'node:util';
import {
  e2eTest, evalIn, waitForMainPath, startApp, startService, tmpHome, waitFor, windowState, clickAt,
  activeWindowPid, screenPoint, CHAT_PARTS,
  focusedMain, key,
} from './lib/harness.mjs';
import { startNotificationServer } from './fixtures/notify/notification-server.mjs';

const run = promisify(execFile);

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

/** The page's desktop_notify calls that have been answered so far. */
const notifyAnswers = async () => (await service.records())
  .filter((r) => r.kind === 'bridge' && r.command === 'desktop_notify');

e2eTest('the chat page notifies only once the main window has lost the focus', async () => {
  await service.reset();
  const server = await startNotificationServer();
  const app = startApp({ home: tmpHome() });
  let other;
  try {
    const w = await waitForMainPath(app, service, '/chat');
    await focusedMain(app);
    const notify = screenPoint(w, CHAT_PARTS.notify);

    // The user reads the chat: the call is answered and nothing reaches the desktop. The
    // notification would be delivered before the answer, so the empty record is final.
    await clickAt(notify.x, notify.y);
    const first = await waitFor(async () => (await notifyAnswers())[0], { what: 'first desktop_notify answered' });
    assert.deepEqual([first.ok, first.value], [true, null]);
    assert.equal((await windowState(app.controlSocket)).focused, true, 'the window kept the focus');
    assert.deepEqual(server.received(), []);

    // Click again, then the user turns to another program before the page calls.
    await clickAt(notify.x, notify.y);
    // xmessage takes the keyboard focus (xclock and xeyes never do).
    other = spawn('xmessage', ['-name', 'ambrisa-test-other', 'another program'], { stdio: 'ignore' });
    const id = await waitFor(async () => {
      try {
        return (await run('xdotool', ['search', '--onlyvisible', '--classname', 'ambrisa-test-other'])).stdout.trim().split('\n')[0];
      } catch { return null; }
    }, { what: 'the other window' });
    await run('xdotool', ['windowactivate', '--sync', id]);
    await waitFor(async () => !(await windowState(app.controlSocket)).focused, { what: 'focus lost' });

    const [shown] = await waitFor(() => server.received().length && server.received(), { what: 'notification' });
    assert.equal(shown.summary, 'Ambrisa Chat');
    assert.equal(shown.body, 'Your answer is ready.');
    assert.equal(shown.app_name, 'Ambrisa');
    assert.equal(shown.app_icon, 'com.ambrisa.desktop');
    assert.equal(shown.hints['desktop-entry'], 'com.ambrisa.desktop');
    // The page records its answer after the notification went out.
    await waitFor(async () => (await notifyAnswers()).length === 2, { what: 'second desktop_notify answered' });
    assert.equal(server.received().length, 1);
  } finally {
    other?.kill();
    await app.kill();
    await server.stop();
  }
});

e2eTest('long texts arrive cut by characters, and a markup server gets them escaped', async () => {
  const server = await startNotificationServer({ caps: 'body,body-markup' });
  // Hidden from the start, so the chat is not in front of the user.
  const app = startApp({ home: tmpHome(), args: ['--hidden'] });
  try {
    await waitForMainPath(app, service, '/chat');
    // The page's own call, as its script would make it (no click: the window is hidden).
    await evalIn(app.controlSocket, 'main',
      "window.AmbrisaDesktop.invoke('desktop_notify', { title: 'T'.repeat(100), body: '<b>&</b> ' + '\\u{1F600}'.repeat(300) }); true");
    const [shown] = await waitFor(() => server.received().length && server.received(), { what: 'notification' });
    assert.equal(shown.summary, 'T'.repeat(80));
    // 9 characters of text, then 231 of the 300 emoji make 240.
    assert.equal(shown.body, `&lt;b&gt;&amp;&lt;/b&gt; ${'\u{1F600}'.repeat(231)}`);
  } finally {
    await app.kill();
    await server.stop();
  }
});

e2eTest('a notification server that never answers leaves every window working', async () => {
  await service.reset();
  const server = await startNotificationServer({ hang: true });
  const app = startApp({ home: tmpHome(), args: ['--hidden'] });
  try {
    await waitForMainPath(app, service, '/chat');
    await evalIn(app.controlSocket, 'main',
      "window.devService.call('desktop_notify', { title: 'Stuck', body: 'never answered' }); true");
    const [pending] = await waitFor(() => server.received().length && server.received(), { what: 'notification sent' });
    assert.equal(pending.summary, 'Stuck');

    // The server now holds the call for as long as the caller is willing to wait (25 s). The
    // page has its answer, the control channel answers at once, and the shortcut works.
    const answer = await waitFor(async () => (await notifyAnswers())[0], { timeout: 3000, what: 'desktop_notify answered' });
    assert.deepEqual([answer.ok, answer.value], [true, null]);
    assert.equal(await evalIn(app.controlSocket, 'main', '6 * 7', { timeout: 3000 }), 42);
    await key('ctrl+shift+o');
    await waitFor(async () => (await windowState(app.controlSocket, 'main', { timeout: 3000 })).visible,
      { timeout: 5000, what: 'main window shown by the shortcut' });
    assert.equal(server.received().length, 1);
  } finally {
    await app.kill();
    await server.stop();
  }
});
