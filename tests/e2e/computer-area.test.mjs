// The Computer area end to end with the demo agent, through real keyboard, mouse and drag-and-drop:
// files dragged from another program and a screenshot cut on the overlay go with the next prompt;
// a turn stopped; the agent restarted and stopped from the More menu; the window closed and opened
// again, its folder's log replayed onto the same view; no agent left once the program has quit.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  e2eTest, startApp, waitFor, windowState, evalIn, windowsNamed, key, type, clickAt, dragWithButton, focusedWindow, activeWindow, sleep,
} from './lib/harness.mjs';
import { DOT_PNG } from './lib/pictures.mjs';
import { startDragSource, dragFrom, SOURCE_SIZE } from './lib/drag.mjs';
import {
  COMPUTER_TITLE, agentReceived, agentsOf, inPage, moreMenu, openWorkspace, screenCentre,
} from './lib/workspace.mjs';

const lastOfType = (record, type) => agentReceived(record).filter((m) => m.type === type).at(-1);
const idle = (app) => waitFor(() => inPage(app, "document.getElementById('stop').hidden && document.activeElement.id === 'q'"),
  { what: 'the turn over, the composer focused', timeout: 30000 });
const stripCounts = (app) => inPage(app,
  "[document.querySelectorAll('#thumbs img.thumb').length, document.querySelectorAll('#thumbs .doc').length]");

e2eTest('files dragged from another program and a screenshot cut on the overlay go with the prompt', async () => {
  const { app, home, project, record } = await openWorkspace();
  writeFileSync(join(project, 'readme.md'), '# in the project\n');
  writeFileSync(join(home, 'notes.txt'), 'attached text\n');
  writeFileSync(join(home, 'dot.png'), Buffer.from(DOT_PNG, 'base64'));
  const [win] = await windowsNamed(`^${COMPUTER_TITLE}$`);
  const source = await startDragSource(Math.min(win.x + win.width + 10, 1920 - SOURCE_SIZE.width), 1080 - SOURCE_SIZE.height - 40,
    [join(home, 'notes.txt'), join(home, 'dot.png'), join(project, 'readme.md')]);
  try {
    // The text file and the picture are attached; the project's own file becomes a mention.
    await dragFrom(source, win.x + win.width / 2, win.y + win.height / 3,
      { hovering: () => inPage(app, "!document.getElementById('dropzone').hidden") });
    await waitFor(async () => JSON.stringify(await stripCounts(app)) === '[1,1]', { what: 'a picture and a text file attached' });
    assert.match(await inPage(app, "document.getElementById('q').value"), /@readme\.md $/);
    await source.stop();

    // The screenshot button: the overlay over the screen, one region dragged, Enter.
    await clickAt(...(await screenCentre(app, '#shot')));
    await waitFor(async () => {
      const overlay = await windowState(app.controlSocket, 'capture');
      return overlay.exists && overlay.visible && overlay.focused && (await activeWindow())?.pid === app.pid;
    }, { what: 'the capture overlay in front', timeout: 20000 });
    // A drag before the page has its photograph would land on a page that is still loading.
    await waitFor(() => evalIn(app.controlSocket, 'capture',
      "(() => { const bg = document.getElementById('bg'); return bg.complete && bg.naturalWidth > 0; })()"),
    { what: 'the photograph in the overlay page', timeout: 20000 });
    await sleep(200);
    await dragWithButton(200, 200, 400, 330);
    await waitFor(() => evalIn(app.controlSocket, 'capture', "document.querySelectorAll('.part').length === 1"),
      { what: 'the region marked' });
    await key('Return');
    await waitFor(async () => !(await windowState(app.controlSocket, 'capture')).exists, { what: 'the overlay closed' });
    await focusedWindow(app, 'computer', COMPUTER_TITLE);
    await waitFor(async () => JSON.stringify(await stripCounts(app)) === '[2,1]', { what: 'the screenshot attached' });

    await type('what is in these?');
    await key('Return');
    await waitFor(() => lastOfType(record, 'prompt'), { what: 'the prompt at the agent' });
    const prompt = lastOfType(record, 'prompt');
    assert.equal(prompt.text, '[File: notes.txt]\n~~~~\nattached text\n\n~~~~\n\n@readme.md what is in these?');
    assert.deepEqual(prompt.images.map((i) => i.name), ['dot.png', 'screen.png']);
    assert.equal(prompt.images[0].dataUrl, `data:image/png;base64,${DOT_PNG}`);
    assert.match(prompt.images[1].dataUrl, /^data:image\/png;base64,/);
    assert.ok(prompt.images[1].dataUrl.length > 1000, 'a real picture of 200 x 130 pixels');
    await idle(app);
    assert.deepEqual(await stripCounts(app), [0, 0], 'sent attachments leave the strip');
  } finally {
    await source.stop();
  }
});

e2eTest('a turn stopped, the agent restarted and stopped from the More menu, the log replayed after the window was closed, no agent after quitting', async () => {
  const { app, home, record } = await openWorkspace({ env: { AMBRISA_DEMO_DELAY_MS: '150' } });
  // The agent with its confinement: bubblewrap, its init and Node.js.
  const first = agentsOf(home);
  assert.ok(first.length > 0, 'the agent runs');

  // Escape while the agent works stops the turn.
  await type('tell me about this folder');
  await key('Return');
  await waitFor(() => inPage(app, "!document.getElementById('stop').hidden"), { what: 'the turn running' });
  await key('Escape');
  await waitFor(() => inPage(app, "[...document.querySelectorAll('#items .note')].some((n) => n.textContent === 'Stopped.')"),
    { what: 'the turn marked stopped' });
  await idle(app);
  assert.ok(agentReceived(record).some((m) => m.type === 'cancel'));

  // Restart: a new agent in the old one's place, ready again.
  await moreMenu(app, 'Restart agent');
  await waitFor(() => {
    const agents = agentsOf(home);
    return agents.length === first.length && agents.every((agent) => !first.includes(agent));
  }, { what: 'a new agent in place of the first' });
  await waitFor(() => inPage(app, "!!document.querySelector('.welcome') && document.activeElement.id === 'q'"),
    { what: 'the restarted agent ready' });

  // A short conversation, then the window closed and opened again: the same view, and opening its
  // folder again replays the log onto it (the replayed "ready" clears the feed first).
  await type('hello there');
  await key('Return');
  await waitFor(() => inPage(app, "document.querySelectorAll('#items .user').length === 1"), { what: 'the prompt in the feed' });
  await idle(app);
  const feed = await inPage(app, "document.getElementById('items').textContent");
  await inPage(app, "document.getElementById('items').insertAdjacentHTML('beforeend', '<p id=\"marker\"></p>'), true");
  await key('alt+F4');
  await waitFor(async () => !(await windowState(app.controlSocket, 'computer')).visible, { what: 'the window hidden' });
  assert.equal(agentsOf(home).length, first.length, 'the agent keeps running');
  startApp({ home, args: ['ambrisa://computer'] });
  await focusedWindow(app, 'computer', COMPUTER_TITLE);
  assert.equal(await inPage(app, "!!document.getElementById('marker')"), true, 'the same view');
  await clickAt(...(await screenCentre(app, '#folders .open')));
  await waitFor(() => inPage(app, "!document.getElementById('marker')"), { what: 'the log replayed' });
  // A replay moves no focus: the folder button that was clicked keeps it.
  await waitFor(async () => await inPage(app, "document.getElementById('stop').hidden && document.getElementById('items').textContent") === feed,
    { what: 'the same conversation drawn again' });

  // Stop from the More menu: the agent ends, the page says so.
  await moreMenu(app, 'Stop the agent in this folder');
  await waitFor(() => agentsOf(home).length === 0, { what: 'the agent ended' });
  await waitFor(() => inPage(app, "!document.getElementById('empty').hidden && document.getElementById('emptyP').textContent === 'The agent ended.'"),
    { what: 'the page showing the agent ended' });

  // Started again by opening the folder; quitting leaves none behind.
  await clickAt(...(await screenCentre(app, '#folders .open')));
  await waitFor(() => agentsOf(home).length === first.length, { what: 'the agent started again' });
  await app.kill();
  await waitFor(() => agentsOf(home).length === 0, { what: 'no agent after the program quit' });
});
