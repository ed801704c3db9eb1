// An approval card that takes the focus while the user is in another window, under real keys in
// the program's own window: coming back and typing on writes text into the composer and
// approves nothing, spaces included; Enter once the card has been there a while approves it.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { SETTLE_MS } from '../../web/computer/key-rules.js';
import { e2eTest, focusedWindow, key, sleep, type, waitFor, windowState, windowsOfPid } from './lib/harness.mjs';
import { COMPUTER_TITLE, agentReceived, begin, inPage, openWorkspace } from './lib/workspace.mjs';

const xdotool = (...args) => promisify(execFile)('xdotool', args, { timeout: 15000 });

const YES_FOCUSED = "!!document.activeElement?.matches('#items .card:not(.done) .cardrow .primary')";

// Another program's window in front, with the keyboard (xmessage takes the focus when activated).
async function otherWindowInFront(app) {
  const other = spawn('xmessage', ['-name', 'ambrisa-test-other', 'another program'], { stdio: 'ignore' });
  const id = await waitFor(async () => {
    try {
      return (await xdotool('search', '--onlyvisible', '--classname', 'ambrisa-test-other')).stdout.trim().split('\n')[0];
    } catch {
      return null;
    }
  }, { what: 'the other window' });
  await xdotool('windowactivate', '--sync', id);
  await waitFor(async () => !(await windowState(app.controlSocket, 'computer')).focused, { what: 'the Computer window behind' });
  return other;
}

async function computerInFront(app) {
  const [computer] = (await windowsOfPid(app.pid)).filter((w) => w.viewable && w.name === COMPUTER_TITLE);
  await xdotool('windowactivate', '--sync', String(computer.id));
  await focusedWindow(app, 'computer', COMPUTER_TITLE);
}

/**
 * Sends a prompt that asks to write `file`, as the composer sends it, while another window is in
 * front, and waits until the approval card has taken the focus there. Answers the other window's
 * process and the time the card was seen with the focus.
 */
async function approvalWhileAway(app, project, file) {
  const other = await otherWindowInFront(app);
  await begin(app, 'computer_send', { folder: project, msg: { type: 'prompt', text: `write ${file} with written` } });
  await waitFor(() => inPage(app, YES_FOCUSED), { what: 'the approval card with Yes in focus' });
  const seen = Date.now();
  assert.equal((await windowState(app.controlSocket, 'computer')).focused, false, 'the card came while the window was behind');
  return { other, seen };
}

// Whatever the page sent the agent up to now has arrived once a later message has: the agent
// takes its messages in order.
async function agentHasAllSent(app, project, record) {
  const before = agentReceived(record).filter((m) => m.type === 'noop').length;
  await begin(app, 'computer_send', { folder: project, msg: { type: 'noop' } });
  await waitFor(() => agentReceived(record).filter((m) => m.type === 'noop').length > before, { what: 'the agent has every message' });
}

e2eTest('back from another window, words typed on a card that took the focus go to the composer; nothing is approved', async () => {
  const { app, project, record } = await openWorkspace();
  const { other } = await approvalWhileAway(app, project, 'notes.txt');
  try {
    await computerInFront(app);
    const words = 'ok but first tell me what the readme says';
    await type(words);
    await waitFor(() => inPage(app, `document.getElementById('q').value === ${JSON.stringify(words)}`), { what: 'the words in the composer' });
    assert.equal(await inPage(app, 'document.activeElement.id'), 'q');
    await agentHasAllSent(app, project, record);
    assert.deepEqual(agentReceived(record).filter((m) => m.type === 'approval'), []);
    assert.equal(await inPage(app, "!!document.querySelector('#items .card:not(.done) .cardrow')"), true, 'the card still waits');
    assert.equal(existsSync(join(project, 'notes.txt')), false);
  } finally {
    other.kill();
  }
});

e2eTest('Enter on a card that took the focus approves it once the card has been there a while', async () => {
  const { app, project, record } = await openWorkspace();
  const { other, seen } = await approvalWhileAway(app, project, 'notes.txt');
  try {
    await computerInFront(app);
    // Two seconds after the card appeared, and no sooner than the moment the card waits for
    // after its window comes back (the window came back after the card appeared).
    const inFront = Date.now();
    await sleep(Math.max(seen + 2000, inFront + SETTLE_MS) - Date.now());
    assert.equal(await inPage(app, YES_FOCUSED), true);
    await key('Return');
    const notes = join(project, 'notes.txt');
    await waitFor(() => existsSync(notes) && readFileSync(notes, 'utf8') === 'written\n', { what: 'notes.txt written' });
    assert.deepEqual(agentReceived(record).filter((m) => m.type === 'approval').map((m) => m.decision), ['yes']);
    await waitFor(() => inPage(app, "document.querySelector('#items .card.done > .note')?.textContent === 'Allowed'"),
      { what: 'the card finished as allowed' });
  } finally {
    other.kill();
  }
});
