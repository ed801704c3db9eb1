import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SETTLE_MS } from '../../web/computer/key-rules.js';
import { openComputer, openReadyComputer, pagesInChromium } from './harness.mjs';

const A = '/home/ada/alpha';
const HOSTILE = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script><b>x</b>';

const sent = (page) => page.evaluate(() => window.__calls.filter((c) => c.command === 'computer_send').map((c) => c.args.msg));
const waitSends = (page, count) => page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'computer_send').length >= n, count);
const amb = (page, messages, folder = A) => page.evaluate(([list, f]) => list.forEach((m) => window.__amb(m, f)), [messages, folder]);
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e?.id || (e ? `${e.tagName.toLowerCase()}.${e.className}` : null);
});
// A card as the user sees it: heading, content, the controls of its row, and its finishing note.
const cards = (page) => page.$$eval('#items .card', (list) => list.map((c) => ({
  done: c.classList.contains('done'),
  head: c.querySelector('.cardh').textContent,
  content: [...c.children].filter((x) => !x.matches('.cardh, .cardrow, .note')).map((x) => `${x.className}: ${x.textContent}`),
  row: [...c.querySelectorAll('.cardrow > *')].map((x) => (x.tagName === 'INPUT' ? `[${x.placeholder}]` : x.textContent)),
  note: c.querySelector(':scope > .note')?.textContent ?? null,
})));
const dialog = (page) => page.evaluate(() => {
  const d = document.querySelector('.veil .dialog');
  if (!d) return null;
  return {
    h: d.querySelector('h2').textContent,
    p: d.querySelector('p').textContent,
    buttons: [...d.querySelectorAll('button')].map((b) => [b.textContent, b.title]),
    error: d.querySelector('.verr')?.textContent ?? null,
    input: d.querySelector('input')?.placeholder ?? null,
  };
});

describe('workspace cards and dialogs in chromium', () => {
  const pages = pagesInChromium();
  const ready = (options = {}) => openReadyComputer(pages, { folder: A, ...options });

  test('approval cards: the title, the detail as diff or output, the buttons by variant, and Yes in focus', async () => {
    const page = await ready();
    await amb(page, [{ type: 'delta', text: 'Let me edit' }, { type: 'reasoning', text: 'hmm' }]);
    await amb(page, [
      { type: 'approval', id: 'a1', title: 'Write src/a.js', detail: '--- a/src/a.js\n+++ b/src/a.js\n@@ -1 +1 @@\n-old\n+new', diff: true },
      { type: 'approval', id: 'a2', title: 'Run npm test', detail: 'npm test\n--watch', yes_no: true },
      { type: 'approval', id: 'a3', title: 'Delete x' },
    ]);
    assert.deepEqual(await cards(page), [
      {
        done: false, head: 'Allow?', content: ['ctitle: Write src/a.js', 'out diff: --- a/src/a.js+++ b/src/a.js@@ -1 +1 @@-old+new'],
        row: ['Yes', 'Always this session', 'No', '[What instead? (optional)]'], note: null,
      },
      { done: false, head: 'Allow?', content: ['ctitle: Run npm test', 'out: npm test\n--watch'], row: ['Yes', 'No'], note: null },
      { done: false, head: 'Allow?', content: ['ctitle: Delete x'], row: ['Yes', 'Always this session', 'No', '[What instead? (optional)]'], note: null },
    ]);
    assert.deepEqual(await page.$$eval('#items .card .diff > div', (l) => l.map((x) => x.className)), ['dh', 'dh', 'hunk', 'del', 'add']);
    assert.equal(await focused(page), 'button.primary', 'the last card\'s Yes takes the focus');
    assert.equal(await page.$eval('#items .card:last-child .primary', (b) => b === document.activeElement), true);

    // The card closed the streamed reply and the reasoning box: what follows opens new ones.
    await amb(page, [{ type: 'delta', text: 'Done' }, { type: 'reasoning', text: 'again' }]);
    assert.deepEqual(await page.$$eval('#items > .reply, #items > .think', (l) => l.length), 4);

    const look = await page.$eval('#items .card', (c) => {
      const s = getComputedStyle(c);
      return [s.borderTopColor, s.backgroundColor, getComputedStyle(c.querySelector('.cardh')).color, getComputedStyle(c.querySelector('.cardh')).fontSize, c.querySelector('.cardrow button').offsetHeight];
    });
    assert.deepEqual(look, ['rgba(201, 164, 92, 0.55)', 'rgba(201, 164, 92, 0.07)', 'rgb(201, 164, 92)', '13px', 32]);
  });

  test('approval decisions: each sends, with the reason only for No, exactly as typed; "answered" finishes the card', async () => {
    const page = await ready();
    await amb(page, [
      { type: 'approval', id: 'a1', title: 'Write a', detail: 'x', diff: true },
      { type: 'approval', id: 7, title: 'Delete b', yes_no: true },
    ]);
    const first = page.locator('#items .card >> nth=0');
    await first.locator('.reason').fill('  use b.js instead ');
    await first.locator('button', { hasText: 'Yes' }).click();
    await first.locator('button', { hasText: 'Always' }).click();
    await first.locator('button', { hasText: 'No' }).click();
    await first.locator('.reason').press('Enter');
    await page.locator('#items .card >> nth=1').locator('button', { hasText: 'No' }).click();
    await waitSends(page, 5);
    assert.deepEqual(await sent(page), [
      { type: 'approval', id: 'a1', decision: 'yes', feedback: '' },
      { type: 'approval', id: 'a1', decision: 'always', feedback: '' },
      { type: 'approval', id: 'a1', decision: 'no', feedback: '  use b.js instead ' },
      { type: 'approval', id: 'a1', decision: 'no', feedback: '  use b.js instead ' },
      { type: 'approval', id: 7, decision: 'no', feedback: '' },
    ], 'until "answered" every click sends again');

    await amb(page, [{ type: 'answered', id: 'a1' }]);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q', 'the composer takes the focus');
    await amb(page, [{ type: 'answered', id: 7 }, { type: 'answered', id: 7 }, { type: 'answered', id: 'unknown' }]);
    const [one, two] = await cards(page);
    assert.deepEqual([one.done, one.row, one.note], [true, [], 'Declined']);
    assert.deepEqual([two.done, two.row, two.note], [true, [], 'Declined']);
    assert.equal(await page.$$eval('#items .card > .note', (l) => l.length), 2, 'a second "answered" adds nothing');
    // Dimmed by its text colour, which keeps 4.5:1 where an opacity did not.
    const finished = await page.$eval('#items .card', (c) => [getComputedStyle(c.querySelector('.cardh')).color, getComputedStyle(c).backgroundColor]);
    assert.deepEqual(finished, ['rgb(145, 142, 135)', 'rgba(0, 0, 0, 0)']);

    // Answered elsewhere (no click here): finished without a note. Yes and Always read "Allowed".
    await amb(page, [{ type: 'approval', id: 'b', title: 'T' }, { type: 'approval', id: 'c', title: 'T' }, { type: 'approval', id: 'd', title: 'T' }]);
    await page.locator('#items .card >> nth=3').locator('button', { hasText: 'Yes' }).click();
    await page.locator('#items .card >> nth=4').locator('button', { hasText: 'Always' }).click();
    await amb(page, [{ type: 'answered', id: 'b' }, { type: 'answered', id: 'c' }, { type: 'answered', id: 'd' }]);
    assert.deepEqual((await cards(page)).slice(2).map((c) => [c.done, c.note]), [[true, null], [true, 'Allowed'], [true, 'Allowed']]);
  });

  test('question cards: the question in markdown, options, a free answer without outer blanks', async () => {
    const page = await ready();
    await amb(page, [
      { type: 'ask', id: 'q1', question: 'Which **framework**?\n\n- fast\n- small', options: ['React', 'Vue', 3, null] },
      { type: 'ask', id: 'q2', question: 'Name it' },
    ]);
    assert.deepEqual(await cards(page), [
      { done: false, head: 'Question', content: ['md: Which framework?fastsmall'], row: ['React', 'Vue', '[Your answer]', 'Answer'], note: null },
      { done: false, head: 'Question', content: ['md: Name it'], row: ['[Your answer]', 'Answer'], note: null },
    ]);
    assert.equal(await page.$eval('#items .card .md', (m) => m.innerHTML), '<p>Which <strong>framework</strong>?</p><ul><li>fast</li><li>small</li></ul>');
    assert.equal(await focused(page), 'input.answer');
    assert.equal(await page.locator('#items .card').first().locator('input').evaluate((i) => i === document.activeElement), true,
      'the first question keeps the focus: a newer card never takes it out of an answer box');

    const [first, second] = [page.locator('#items .card >> nth=0'), page.locator('#items .card >> nth=1')];
    await first.locator('button', { hasText: 'Vue' }).click();
    await first.locator('input').fill('   ');
    await first.locator('input').press('Enter');
    await first.locator('button', { hasText: 'Answer' }).click();
    await second.locator('input').fill('  Svelte, please  ');
    await second.locator('input').press('Enter');
    await second.locator('button', { hasText: 'Answer' }).click();
    await waitSends(page, 3);
    assert.deepEqual(await sent(page), [
      { type: 'answer', id: 'q1', text: 'Vue' },
      { type: 'answer', id: 'q2', text: 'Svelte, please' },
      { type: 'answer', id: 'q2', text: 'Svelte, please' },
    ], 'blanks alone are not an answer');
    await amb(page, [{ type: 'answered', id: 'q2' }]);
    assert.deepEqual((await cards(page))[1], { done: true, head: 'Question', content: ['md: Name it'], row: [], note: null });
  });

  test('agent text in cards and dialogs stays text', async () => {
    const page = await ready();
    await amb(page, [
      { type: 'approval', id: HOSTILE, title: HOSTILE, detail: HOSTILE },
      { type: 'approval', id: 2, title: HOSTILE, detail: `@@ -1 +1 @@\n+${HOSTILE}`, diff: true },
      { type: 'ask', id: 3, question: HOSTILE, options: [HOSTILE] },
      { type: 'rewind.list', items: [{ index: 0, text: `${HOSTILE}\nsecond line` }] },
    ]);
    const shown = await page.evaluate(() => ({
      injected: document.querySelectorAll('.card img, .card script, .card b, .dialog img, .dialog script, .dialog b').length,
      titles: [...document.querySelectorAll('.card .ctitle')].map((t) => t.textContent),
      option: document.querySelectorAll('.card')[2].querySelector('.cardrow button').textContent,
      rewind: [...document.querySelectorAll('.dialog button.pick')].map((b) => [b.textContent, b.title]),
      pwned: window.__pwned ?? null,
    }));
    assert.deepEqual(shown, {
      injected: 0,
      titles: [HOSTILE, HOSTILE],
      option: HOSTILE,
      rewind: [[HOSTILE, `${HOSTILE}\nsecond line`]],
      pwned: null,
    });
    await page.click('.dialog button.pick');
    await amb(page, [{ type: 'answered', id: HOSTILE }]);
    assert.equal((await cards(page))[0].done, true, 'any id finds its card');
  });

  test('the vault dialog: texts, unlocking, errors in the dialog, closing by every way', async () => {
    const page = await ready();
    await amb(page, [{ type: 'vault.needed' }]);
    assert.deepEqual(await dialog(page), {
      h: 'Unlock vault',
      p: 'Ambrisa uses your logins and keys only via placeholders, the model never sees the values. The password stays on this computer.',
      buttons: [['Cancel', ''], ['Unlock', '']],
      error: '',
      input: 'Vault password',
    });
    await page.waitForSelector('.dialog input:focus');
    assert.equal(await page.$eval('.dialog input', (i) => i.type), 'password');
    await amb(page, [{ type: 'vault.needed' }]);
    assert.equal(await page.locator('.veil').count(), 1, 'a second request opens no second dialog');

    await page.click('.dialog button.primary');
    await page.keyboard.press('Enter');
    assert.deepEqual(await sent(page), [], 'an empty password is not sent');
    await page.focus('.dialog input');
    await page.keyboard.type(' open sesame ');
    await page.keyboard.press('Enter');
    await waitSends(page, 1);
    assert.equal(await page.inputValue('.dialog input'), '', 'the password is not kept');
    assert.equal((await dialog(page)).error, '…');
    await amb(page, [{ type: 'vault.error', text: 'Wrong password.' }]);
    assert.equal((await dialog(page)).error, 'Wrong password.');
    assert.equal(await page.$$eval('#items .err', (l) => l.length), 0);
    await page.fill('.dialog input', 'pw2');
    await page.click('.dialog button.primary');
    await waitSends(page, 2);
    assert.deepEqual(await sent(page), [{ type: 'vault', password: ' open sesame ' }, { type: 'vault', password: 'pw2' }]);
    await amb(page, [{ type: 'vault.ok' }]);
    assert.equal(await dialog(page), null);
    assert.equal(await focused(page), 'q');
    assert.equal(await page.evaluate(() => document.body.textContent.includes('pw2')), false);

    // Cancel, Escape inside, a click on the veil; a click inside the dialog keeps it.
    const closers = [
      async () => page.click('.dialog button:not(.primary)'),
      async () => {
        await page.focus('.dialog input');
        await page.keyboard.press('Escape');
      },
      async () => page.mouse.click(5, 5),
    ];
    for (const close of closers) {
      await page.click('#vault'); // locked: the pill opens the dialog
      await page.click('.dialog p');
      assert.notEqual(await dialog(page), null);
      await close();
      assert.equal(await dialog(page), null);
      assert.equal(await focused(page), 'q');
    }
    await amb(page, [{ type: 'vault.error', text: 'Too late.' }, { type: 'vault.ok' }]);
    assert.deepEqual(await page.$$eval('#items .err', (l) => l.map((e) => e.textContent)), ['Too late.'], 'without a dialog the error goes to the feed');
    assert.equal((await sent(page)).length, 2);

    await amb(page, [{ type: 'settings', vault: 'work' }]);
    await page.click('#vault');
    await waitSends(page, 3);
    assert.deepEqual((await sent(page)).at(-1), { type: 'vault.lock' });
    assert.equal(await dialog(page), null, 'an open vault is locked, not asked for');
    const geometry = await page.evaluate(() => {
      window.__amb({ type: 'vault.needed' }, '/home/ada/alpha');
      const veil = getComputedStyle(document.querySelector('.veil'));
      const d = document.querySelector('.dialog');
      return [veil.backgroundColor, d.offsetWidth, getComputedStyle(d).borderRadius, getComputedStyle(d).backgroundColor];
    });
    assert.deepEqual(geometry, ['rgba(0, 0, 0, 0.55)', 560, '16px', 'rgb(20, 21, 21)']);
  });

  test('the rewind dialog: one button a message, its first line shown; a click sends and closes', async () => {
    const page = await ready({ locale: 'de', german: true });
    await amb(page, [{ type: 'rewind.list', items: [{ index: 0, text: 'Erste Frage\nmit zweiter Zeile' }, { index: 4, text: 'x'.repeat(300) }, 'bad', null] }]);
    const shown = await dialog(page);
    assert.equal(shown.h, 'Zurückspulen');
    assert.equal(shown.p, 'Zu einer früheren Nachricht zurück. Dateien, die Ambrisa seitdem geändert hat, werden wiederhergestellt.');
    assert.deepEqual(shown.buttons, [['Erste Frage', 'Erste Frage\nmit zweiter Zeile'], ['x'.repeat(300), 'x'.repeat(300)]]);
    const long = await page.$eval('.dialog button.pick:last-child', (b) => [b.scrollWidth > b.clientWidth, getComputedStyle(b).textOverflow]);
    assert.deepEqual(long, [true, 'ellipsis']);
    await page.click('.dialog button.pick >> nth=1');
    await waitSends(page, 1);
    assert.deepEqual(await sent(page), [{ type: 'rewind', index: 4 }]);
    assert.equal(await dialog(page), null);
    assert.equal(await focused(page), 'q');

    await amb(page, [{ type: 'rewind.list', items: [{ index: 1, text: 'a' }] }]);
    await page.focus('.dialog button.pick');
    await page.keyboard.press('Escape');
    assert.equal(await dialog(page), null);
    await amb(page, [{ type: 'rewind.list' }]);
    assert.deepEqual(await page.$$eval('#items > .note', (l) => l.map((n) => n.textContent)), ['Noch nichts zum Zurückspulen.']);
    assert.equal((await sent(page)).length, 1);
  });

  test('a replayed log draws its cards but opens no dialog and moves no focus; its finished cards have no note', async () => {
    const log = [
      { type: 'started', folder: A },
      { type: 'ready', sessions: [], commands: [], presets: {}, models: [], mode: 'forge' },
      { type: 'approval', id: 'old', title: 'Write a' },
      { type: 'answered', id: 'old' },
      { type: 'vault.needed' },
      { type: 'rewind.list', items: [{ index: 0, text: 'x' }] },
      { type: 'rewind.list', items: [] },
      { type: 'ask', id: 'open', question: 'Still there?', options: ['yes'] },
    ];
    const page = await openComputer(pages, {
      answers: {
        computer_state: { value: { german: false, platform: 'linux', folders: [{ path: A, running: true, busy: false, waiting: true }], log } },
        computer_start: { value: false },
        computer_send: { value: null },
      },
    });
    await page.waitForSelector('#items .card >> nth=1');
    await page.waitForFunction(() => window.__calls.some((c) => c.args?.msg?.type === 'commands'));
    assert.equal(await page.locator('.veil').count(), 0);
    assert.deepEqual(await page.$$eval('#items > .note', (l) => l.length), 0);
    const [old, open] = await cards(page);
    assert.deepEqual([old.done, old.note, open.done, open.row], [true, null, false, ['yes', '[Your answer]', 'Answer']]);
    assert.notEqual(await focused(page), 'input.answer');
    await page.click('#items .card:last-child button');
    await waitSends(page, 2);
    assert.deepEqual((await sent(page)).at(-1), { type: 'answer', id: 'open', text: 'yes' });
  });
  test('a card takes the focus only from someone who is not typing; "answered" never takes it out of a field with text', async () => {
    const page = await ready();
    // Typing goes on while an approval and a question arrive: every key stays in the composer.
    await page.keyboard.type('please write');
    await amb(page, [{ type: 'approval', id: 'a1', title: 'Write a' }, { type: 'ask', id: 'q1', question: 'Which?' }]);
    await page.keyboard.type(' the file now');
    await page.keyboard.press('Shift+Enter');
    assert.equal(await focused(page), 'q');
    assert.equal(await page.inputValue('#q'), 'please write the file now\n');
    assert.deepEqual(await sent(page), [], 'no decision and no answer was sent');

    // An empty composer typed into a moment ago (a prompt just sent) waits until it has rested.
    await page.fill('#q', '');
    await page.keyboard.press('Backspace');
    await amb(page, [{ type: 'approval', id: 'a2', title: 'Write b' }]);
    assert.equal(await focused(page), 'q');
    await page.waitForFunction(() => document.activeElement?.closest('.card')?.querySelector('.ctitle').textContent === 'Write b');
    assert.equal(await focused(page), 'button.primary');

    // A reason being written keeps its focus when another card is answered or a new one comes.
    const reason = page.locator('#items .card', { hasText: 'Write b' }).locator('.reason');
    await reason.fill('not like that');
    await amb(page, [{ type: 'answered', id: 'a1' }, { type: 'approval', id: 'a3', title: 'Write c' }]);
    assert.equal(await focused(page), 'input.reason');
    // With the focus on nothing, "answered" gives it to the composer.
    await page.evaluate(() => document.activeElement.blur());
    await amb(page, [{ type: 'answered', id: 'q1' }]);
    assert.equal(await focused(page), 'q');
    assert.deepEqual(await sent(page), []);
  });

  test('a card for an id already on screen replaces nothing', async () => {
    const page = await ready();
    await amb(page, [
      { type: 'approval', id: 'a1', title: 'Write a' },
      { type: 'approval', id: 'a1', title: 'Write a, again' },
      { type: 'ask', id: 'q1', question: 'Which?' },
      { type: 'ask', id: 'q1', question: 'Which, again?' },
    ]);
    assert.deepEqual((await cards(page)).map((c) => c.content[0]), ['ctitle: Write a', 'md: Which?']);
    await amb(page, [{ type: 'answered', id: 'a1' }, { type: 'answered', id: 'q1' }]);
    assert.deepEqual((await cards(page)).map((c) => c.done), [true, true], 'no card is left with live buttons');
  });

  test('dialogs close when their agent goes away, and only one rewind dialog shows', async () => {
    const page = await ready({ answers: { computer_state: { value: { german: false, platform: 'linux', folders: [{ path: A, running: true }, { path: '/home/ada/beta', running: false }], log: [] } } } });
    const away = [
      ['"started"', () => amb(page, [{ type: 'started', folder: A }])],
      ['"exit"', () => amb(page, [{ type: 'exit', code: 0 }])],
      ['a restart', () => page.evaluate(() => {
        document.getElementById('more').click();
        [...document.querySelectorAll('#menu .item')].find((b) => b.textContent === 'Restart agent').click();
      })],
      ['another folder', () => page.evaluate(() => document.querySelector('#folders .folder:nth-child(2) .open').click())],
    ];
    for (const [what, leave] of away) {
      await amb(page, [{ type: 'vault.needed' }]);
      await amb(page, [{ type: 'rewind.list', items: [{ index: 0, text: 'one' }] }]);
      await amb(page, [{ type: 'rewind.list', items: [{ index: 2, text: 'two' }] }]);
      assert.deepEqual(await page.$$eval('.veil .dialog', (l) => l.map((d) => d.className)), ['dialog vaultdlg', 'dialog rewinddlg'], what);
      assert.deepEqual((await dialog(page)).buttons.length, 2, 'the vault dialog comes first in the page');
      assert.deepEqual(await page.$$eval('.rewinddlg .pick', (l) => l.map((b) => b.textContent)), ['two'], 'the newer list replaced the older');
      await leave();
      assert.equal(await page.locator('.veil').count(), 0, `the dialogs closed on ${what}`);
    }
  });

  test('the rewind dialog takes the focus: Escape closes it without cancelling the turn, Enter picks', async () => {
    const page = await ready();
    await amb(page, [{ type: 'turn.started' }]);
    await page.focus('#q');
    await page.keyboard.type('half a sentence');
    await amb(page, [{ type: 'rewind.list', items: [{ index: 0, text: 'one' }, { index: 2, text: 'two' }] }]);
    assert.equal(await focused(page), 'button.pick');
    await page.keyboard.press('Escape');
    assert.equal(await dialog(page), null);
    await amb(page, [{ type: 'rewind.list', items: [{ index: 0, text: 'one' }, { index: 2, text: 'two' }] }]);
    await page.keyboard.press('Enter');
    await waitSends(page, 1);
    assert.deepEqual(await sent(page), [{ type: 'rewind', index: 0 }], 'no cancel, no prompt');
    assert.equal(await page.inputValue('#q'), 'half a sentence');
  });

  // A page whose clock the test holds: the card's moment of grace passes only when the test says.
  async function heldClock(options = {}) {
    const page = await ready({ clock: true, ...options });
    // Well ahead of the running clock, which the page's clock must not have passed when asked.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 60000));
    return page;
  }
  const approvals = (page) => sent(page).then((list) => list.filter((m) => m.type === 'approval'));

  test('a card that took the focus: Space and Enter decide nothing for a moment, held keys never; then they decide', async () => {
    const page = await heldClock();
    await amb(page, [{ type: 'approval', id: 'a1', title: 'Write a' }]);
    assert.equal(await focused(page), 'button.primary');
    await page.keyboard.press(' ');
    await page.keyboard.press('Enter');
    await page.clock.runFor(SETTLE_MS - 1);
    await page.keyboard.press(' ');
    await page.keyboard.press('Enter');
    // Pressed in the moment and held past it: it stays refused until released.
    await page.keyboard.down('Enter');
    await page.clock.runFor(1);
    await page.keyboard.down('Enter');
    await page.keyboard.up('Enter');
    // A click the browser makes for a key (no pointer, detail 0) is held back the same way.
    await amb(page, [{ type: 'approval', id: 'a2', title: 'Write b' }]);
    await page.evaluate(() => document.activeElement.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 0 })));
    assert.equal(await focused(page), 'button.primary');
    assert.deepEqual(await sent(page), [], 'nothing decided in the first moment');

    await page.clock.runFor(SETTLE_MS);
    await page.keyboard.press('Enter');
    await page.keyboard.press(' ');
    await page.evaluate(() => document.activeElement.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 0 })));
    assert.deepEqual(await approvals(page), [1, 2, 3].map(() => ({ type: 'approval', id: 'a2', decision: 'yes', feedback: '' })));

    // A key that went down before the card took the focus decides nothing, however long it is
    // held: Enter sent the composer's prompt, and the card took the focus once the composer rested.
    await amb(page, [{ type: 'answered', id: 'a1' }, { type: 'answered', id: 'a2' }]);
    assert.equal(await focused(page), 'q');
    await page.keyboard.down('Enter');
    await amb(page, [{ type: 'approval', id: 'a3', title: 'Write c' }]);
    assert.equal(await focused(page), 'q', 'the composer was typed into a moment ago');
    await page.clock.runFor(3 * SETTLE_MS);
    assert.equal(await focused(page), 'button.primary');
    await page.clock.runFor(SETTLE_MS);
    await page.keyboard.down('Enter'); // the key repeats
    await page.keyboard.up('Enter');
    assert.deepEqual((await approvals(page)).length, 3);
    await page.keyboard.press('Enter');
    assert.deepEqual((await approvals(page)).at(-1), { type: 'approval', id: 'a3', decision: 'yes', feedback: '' });
  });

  test('a deliberate decision works at once: a mouse click, or a key after the user\'s own Tab', async () => {
    const page = await heldClock();
    await amb(page, [{ type: 'approval', id: 'a1', title: 'Write a' }]);
    await page.click('#items .card .primary');
    await amb(page, [{ type: 'approval', id: 'a2', title: 'Write b' }]);
    assert.equal(await page.evaluate(() => document.activeElement.closest('.card').querySelector('.ctitle').textContent), 'Write b');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab'); // Always
    await page.keyboard.press(' ');
    assert.deepEqual((await sent(page)).map((m) => `${m.id} ${m.decision}`), ['a1 yes', 'a2 yes', 'a2 always']);
  });

  test('a question\'s answer that took the focus: typing goes in, Enter sends only after a moment', async () => {
    const page = await heldClock();
    await amb(page, [{ type: 'ask', id: 'q1', question: 'Which?' }]);
    assert.equal(await focused(page), 'input.answer');
    await page.keyboard.type('ok go');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#items .card input.answer'), 'ok go');
    assert.deepEqual(await sent(page), []);
    await page.clock.runFor(SETTLE_MS);
    await page.keyboard.press('Enter');
    assert.deepEqual(await sent(page), [{ type: 'answer', id: 'q1', text: 'ok go' }]);
  });

  test('characters typed on a card\'s button or another control of the feed go to the composer, at its caret', async () => {
    const page = await heldClock();
    await amb(page, [{ type: 'approval', id: 'a1', title: 'Write the file' }]);
    assert.equal(await focused(page), 'button.primary');
    const words = 'ok but first tell me what the readme says';
    await page.keyboard.type(words);
    assert.equal(await focused(page), 'q');
    assert.equal(await page.inputValue('#q'), words);
    assert.deepEqual(await sent(page), [], 'no decision; the words are text');

    // At the composer's caret, from any control of the feed that is not a text field.
    await page.evaluate(() => {
      const q = document.getElementById('q');
      q.value = 'hello world';
      q.setSelectionRange(5, 5);
    });
    await amb(page, [{ type: 'tool.start', id: 't1', name: 'read' }, { type: 'message', text: 'done' }]);
    const controls = ['#items .card .cardrow button:nth-child(2)', '#items .step summary', '#items .reply .copy'];
    for (const [i, selector] of controls.entries()) {
      await page.focus(selector);
      await page.keyboard.type(String(i));
      assert.equal(await focused(page), 'q', selector);
    }
    assert.equal(await page.inputValue('#q'), 'hello012 world');

    // The composer's own keys work as they do there: "!" in an empty composer is terminal mode.
    await page.fill('#q', '');
    await page.focus('#items .card .primary');
    await page.keyboard.type('!ls');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('q').value, document.getElementById('box').classList.contains('terminal')]), ['ls', true]);
    assert.deepEqual(await sent(page), []);
  });

  test('no card takes the focus from an open dialog; once it closes, the composer has it', async () => {
    const page = await heldClock();
    // The rewind dialog has the focus: a card, a question or the end of another card leave it there.
    await amb(page, [{ type: 'rewind.list', items: [{ index: 3, text: 'one' }] }]);
    await amb(page, [{ type: 'approval', id: 'a1', title: 'Write a' }, { type: 'ask', id: 'q1', question: 'Which?' }, { type: 'answered', id: 'x' }]);
    assert.equal(await focused(page), 'button.pick');
    await page.clock.runFor(3 * SETTLE_MS);
    await page.keyboard.press('Enter');
    assert.deepEqual(await sent(page), [{ type: 'rewind', index: 3 }], 'Enter picked in the dialog, nothing else');
    assert.equal(await focused(page), 'q');
    await page.clock.runFor(3 * SETTLE_MS);
    assert.equal(await focused(page), 'q', 'the waiting cards did not take it when the dialog closed');

    // A card waiting for the composer to rest does not take the focus from a dialog opened meanwhile.
    await page.keyboard.type('x');
    await page.keyboard.press('Backspace');
    await amb(page, [{ type: 'approval', id: 'a2', title: 'Write b' }, { type: 'vault.needed' }]);
    await page.clock.runFor(3 * SETTLE_MS);
    assert.equal(await page.evaluate(() => document.activeElement.closest('.dialog')?.className), 'dialog vaultdlg');
    await page.keyboard.type('pw');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    await page.clock.runFor(3 * SETTLE_MS);
    assert.equal(await focused(page), 'q');
    assert.deepEqual((await sent(page)).slice(1), [{ type: 'vault', password: 'pw' }]);
  });
});
