// The workspace composer and cards in the real program: a folder opened by a click, a prompt typed
// with real keys that asks to write a file, the approval card answered from the keyboard, and a
// terminal command entered with "!". Effects are read where they land: the file on disk, the
// messages the demo agent received, and the page.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { SETTLE_MS } from '../../web/computer/key-rules.js';
import { e2eTest, waitFor, key, type, clickAt, sleep } from './lib/harness.mjs';
import { agentReceived as received, inPage, moreMenu, openWorkspace, screenCentre } from './lib/workspace.mjs';

e2eTest('a typed prompt asks to write a file; Enter on the focused Yes writes it; "!" runs one command', async () => {
  const { project, record, app } = await openWorkspace();

  await type('write notes.txt with hello from the composer');
  await key('Return');
  await waitFor(() => inPage(app, "!!document.querySelector('#items .card .cardrow .primary')"), { what: 'the approval card' });
  assert.equal(await inPage(app, "document.querySelector('#items .card .ctitle').textContent !== ''"), true);
  // The composer was typed into a moment ago: Yes takes the focus once it has rested.
  await waitFor(() => inPage(app, "document.activeElement.textContent === 'Yes'"), { what: 'Yes in focus' });
  assert.equal(existsSync(join(project, 'notes.txt')), false, 'nothing written before the approval');
  // A card that took the focus by itself takes Enter only after a moment.
  await sleep(SETTLE_MS);
  await key('Return');
  // The file can be seen a moment before its text is in it: wait for the whole text.
  const notes = join(project, 'notes.txt');
  await waitFor(() => existsSync(notes) && readFileSync(notes, 'utf8') === 'hello from the composer\n',
    { what: 'notes.txt written with the text' });
  await waitFor(() => inPage(app, "document.querySelector('#items .card.done > .note')?.textContent === 'Allowed'"),
    { what: 'the card finished with its outcome' });
  await waitFor(() => inPage(app, "document.activeElement.id === 'q' && document.getElementById('stop').hidden"),
    { what: 'the turn over, the composer focused' });
  // The new conversation is in the side bar at once, marked as the one on screen.
  assert.equal(await inPage(app, "[...document.querySelectorAll('#chats .chat.current .title')].map((t) => t.textContent).join('|')"),
    'write notes.txt with hello from the composer');

  await type('!echo from the terminal');
  assert.equal(await inPage(app, "document.getElementById('box').classList.contains('terminal')"), true);
  await key('Return');
  await waitFor(() => inPage(app, "[...document.querySelectorAll('.step.terminal')].some((s) => s.dataset.state === 'ok' && s.textContent.includes('from the terminal'))"),
    { what: 'the terminal step ended well' });
  assert.equal(await inPage(app, "document.getElementById('box').classList.contains('terminal')"), false, 'one command only');

  const messages = received(record).filter((m) => ['prompt', 'approval', 'shell'].includes(m.type));
  assert.deepEqual(messages.map(({ type: t, text, decision, feedback, command }) => ({ t, text, decision, feedback, command })), [
    { t: 'prompt', text: 'write notes.txt with hello from the composer', decision: undefined, feedback: undefined, command: undefined },
    { t: 'approval', text: undefined, decision: 'yes', feedback: '', command: undefined },
    { t: 'shell', text: undefined, decision: undefined, feedback: undefined, command: 'echo from the terminal' },
  ]);
});

e2eTest('a question answered by typing, the vault unlocked in its dialog and locked by the pill, a rewind from the More menu', async () => {
  const { record, app } = await openWorkspace();
  const idle = () => waitFor(() => inPage(app, "document.getElementById('stop').hidden && document.activeElement.id === 'q'"),
    { what: 'the turn over, the composer focused' });

  await type('please ask me first');
  await key('Return');
  await waitFor(() => inPage(app, "document.activeElement.classList.contains('answer')"), { what: 'the question card with its answer in focus' });
  await sleep(SETTLE_MS);
  await type('  the short way  ');
  await key('Return');
  await waitFor(() => inPage(app, "!!document.querySelector('#items .card.done')"), { what: 'the question finished' });
  await idle();

  await type('read my secret');
  await key('Return');
  await waitFor(() => inPage(app, "document.activeElement.type === 'password' && !!document.activeElement.closest('.dialog')"),
    { what: 'the vault dialog with its input in focus' });
  await type('wrong');
  await key('Return');
  await waitFor(() => inPage(app, "(document.querySelector('.dialog .verr')?.textContent ?? '') !== '…' && document.querySelector('.dialog .verr').textContent !== ''"),
    { what: 'the refusal in the dialog' });
  await type('open sesame');
  await key('Return');
  await waitFor(() => inPage(app, "!document.querySelector('.veil') && document.getElementById('vault').textContent.startsWith('Vault open')"),
    { what: 'the dialog closed, the pill open' });
  await idle();
  await clickAt(...(await screenCentre(app, '#vault')));
  await waitFor(() => inPage(app, "document.getElementById('vault').textContent === 'Vault'"), { what: 'the vault locked' });

  await moreMenu(app, 'Rewind…');
  await waitFor(() => inPage(app, "document.querySelectorAll('.dialog button.pick').length === 2"), { what: 'the rewind dialog with both messages' });
  await clickAt(...(await screenCentre(app, '.dialog button.pick:last-of-type')));
  await waitFor(() => inPage(app, "document.getElementById('q').value === 'read my secret' && !document.querySelector('.veil')"),
    { what: 'the rewound message back in the input' });

  const messages = received(record).filter((m) => ['answer', 'vault', 'vault.lock', 'command', 'rewind'].includes(m.type));
  assert.deepEqual(messages.map(({ id, ...m }) => m), [
    { type: 'answer', text: 'the short way' },
    { type: 'vault', password: 'wrong' },
    { type: 'vault', password: 'open sesame' },
    { type: 'vault.lock' },
    { type: 'command', text: '/rewind' },
    { type: 'rewind', index: 2 },
  ]);
});
