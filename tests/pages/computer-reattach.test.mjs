// Re-attaching to running agents while messages keep coming: a held computer_state answer with
// live messages meanwhile, a late answer after a folder switch, and a failed re-attach.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openComputer, pagesInChromium } from './harness.mjs';

const A = '/home/ada/alpha';
const B = '/home/ada/beta';

const entry = (path, flags = {}) => ({ path, running: true, busy: false, waiting: false, ...flags });
const READY = { type: 'ready', sessions: [], commands: [], presets: {}, models: [{ id: 'm', name: 'M' }], model: 'm', email: 'ada@example.com', mode: 'forge' };

const amb = (page, messages, folder = A) => page.evaluate(([list, f]) => list.forEach((m) => window.__amb(m, f)), [messages, folder]);
const sent = (page) => page.evaluate(() => window.__calls.filter((c) => c.command === 'computer_send').map((c) => c.args));
const held = (page, command, folder) => page.waitForFunction(([c, f]) => window.__held.some((h) => h.command === c && h.args.folder === f), [command, folder]);
// Settles the held call of `command` for `folder`: with a value, or rejected with `error`.
const release = (page, command, folder, { value, error }) => page.evaluate(([c, f, v, e]) => {
  const call = window.__held.find((h) => h.command === c && h.args.folder === f);
  window.__held.splice(window.__held.indexOf(call), 1);
  if (e) call.reject(new Error(e));
  else call.resolve(v);
}, [command, folder, value, error]);
// The feed as the user reads it: bubbles, replies and cards with whether their buttons are live.
const feed = (page) => page.$$eval('#items > *', (list) => list.map((b) => {
  if (b.matches('.user')) return `user: ${b.querySelector('.bubble').textContent}`;
  if (b.matches('.card')) return `card: ${b.querySelector('.ctitle').textContent}${b.classList.contains('done') ? ' (done)' : ''}`;
  if (b.matches('.welcome')) return 'welcome';
  return `${b.className}: ${b.textContent}`;
}));
const screen = (page) => page.evaluate(() => ({
  heading: document.getElementById('emptyH').textContent,
  paragraph: document.getElementById('emptyP').textContent,
  panel: !document.getElementById('empty').hidden,
  header: !document.getElementById('head').hidden,
}));

describe('re-attaching to a running agent in chromium', () => {
  const pages = pagesInChromium();

  // The page opens A, whose agent runs already; its log is held until the test releases it.
  const attaching = async (folders = [entry(A)]) => {
    const page = await openComputer(pages, {
      answers: {
        computer_state: { value: { german: false, platform: 'linux', folders, log: [] } },
        [`computer_state:${A}`]: { hold: true },
        computer_start: { value: false },
        computer_send: { value: null },
      },
    });
    await held(page, 'computer_state', A);
    return page;
  };

  test('messages logged and relayed around a held log are drawn once; a card for a shown id replaces nothing', async () => {
    const page = await attaching();
    const log = [
      { type: 'started', folder: A, seq: 1 },
      { ...READY, seq: 2 },
      { type: 'user', text: 'first', seq: 3 },
      { type: 'approval', id: 'a1', title: 'Write a.txt', seq: 5 },
    ];
    // Relayed while the log is on its way: two that the log holds (4 was a delta, never logged),
    // and one logged after the log was copied.
    await amb(page, [log[2], { type: 'delta', text: 'thinking', seq: 4 }, log[3], { type: 'user', text: 'second', seq: 6 }]);
    await release(page, 'computer_state', A, { value: { folders: [entry(A, { waiting: true })], log } });
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'computer_send' && c.args.msg.type === 'commands'));
    assert.deepEqual(await feed(page), ['user: first', 'card: Write a.txt', 'user: second']);

    // Live again after the replay: a copy of a replayed message, a new one, an old message without
    // a number (as before: shown), and the same approval again under a new number.
    await amb(page, [
      log[3],
      { type: 'message', text: 'an answer', seq: 7 },
      { type: 'notice', text: 'unnumbered' },
      { type: 'approval', id: 'a1', title: 'Write a.txt again', seq: 8 },
    ]);
    assert.deepEqual(await feed(page), ['user: first', 'card: Write a.txt', 'user: second', 'reply: an answerCopy', 'note: unnumbered']);
    await page.click('#items .card button.primary');
    await page.waitForFunction(() => window.__calls.some((c) => c.args?.msg?.type === 'approval'));
    await amb(page, [{ type: 'answered', id: 'a1', seq: 9 }]);
    assert.deepEqual((await feed(page))[1], 'card: Write a.txt (done)', 'the one card answers for its id');

    // A new launch numbers from 1 again: its messages are all shown.
    await amb(page, [{ type: 'exit', code: 1, stderr: 'boom', seq: 10 }]);
    await page.evaluate(() => {
      window.__answers.computer_start = { value: true };
    });
    await page.evaluate((msgs) => {
      window.__agent.computer_start = msgs;
    }, [{ type: 'started', folder: A, seq: 1 }, { ...READY, seq: 2 }, { type: 'user', text: 'after restart', seq: 3 }]);
    await page.click('#emptyBody button.primary'); // Try again
    await page.waitForFunction(() => document.querySelector('#items .user'));
    assert.deepEqual(await feed(page), ['user: after restart']);
    assert.equal((await sent(page)).filter((a) => a.msg.type === 'approval').length, 1);
  });

  test('a late answer for a folder the user left only refreshes the list', async () => {
    const page = await attaching([entry(A), entry(B)]);
    await page.evaluate(([b, ready]) => {
      window.__answers[`computer_start:${b}`] = { value: true };
      window.__agent.computer_start = [{ type: 'started', folder: b }, ready];
    }, [B, READY]);
    await page.click('#folders .folder:nth-child(2) .open');
    await page.waitForSelector('.welcome');
    await release(page, 'computer_state', A, {
      value: { folders: [entry(A, { waiting: true }), entry(B)], log: [{ type: 'started', folder: A }, READY, { type: 'user', text: 'from A' }] },
    });
    await page.waitForSelector('#folders .folder:first-child .dot.wait');
    assert.deepEqual(await feed(page), ['welcome']);
    assert.equal(await page.textContent('#fname'), 'beta');
    assert.equal(await page.isVisible('#chat'), true);
    assert.deepEqual((await sent(page)).filter((a) => a.msg.type === 'commands'), [], 'nothing asked of the agent left behind');
  });

  test('opening a folder shows its starting screen; a failed re-attach shows why instead of a dead view', async () => {
    const page = await openComputer(pages, {
      answers: {
        computer_state: { value: { german: false, platform: 'linux', folders: [entry(A), entry(B, { running: false })], log: [] } },
        [`computer_start:${A}`]: { value: true },
        [`computer_start:${B}`]: { value: false },
        [`computer_state:${B}`]: { hold: true },
        computer_send: { value: null },
      },
      agent: { [`computer_start`]: [{ type: 'started', folder: A }, { ...READY, model: 'm' }] },
    });
    await page.waitForSelector('.welcome');
    await page.evaluate(() => {
      window.__agent.computer_start = [];
    });
    assert.equal((await screen(page)).header, true);
    await page.click('#folders .folder:nth-child(2) .open');
    await held(page, 'computer_state', B);
    assert.deepEqual(await screen(page), { heading: 'beta', paragraph: 'Starting…', panel: true, header: false });
    await release(page, 'computer_state', B, { error: 'no such agent' });
    await page.waitForFunction(() => document.getElementById('emptyP').textContent === 'no such agent');
    assert.deepEqual(await screen(page), { heading: 'beta', paragraph: 'no such agent', panel: true, header: false });
    assert.equal(await page.isVisible('#chat'), false);
  });
});
