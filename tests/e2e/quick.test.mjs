// The quick-ask popup in the real program: summoned by the global shortcut or an ambrisa://ask
// link, typed into with real keys, and its question taken by the stand-in chat page.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before } from 'node:test';
import { promisify } from 'node:util';
import {
  e2eTest, waitForMainPath, startApp, startService, tmpHome, waitFor, windowState, evalIn, key, type, clickAt,
  sleep, activeWindow, CHAT_LINKS, rectCenter, dropPicture,
  focusedMain, focusedQuick,
} from './lib/harness.mjs';
import { DOT_PNG } from './lib/pictures.mjs';

const run = promisify(execFile);
const SCREEN = { width: 1920, height: 1080 }; // scripts/with-desktop.sh

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

const quickState = (app) => windowState(app.controlSocket, 'quick');

const hiddenQuick = (app) => waitFor(async () => !(await quickState(app)).visible, { what: 'quick window hidden' });

/** What the chat page took through desktop_take_pending and got a question for. */
async function questionsTaken() {
  return (await service.records()).filter((r) => r.kind === 'bridge' && r.command === 'desktop_take_pending' && r.ok && r.value);
}

const questionArrives = () => waitFor(async () => {
  const taken = await questionsTaken();
  return taken.length > 0 && taken;
}, { what: 'the chat page took a question' });

/** Starts the program and waits until its chat page has loaded and asked for a question once. */
async function startOnChat(home = tmpHome()) {
  await service.reset();
  const app = startApp({ home });
  await waitForMainPath(app, service, '/chat');
  await waitFor(async () => (await service.records()).some((r) => r.command === 'desktop_take_pending'),
    { what: 'the chat page asked for a question at load' });
  return { app, home };
}

/** A second start with an ambrisa://ask link, as the desktop does when such a link is opened. */
async function openAskLink(home) {
  const second = startApp({ home, args: ['ambrisa://ask'] });
  const { code } = await second.exited;
  assert.equal(code, 0, 'the second start hands over and ends');
}

e2eTest('an ask link shows the popup centred a quarter down; Enter hands the question to the chat page', async () => {
  const { app, home } = await startOnChat();
  try {
    await run('xdotool', ['mousemove', '1500', '900']);
    await openAskLink(home);
    const w = await focusedQuick(app);
    assert.deepEqual({ x: w.x, y: w.y, width: w.width, height: w.height },
      { x: Math.trunc((SCREEN.width - 680) / 2), y: Math.trunc(SCREEN.height / 4), width: 680, height: 156 });

    const question = 'What is the capital of Sweden? (2 + 2 = 4, "quotes")';
    await type(question);
    await key('Return');

    await hiddenQuick(app);
    const taken = await questionArrives();
    assert.equal(taken.length, 1);
    assert.deepEqual(taken[0].value, { text: question, image: null, images: [] });
    assert.equal(taken[0].page, '/chat');
    await focusedMain(app);
    // The chat page shows what it took.
    assert.equal(await evalIn(app.controlSocket, 'main', "document.querySelector('#pending .text').textContent"),
      `New question: ${question}`);
    // The form is empty for the next question.
    assert.equal(await evalIn(app.controlSocket, 'quick', "document.getElementById('q').value"), '');
  } finally {
    await app.kill();
  }
});

e2eTest('Ctrl+Alt+Space toggles the popup; from another service page the main window goes to the chat', async () => {
  const { app } = await startOnChat();
  try {
    const main = await windowState(app.controlSocket);
    const settings = rectCenter(main.x, main.y, CHAT_LINKS.settings);
    await clickAt(settings.x, settings.y);
    await waitForMainPath(app, service, '/settings');

    await run('xdotool', ['mousemove', '200', '900']);
    await key('ctrl+alt+space');
    const w = await focusedQuick(app);
    assert.deepEqual({ x: w.x, y: w.y }, { x: Math.trunc((SCREEN.width - 680) / 2), y: Math.trunc(SCREEN.height / 4) });
    await key('ctrl+alt+space');
    await hiddenQuick(app);
    await sleep(300);
    assert.equal((await quickState(app)).visible, false, 'the release of the keys does not toggle again');
    await key('ctrl+alt+space');
    await focusedQuick(app);

    await type('from the settings page');
    await key('Return');
    await hiddenQuick(app);
    await waitForMainPath(app, service, '/chat');
    const taken = await questionArrives();
    assert.deepEqual(taken.map((r) => r.value.text), ['from the settings page']);
    await focusedMain(app);
  } finally {
    await app.kill();
  }
});

e2eTest('Escape and a click outside hide the popup; it keeps what was typed', async () => {
  const { app, home } = await startOnChat();
  try {
    await openAskLink(home);
    await focusedQuick(app);
    await type('half a question');
    await key('Escape');
    await hiddenQuick(app);

    await openAskLink(home);
    await focusedQuick(app);
    assert.equal(await evalIn(app.controlSocket, 'quick', "document.getElementById('q').value"), 'half a question');
    // Shown again, the text is selected: typing replaces it.
    assert.equal(await evalIn(app.controlSocket, 'quick',
      "(() => { const q = document.getElementById('q'); return document.activeElement === q && q.selectionEnd - q.selectionStart; })()"),
      'half a question'.length);

    // A click on the main window, outside the popup.
    const main = await windowState(app.controlSocket);
    await clickAt(main.x + 60, main.y + main.height - 40);
    await hiddenQuick(app);
    assert.equal((await windowState(app.controlSocket)).visible, true);
    assert.deepEqual(await questionsTaken(), [], 'nothing was sent');
  } finally {
    await app.kill();
  }
});

e2eTest('a dropped picture shows as a thumbnail and reaches the chat page with the question', async () => {
  const { app, home } = await startOnChat();
  try {
    await openAskLink(home);
    await focusedQuick(app);
    // Test set-up: a DOM drop of one PNG file, as the web view delivers a file dragged onto it.
    await dropPicture(app, 'quick');
    // One thumbnail, showing the 1 x 1 picture once it has loaded.
    await waitFor(() => evalIn(app.controlSocket, 'quick', `(() => {
      const thumbs = document.querySelectorAll('#thumbs .thumb img');
      return thumbs.length === 1 && thumbs[0].complete && thumbs[0].naturalWidth === 1;
    })()`), { what: 'a thumbnail of the dropped picture' });
    assert.equal(await evalIn(app.controlSocket, 'quick', "document.querySelectorAll('#thumbs .thumb img').length"), 1);

    await type('what is on this picture?');
    await key('Return');
    const [taken] = await questionArrives();
    const url = `data:image/png;base64,${DOT_PNG}`;
    assert.deepEqual(taken.value, { text: 'what is on this picture?', image: url, images: [url] });
    await waitFor(() => evalIn(app.controlSocket, 'main', "document.querySelectorAll('#pending img').length === 1"),
      { what: 'the chat page shows the picture' });
  } finally {
    await app.kill();
  }
});

/** Test set-up: a DOM drop of a PNG file of `bytes` zero bytes on the popup, as the web view delivers a dragged file. */
const dropFileOf = (app, bytes) => evalIn(app.controlSocket, 'quick', `(() => {
  const transfer = new DataTransfer();
  transfer.items.add(new File([new Uint8Array(${bytes})], 'big.png', { type: 'image/png' }));
  document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  return true;
})()`);

e2eTest('a picture the desktop would drop is refused in the popup, which keeps a blank question', async () => {
  const { app, home } = await startOnChat();
  const quick = (js) => evalIn(app.controlSocket, 'quick', js);
  const thumbs = "document.querySelectorAll('#thumbs .thumb').length";
  try {
    await openAskLink(home);
    await focusedQuick(app);
    // Under 15 MiB, yet 20000002 bytes as a data URL: more than the desktop keeps.
    await dropFileOf(app, 14999985);
    await waitFor(() => quick("document.getElementById('note').textContent === 'Picture too large (max 15 MB)'"),
      { what: 'the too-large notice', timeout: 20000 });
    assert.equal(await quick(thumbs), 0);

    await type('  ');
    await key('Return');
    await sleep(500);
    assert.equal((await quickState(app)).visible, true, 'nothing to ask: the popup stays');
    assert.equal(await quick("document.getElementById('q').value"), '  ');
    assert.deepEqual(await questionsTaken(), []);

    // Had such a question got through, the desktop would have said that it kept nothing.
    await quick(`(() => {
      window.__stored = 'waiting';
      window.AmbrisaDesktop.invoke('quick_submit', { text: '\\u0085', image: null, images: ['data:text/plain;base64,aGk='] })
        .then((v) => { window.__stored = String(v); }, (e) => { window.__stored = String(e); });
      return true;
    })()`);
    assert.equal(await waitFor(() => quick("window.__stored === 'waiting' ? null : window.__stored"),
      { what: 'the answer to quick_submit' }), 'false');
    assert.equal((await quickState(app)).visible, true);

    // 14999982 bytes are 19999998 as a data URL: kept, and they reach the chat page.
    await dropFileOf(app, 14999982);
    await waitFor(() => quick(`${thumbs} === 1`), { what: 'a thumbnail of the large picture', timeout: 20000 });
    await focusedQuick(app);
    await key('Return');
    await hiddenQuick(app);
    const [taken] = await questionArrives();
    assert.equal(taken.value.text, '  ');
    assert.deepEqual(taken.value.images.map((url) => url.length), [19999998]);
    assert.equal(await quick(`document.getElementById('q').value + ${thumbs}`), '0', 'what was sent is cleared');
  } finally {
    await app.kill();
  }
});

e2eTest('dragging the bar moves the popup, which stays shown with the focus', async () => {
  const { app, home } = await startOnChat();
  try {
    await openAskLink(home);
    const before = await focusedQuick(app);
    // The middle of the bar, between the name and the key hint.
    const from = { x: before.x + 340, y: before.y + 14 };
    await run('xdotool', ['mousemove', String(from.x), String(from.y), 'sleep', '0.1', 'mousedown', '1']);
    try {
      // The window manager has taken over the pointer (and with it the keyboard) for the move.
      await waitFor(async () => !(await quickState(app)).focused, { what: 'the move to begin' });
      for (let step = 1; step <= 5; step += 1) {
        await run('xdotool', ['mousemove', String(from.x + 20 * step), String(from.y + 10 * step)]);
        await sleep(50);
      }
    } finally {
      await run('xdotool', ['mouseup', '1']);
    }
    const after = await focusedQuick(app);
    assert.deepEqual({ x: after.x, y: after.y }, { x: before.x + 100, y: before.y + 50 });
  } finally {
    await app.kill();
  }
});
