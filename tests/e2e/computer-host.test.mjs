// The workspace agent host in the real program: the Computer window from the tray and from a link,
// folders added through the real folder dialog, the demo agent started from the folder list and
// signed in with a typed key, prompted and given a terminal command through the bridge, every
// message seen by the page's hook, desktop notifications for questions and approvals only while
// nobody looks at the window, the file manager asked to show a folder, and no agent process left
// once the program has ended. The page itself is driven elsewhere; here the bridge is mostly
// called from the page by the control channel.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join, basename, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import {
  e2eTest, startApp, tmpHome, homeEnv, recorderEnv, readOpened, waitFor, windowState, key, type, clickAt, focusedWindow, sleep,
} from './lib/harness.mjs';
import { COMPUTER_TITLE, agentsOf, answerDialog, begin, inPage, invoke, pageReady, screenCentre } from './lib/workspace.mjs';
import { startSniHost, registered, click } from './fixtures/tray/sni-host.mjs';
import { startNotificationServer } from './fixtures/notify/notification-server.mjs';
import { startFileManager } from './fixtures/file-manager/file-manager.mjs';

const QUESTION = 'How much detail do you want in the answer?';

const listFile = (home) => join(homeEnv(home).XDG_DATA_HOME, 'com.ambrisa.desktop', 'computer-folders.json');

/** A home with an empty project folder (its real path), and its folder list written when asked. */
function homeWithProject({ listed = false } = {}) {
  const home = tmpHome();
  const project = join(realpathSync(home), 'my project');
  mkdirSync(project);
  if (listed) {
    mkdirSync(dirname(listFile(home)), { recursive: true });
    writeFileSync(listFile(home), JSON.stringify({ folders: [project] }, null, 2));
  }
  return { home, project };
}

const send = (app, folder, msg) => invoke(app, 'computer_send', { folder, msg });

/** Wraps the page's __amb hook so that every call is kept, the page's own hook still running. */
const recordHook = async (app) => (await pageReady(app)) && inPage(app, `(() => {
  if (!window.__calls) {
    window.__calls = [];
    const page = window.__amb;
    window.__amb = (msg, folder) => { window.__calls.push({ msg, folder }); return page && page(msg, folder); };
  }
  return true; })()`);
const hookCalls = (app) => inPage(app, 'window.__calls');
/** The first recorded message of `type` after the first `after` calls. */
const hookMessage = (app, type, { after = 0, timeout = 30000 } = {}) => waitFor(async () => {
  const found = (await hookCalls(app)).slice(after).find((c) => c.msg.type === type);
  return found?.msg;
}, { timeout, what: `a "${type}" message through the page hook` });

e2eTest('from the tray: a folder added in the dialog, the demo agent signed in, prompted and running a command', async () => {
  const { home, project } = homeWithProject();
  const host = await startSniHost();
  const server = await startNotificationServer();
  const app = startApp({ home, args: ['--hidden'], env: { AMBRISA_DEMO_DELAY_MS: '0' } });
  try {
    await registered(host, app);
    await click(host, app, 'Computer (beta)');
    const win = await focusedWindow(app, 'computer', COMPUTER_TITLE);
    assert.deepEqual([win.width, win.height], [1120, 780]);
    await recordHook(app);

    // A cancelled dialog changes nothing; an accepted one writes the list.
    const cancelled = await begin(app, 'computer_add_folder');
    await answerDialog(app, null);
    assert.deepEqual(await cancelled.answer(), { ok: true, value: null });
    const added = await begin(app, 'computer_add_folder');
    await answerDialog(app, `${project}/`);
    assert.deepEqual(await added.answer(), { ok: true, value: project });
    assert.equal(readFileSync(listFile(home), 'utf8'), `{\n  "folders": [\n    ${JSON.stringify(project)}\n  ]\n}`);
    await focusedWindow(app, 'computer', COMPUTER_TITLE);

    // The folder opened from the list starts its agent; the key typed on the sign-in screen.
    await clickAt(...(await screenCentre(app, '#folders .open')));
    await hookMessage(app, 'auth.needed');
    await waitFor(() => inPage(app, "document.activeElement?.classList.contains('key') && document.activeElement.type === 'password'"),
      { what: 'the sign-in screen with its key input focused' });
    await type('demo-key');
    await key('Return');
    await hookMessage(app, 'ready');
    await waitFor(() => inPage(app, "!!document.querySelector('.welcome') && document.activeElement.id === 'q'"),
      { what: 'the chat view ready for a prompt' });
    assert.deepEqual(await invoke(app, 'computer_start', { folder: project, restart: false }), { ok: true, value: false });

    const beforePrompt = (await hookCalls(app)).length;
    await send(app, project, { type: 'prompt', text: 'hello there' });
    const done = await hookMessage(app, 'turn.completed', { after: beforePrompt });
    assert.equal(done.status, 'done');
    await send(app, project, { type: 'shell', command: 'echo host-$((6*7))' });
    await hookMessage(app, 'shell.end', { after: beforePrompt });

    const seen = await hookCalls(app);
    assert.ok(seen.every((c) => c.folder === project), 'every call names the folder');
    // The relay numbers each launch's messages; the desktop's own "started" comes first.
    const { confinement, ...hello } = seen[0].msg;
    assert.deepEqual(hello, { type: 'started', folder: project, seq: 1 });
    assert.equal(confinement.writable[0], project, 'the agent runs confined to its folder');
    assert.ok(seen.every((c, i) => i === 0 || c.msg.seq > seen[i - 1].msg.seq), 'numbered in order');
    const types = seen.map((c) => c.msg.type);
    for (const type of ['user', 'turn.started', 'delta', 'message', 'turn.completed', 'shell.start', 'shell.output', 'shell.end'])
      assert.ok(types.includes(type), `${type} reached the page`);
    const output = seen.filter((c) => c.msg.type === 'shell.output').map((c) => c.msg.text).join('');
    assert.match(output, /host-42/);

    const state = await invoke(app, 'computer_state', { folder: project });
    assert.equal(state.value.platform, 'linux');
    assert.deepEqual(state.value.folders, [{ path: project, running: true, busy: false, waiting: false, confined: true }]);
    const logged = state.value.log.map((m) => m.type);
    assert.equal(logged[0], 'started');
    assert.ok(!logged.includes('delta'), 'deltas are not logged');
    assert.equal(logged.length, types.filter((t) => t !== 'delta' && t !== 'files').length);

    assert.deepEqual(server.received(), [], 'the window had the focus all along');
    const agents = agentsOf(home);
    assert.ok(agents.length > 0, 'the agent runs with the program\'s environment');

    await click(host, app, 'Quit');
    assert.equal((await app.exited).code, 0);
    assert.deepEqual(agentsOf(home), [], 'no agent outlives the program');
  } finally {
    await app.kill();
    await server.stop();
    await host.stop();
  }
});

e2eTest('questions and approvals notify while the window is hidden, not while it has the focus', async () => {
  const { home, project } = homeWithProject({ listed: true });
  const server = await startNotificationServer();
  const app = startApp({ home, args: ['--hidden'], env: { AMBRISA_DEMO_SIGNED_IN: '1', AMBRISA_DEMO_DELAY_MS: '0' } });
  try {
    await windowState(app.controlSocket, 'main');
    const second = startApp({ home, args: ['ambrisa://computer'] });
    assert.equal((await second.exited).code, 0);
    await focusedWindow(app, 'computer', COMPUTER_TITLE);
    await recordHook(app);
    assert.deepEqual(await invoke(app, 'computer_start', { folder: project, restart: false }), { ok: true, value: true });
    await hookMessage(app, 'ready');

    // In front: a question and the end of its turn raise nothing.
    let after = (await hookCalls(app)).length;
    await send(app, project, { type: 'prompt', text: 'please ask me something' });
    const firstAsk = await hookMessage(app, 'ask', { after });
    assert.equal((await invoke(app, 'computer_state', { folder: null })).value.folders[0].waiting, true);
    await send(app, project, { type: 'answer', id: firstAsk.id, text: 'Just the summary' });
    await hookMessage(app, 'turn.completed', { after });
    assert.deepEqual(server.received(), []);

    // Closed: hidden, and the agents go on.
    await key('alt+F4');
    await waitFor(async () => !(await windowState(app.controlSocket, 'computer')).visible, { what: 'the window hidden' });
    after = (await hookCalls(app)).length;
    await send(app, project, { type: 'prompt', text: 'ask me again' });
    const ask = await hookMessage(app, 'ask', { after });
    await waitFor(() => server.received().length === 1, { what: 'the question\'s notification' });
    await send(app, project, { type: 'answer', id: ask.id, text: 'Walk me through it' });
    const askDone = await hookMessage(app, 'turn.completed', { after });
    await waitFor(() => server.received().length === 2, { what: 'the finished turn\'s notification' });

    after = (await hookCalls(app)).length;
    await send(app, project, { type: 'prompt', text: 'write notes.txt with hello' });
    const approval = await hookMessage(app, 'approval', { after });
    await waitFor(() => server.received().length === 3, { what: 'the approval\'s notification' });
    await send(app, project, { type: 'approval', id: approval.id, decision: 'yes', feedback: '' });
    await hookMessage(app, 'turn.completed', { after });
    await waitFor(() => readFileSync(join(project, 'notes.txt'), 'utf8') === 'hello\n', { what: 'notes.txt written' });

    const title = `Ambrisa · ${basename(project)}`;
    const shown = server.received().map((n) => [n.summary, n.body]);
    assert.deepEqual(shown.slice(0, 3), [
      [title, QUESTION],
      [title, askDone.last || 'Done.'],
      [title, `Allow?: ${approval.title}`],
    ]);
    assert.equal(server.received()[0].app_name, 'Ambrisa');

    // The end of the loop (here by SIGTERM) stops the agent too.
    assert.ok(agentsOf(home).length > 0);
    await app.kill();
    await waitFor(() => agentsOf(home).length === 0, { timeout: 5000, what: 'no agent left' });
  } finally {
    await app.kill();
    await server.stop();
  }
});

e2eTest('reveal asks the file manager to show the folder, else opens the folder around it', async () => {
  const { home, project } = homeWithProject({ listed: true });
  // The recorder also stands in for the default handler of folders.
  const env = recorderEnv(home);
  const apps = join(env.XDG_DATA_HOME, 'applications');
  const entry = join(apps, 'ambrisa-test-recorder.desktop');
  writeFileSync(entry, readFileSync(entry, 'utf8').replace(/^MimeType=(.*)$/m, 'MimeType=$1inode/directory;'));
  const mimeapps = join(env.XDG_CONFIG_HOME, 'mimeapps.list');
  writeFileSync(mimeapps, readFileSync(mimeapps, 'utf8')
    .replace('[Default Applications]\n', '[Default Applications]\ninode/directory=ambrisa-test-recorder.desktop\n'));

  const app = startApp({ home, args: ['--hidden'] });
  try {
    await windowState(app.controlSocket, 'main');
    startApp({ home, args: ['ambrisa://computer'] });
    await focusedWindow(app, 'computer', COMPUTER_TITLE);
    await pageReady(app);

    // No file manager on the bus: the folder that holds the project opens instead.
    assert.deepEqual(await invoke(app, 'computer_reveal', { folder: project }), { ok: true, value: null });
    await waitFor(() => readOpened(home).length === 1, { what: 'the parent folder opened' });
    const opened = readOpened(home)[0];  // GIO hands a local folder over as a path or a URI
    assert.equal(opened.startsWith('file:') ? fileURLToPath(opened) : opened, dirname(project));

    const manager = await startFileManager();
    try {
      await invoke(app, 'computer_reveal', { folder: join(project, 'elsewhere') });  // not listed
      await invoke(app, 'computer_reveal', { folder: project });
      await waitFor(() => manager.shown().length === 1, { what: 'ShowItems' });
      await sleep(300);
      assert.deepEqual(manager.shown(), [{ uris: [pathToFileURL(project).href], startup_id: '' }]);
      assert.equal(readOpened(home).length, 1);
    } finally {
      await manager.stop();
    }
  } finally {
    await app.kill();
  }
});
