// File intake of the Computer window in the real program: the files last picked in the real file
// dialog are the only ones the page can read, read as text, as a picture or skipped as too big, and
// the service's and Node.js's pages open in the browser. The bridge is called from the page by the
// control channel, as the page's own script calls it.
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  e2eTest, startApp, tmpHome, recorderEnv, readOpened, waitFor, windowState, focusedWindow, sleep,
  activeWindow, key, type,
} from './lib/harness.mjs';
import { COMPUTER_TITLE as TITLE, answerDialog, begin, invoke, pageReady } from './lib/workspace.mjs';

/** Picks one file in the dialog; answers the items the command gave the page. */
async function pick(app, path) {
  const picked = await begin(app, 'computer_pick_files');
  await answerDialog(app, path);
  const answer = await picked.answer();
  await focusedWindow(app, 'computer', TITLE);
  return answer;
}

e2eTest('picked files are read as the page asks, and only they; the known pages open in the browser', async () => {
  const home = tmpHome();
  recorderEnv(home);
  const files = join(realpathSync(home), 'intake');
  mkdirSync(files);
  writeFileSync(join(files, 'notes.txt'), 'hello intake\n');
  writeFileSync(join(files, 'PIC.PNG'), Buffer.from([0x89, 0x50, 0x4e, 0x47]));
  writeFileSync(join(files, 'big.txt'), 'a'.repeat(600 * 1000));
  writeFileSync(join(files, 'other.txt'), 'never picked');

  const app = startApp({ home, args: ['--hidden'] });
  try {
    await windowState(app.controlSocket, 'main');
    startApp({ home, args: ['ambrisa://computer'] });
    await focusedWindow(app, 'computer', TITLE);
    await pageReady(app);

    const notes = join(files, 'notes.txt');
    assert.deepEqual(await invoke(app, 'computer_read_dropped', { path: notes }), { ok: false, error: 'not dropped' });

    assert.deepEqual(await pick(app, null), { ok: true, value: [] });
    assert.deepEqual(await pick(app, notes),
      { ok: true, value: [{ path: notes, name: 'notes.txt', dir: false, size: 13, image: false }] });
    assert.deepEqual(await invoke(app, 'computer_read_dropped', { path: notes }),
      { ok: true, value: { kind: 'text', data: 'hello intake\n' } });

    // Each pick is a batch of its own and replaces the last.
    const picture = join(files, 'PIC.PNG');
    assert.deepEqual((await pick(app, picture)).value.map((item) => [item.name, item.image]), [['PIC.PNG', true]]);
    assert.deepEqual(await invoke(app, 'computer_read_dropped', { path: picture }),
      { ok: true, value: { kind: 'image', data: 'data:image/png;base64,iVBORw==' } });
    assert.deepEqual(await invoke(app, 'computer_read_dropped', { path: notes }), { ok: false, error: 'not dropped' });

    const big = join(files, 'big.txt');
    assert.equal((await pick(app, big)).value[0].size, 600 * 1000);
    assert.deepEqual(await invoke(app, 'computer_read_dropped', { path: big }),
      { ok: true, value: { kind: 'skip', data: 'big' } });
    assert.deepEqual(await invoke(app, 'computer_add_dropped_folder', { path: big }),
      { ok: false, error: 'not a folder' });
    assert.deepEqual(await invoke(app, 'computer_read_dropped', { path: join(files, 'other.txt') }),
      { ok: false, error: 'not dropped' });

    for (const what of ['keys', 'node', 'elsewhere'])
      assert.deepEqual(await invoke(app, 'computer_open', { what }), { ok: true, value: null });
    await waitFor(() => readOpened(home).length >= 2, { what: 'two pages opened' });
    await sleep(500);
    const origin = process.env.AMBRISA_SERVICE_ORIGIN.replace(/\/$/, '');
    // Each address goes to the browser on its own, so they may arrive in either order.
    assert.deepEqual(readOpened(home).sort(), [`${origin}/developers`, 'https://nodejs.org/en/download'].sort());
  } finally {
    await app.kill();
  }
});

/** Waits until a dialog of the program is in front of the Computer window; answers its title. */
const dialogInFront = (app) => waitFor(async () => {
  const active = await activeWindow();
  return active?.pid === app.pid && active.name !== TITLE ? active.name : null;
}, { what: 'the dialog in front' });

/**
 * Chooses `name` in the folder the dialog opened in: typed as a location relative to it. X
 * delivers the keys in order, and the location entry takes each as it comes, so Return follows
 * the whole name with no pause; the dialog then leaves the front.
 */
async function chooseWhereOpened(app, name) {
  await key('ctrl+l');
  await type(name);
  await key('Return');
  await waitFor(async () => {
    const active = await activeWindow();
    return !(active?.pid === app.pid && active.name !== TITLE);
  }, { what: `the dialog closed after choosing ${name}` });
}

e2eTest('the dialogs carry the titles of the desktop\'s own in the user\'s language and open in the home folder', async () => {
  for (const [language, folderTitle, filesTitle] of [
    ['en_US', 'Select Folder', 'Open'],
    ['de_DE', 'Ordner auswählen', 'Öffnen'],
  ]) {
    const home = tmpHome();
    const real = realpathSync(home);
    mkdirSync(join(real, 'at home'));
    writeFileSync(join(real, 'at home.txt'), 'found at home\n');
    const app = startApp({ home, args: ['--hidden'], env: { LANGUAGE: language, LANG: `${language}.UTF-8` } });
    try {
      await windowState(app.controlSocket, 'main');
      startApp({ home, args: ['ambrisa://computer'] });
      await focusedWindow(app, 'computer', TITLE);
      await pageReady(app);

      const added = await begin(app, 'computer_add_folder');
      assert.equal(await dialogInFront(app), folderTitle);
      await chooseWhereOpened(app, 'at home/');
      assert.deepEqual(await added.answer(), { ok: true, value: join(real, 'at home') }, language);
      await focusedWindow(app, 'computer', TITLE);

      const picked = await begin(app, 'computer_pick_files');
      assert.equal(await dialogInFront(app), filesTitle);
      await chooseWhereOpened(app, 'at home.txt');
      const { value } = await picked.answer();
      assert.deepEqual(value.map((item) => item.path), [join(real, 'at home.txt')], language);
      await focusedWindow(app, 'computer', TITLE);
    } finally {
      await app.kill();
    }
  }
});
