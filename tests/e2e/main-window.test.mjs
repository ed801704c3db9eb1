// The main window's rules: closing hides, foreign addresses leave, frames get no bridge, and the
// window keeps its place across restarts.
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';
import {
  e2eTest, evalIn, waitForMainPath, startApp, startService, tmpHome, recorderEnv, readOpened, waitFor,
  windowState, clickAt, key, sleep, CHAT_LINKS, rectCenter,
} from './lib/harness.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

const onPath = (app, path) => waitForMainPath(app, service, path);

e2eTest('closing the main window hides it and the program stays', async () => {
  const app = startApp({ home: tmpHome() });
  try {
    await onPath(app, '/chat');
    await waitFor(async () => (await windowState(app.controlSocket)).focused, { what: 'focus' });
    await key('alt+F4');
    await waitFor(async () => !(await windowState(app.controlSocket)).visible, { what: 'hidden' });
    await sleep(500);
    const w = await windowState(app.controlSocket);
    assert.equal(w.exists, true);
    assert.equal(w.url, `${service.url}/chat`, 'the page stays loaded');
    assert.equal(app.running, true);
  } finally {
    await app.kill();
  }
});

e2eTest('mail and plain http links go to the default handler; the window stays on the chat', async () => {
  const home = tmpHome();
  recorderEnv(home);
  const app = startApp({ home });
  try {
    const w = await onPath(app, '/chat');
    for (const [rect, expected] of [[CHAT_LINKS.mailto, 'mailto:someone@example.invalid'],
      [CHAT_LINKS.plainHttp, 'http://example.invalid/plain'],
      [CHAT_LINKS.developersBlank, `${service.url}/developers`]]) {
      const { x, y } = rectCenter(w.x, w.y, rect);
      await clickAt(x, y);
      await waitFor(() => readOpened(home).includes(expected), { what: `${expected} handed over` });
    }
    const after = await windowState(app.controlSocket);
    assert.equal(after.url, `${service.url}/chat`);
    assert.equal(after.visible, true);

    // Another https page of the same site loads in the window itself.
    const { x, y } = rectCenter(w.x, w.y, CHAT_LINKS.settings);
    await clickAt(x, y);
    await onPath(app, '/settings');
  } finally {
    await app.kill();
  }
});

e2eTest('a cross-origin frame inside the chat page cannot reach native commands', async () => {
  await service.reset();
  const app = startApp({ home: tmpHome() });
  try {
    await onPath(app, '/chat');
    // Test set-up, not a user action: open the chat page variant that holds the foreign frame.
    // The frame tries the bridge object and, since it has none, the bridge's message handler.
    await evalIn(app.controlSocket, 'main', "location.href = '/chat?frame=1&handlers=ambrisaBridge'; true");
    const frame = await waitFor(async () => (await service.records()).find((r) => r.kind === 'frame'),
      { timeout: 20000, what: 'frame record' });
    assert.equal(frame.ok, false, JSON.stringify(frame));
    assert.match(JSON.stringify(frame.attempts), /bad message/, 'the handler was reached and refused it');
    // The top page itself still can.
    const top = (await service.records()).filter((r) => r.kind === 'bridge' && r.command === 'desktop_info');
    assert.ok(top.some((r) => r.ok), 'the chat page itself got desktop_info');
  } finally {
    await app.kill();
  }
});

e2eTest('the window state survives a restart and a corrupt state file is ignored', async () => {
  const home = tmpHome();
  const stateFile = join(home, '.config', 'com.ambrisa.desktop', '.window-state.json');
  const first = startApp({ home });
  try {
    await onPath(first, '/chat');
    // Resize and move the way the window manager would.
    const { execFileSync } = await import('node:child_process');
    const id = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(first.pid), '--name', '^Ambrisa$'])
      .toString().trim().split('\n')[0];
    execFileSync('xdotool', ['windowsize', id, '900', '700']);
    execFileSync('xdotool', ['windowmove', id, '100', '80']);
    await waitFor(() => {
      try { return JSON.parse(readFileSync(stateFile, 'utf8')).main?.width === 900; } catch { return false; }
    }, { what: 'state saved' });
  } finally {
    await first.kill();
  }
  const second = startApp({ home });
  try {
    const w = await onPath(second, '/chat');
    assert.equal(w.width, 900);
    assert.equal(w.height, 700);
  } finally {
    await second.kill();
  }

  mkdirSync(join(home, '.config', 'com.ambrisa.desktop'), { recursive: true });
  writeFileSync(stateFile, '{"main": {"x": 1, "width": ');
  const third = startApp({ home });
  try {
    const w = await onPath(third, '/chat');
    assert.equal(w.visible, true);
    assert.equal(w.width, 1200);
    // The torn file is replaced by a whole one.
    await waitFor(() => {
      try { return JSON.parse(readFileSync(stateFile, 'utf8')).main.width === 1200; } catch { return false; }
    }, { what: 'a whole state file again' });
  } finally {
    await third.kill();
  }
});
