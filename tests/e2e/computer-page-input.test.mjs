// The workspace page under real keys and clicks in the program's own window: typing that goes on
// while the agent asks for approval stays typing, and a click on a folder row holds even when the
// folder list is refreshed between its press and its release.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { e2eTest, waitFor, key, type } from './lib/harness.mjs';
import { agentReceived, inPage, openComputerWindow, openWorkspace, pageReady, screenCentre } from './lib/workspace.mjs';

const xdotool = (...args) => promisify(execFile)('xdotool', args, { timeout: 15000 });

e2eTest('typing on while an approval arrives: nothing is approved, the text stays whole', async () => {
  const { app, project, record } = await openWorkspace();
  await type('write notes.txt with typed on');
  await key('Return');
  // Straight on with the next message, as the busy placeholder invites.
  await type('and then');
  await waitFor(() => inPage(app, "!!document.querySelector('#items .card .cardrow .primary')"), { what: 'the approval card' });
  await type(' a sentence with spaces in it ');
  await key('shift+Return');
  await type('and more');

  // The keys reach the page after xdotool returns; every one of them must land in the composer.
  const whole = 'and then a sentence with spaces in it \nand more';
  await waitFor(() => inPage(app, `document.getElementById('q').value === ${JSON.stringify(whole)}`),
    { what: 'every typed key in the composer' });
  assert.equal(await inPage(app, "document.activeElement.id"), 'q');
  assert.equal(await inPage(app, "!!document.querySelector('#items .card:not(.done) .cardrow')"), true, 'the card still waits');
  assert.deepEqual(agentReceived(record).filter((m) => m.type === 'approval'), []);
  assert.equal(existsSync(join(project, 'notes.txt')), false);
});

e2eTest('a click on a folder row opens it although the list was refreshed between press and release', async () => {
  const { app } = await openComputerWindow();
  await pageReady(app);
  await waitFor(() => inPage(app, "document.getElementById('emptyH').textContent !== ''"), { what: 'the pick screen' });
  const [x, y] = await screenCentre(app, '#folders .open');
  // A mark that only a redraw of the row's dot removes.
  await inPage(app, "(document.querySelector('#folders .dot').className = 'dot marked', true)");
  await xdotool('mousemove', String(Math.round(x)), String(Math.round(y)), 'sleep', '0.05', 'mousedown', '1');
  try {
    await inPage(app, "(window.dispatchEvent(new Event('focus')), true)");
    await waitFor(() => inPage(app, "!document.querySelector('#folders .dot.marked')"), { what: 'the list refreshed' });
  } finally {
    await xdotool('mouseup', '1');
  }
  await waitFor(() => inPage(app, "!!document.querySelector('.welcome')"), { what: 'the folder opened and its agent ready' });
});
