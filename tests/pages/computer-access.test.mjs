// The workspace page for keyboard and screen-reader users: what its two live regions say and
// when, the names and states assistive technology reads, the More menu's keys, the dialogs that
// keep the focus, and a whole run from the folder pick to an approved card with the keys alone.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SETTLE_MS } from '../../web/computer/key-rules.js';
import { PAGES_ORIGIN, agentLog, recordedBridge, servePages, pagesInChromium } from './harness.mjs';

const A = '/home/ada/alpha';
const B = '/home/ada/beta';
const READY = {
  type: 'ready', sessions: [{ id: 's1', title: 'Fix the parser', updated_at: '2024-03-05T10:00:00Z' }], commands: [], presets: {},
  models: [{ id: 'm', name: 'M' }], model: 'm', email: 'ada@example.com', mode: 'forge',
};
const folderState = (folders, german = false) => ({ german, platform: 'linux', folders, log: [] });
const entry = (path, flags = {}) => ({ path, running: false, busy: false, waiting: false, ...flags });

// Records every line added to the two live regions, from the first script of the page on.
function listen() {
  window.__said = { polite: [], assertive: [] };
  new MutationObserver((records) => {
    for (const record of records) {
      const region = { livePolite: 'polite', liveAssertive: 'assertive' }[record.target.id];
      if (region) for (const node of record.addedNodes) window.__said[region].push(node.textContent);
    }
  }).observe(document, { childList: true, subtree: true });
}

// The workspace page with a recorded bridge (see harness.mjs) and its live regions listened to.
async function open(pages, { locale = 'en-US', answers, agent = {} }) {
  const page = await pages.newPage({ locale, viewport: { width: 1120, height: 780 } });
  await page.addInitScript(listen);
  await page.addInitScript(recordedBridge, { answers, agent });
  await servePages(page, pages.dir, { html: 'computer.html', script: 'computer.js' });
  await page.goto(`${PAGES_ORIGIN}/computer.html`);
  return page;
}

// Signed in on A, in the chat view, with what was said so far forgotten.
async function ready(pages, { german = false, locale = 'en-US', folders = [entry(A, { running: true })], confinement } = {}) {
  const page = await open(pages, {
    locale,
    answers: { computer_state: { value: folderState(folders, german) }, computer_start: { value: true }, computer_send: { value: null } },
    agent: { computer_start: [{ type: 'started', folder: A, confinement }, READY] },
  });
  await page.waitForSelector('.welcome');
  await page.evaluate(() => { window.__said = { polite: [], assertive: [] }; });
  return page;
}

const said = (page) => page.evaluate(() => window.__said);
const amb = (page, messages, folder = A) => page.evaluate(([list, f]) => list.forEach((m) => window.__amb(m, f)), [messages, folder]);
const sent = (page) => page.evaluate(() => window.__calls.filter((c) => c.command === 'computer_send').map((c) => c.args.msg));
const waitSends = (page, count) => page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'computer_send').length >= n, count);
// Resolves once the page has drawn two more frames: whatever a redraw was waiting for is done.
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const focusedName = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e === document.body ? 'body' : e.getAttribute('aria-label') ?? e.textContent;
});

describe('the workspace page for keyboard and screen-reader users, in chromium', () => {
  const pages = pagesInChromium();

  test('a finished reply, an error and a notice are said politely, once; a streamed reply is not said while it streams', async () => {
    const page = await ready(pages);
    const DRAW_GAP = 150; // the feed's least gap between two redraws of a streamed reply
    for (const text of ['The', 'The test', 'The test expects']) {
      await amb(page, [{ type: 'delta', text }]);
      await page.waitForFunction((t) => document.querySelector('#items .reply')?.textContent === t, text, { timeout: 10 * DRAW_GAP + 5000 });
    }
    await frames(page);
    assert.deepEqual(await said(page), { polite: [], assertive: [] }, 'no redraw of a streamed reply is said');

    await amb(page, [
      { type: 'message', text: 'The test expects **b**.\n\n- one\n- `two`' },
      { type: 'turn.completed', status: 'failed' },
      { type: 'notice', text: 'Context compacted.' },
      { type: 'error', text: 'The model timed out.' },
      { type: 'substep', label: 'search', summary: '3 hits' },
      { type: 'delta', text: 'Next' },
    ]);
    await frames(page);
    assert.deepEqual(await said(page), {
      polite: ['The test expects b.\none\ntwo', 'Did not finish.', 'Context compacted.', 'The model timed out.'],
      assertive: [],
    }, 'the reply as read, without its marks; the progress of a step is not news');

    // A failed send of the user's own is news too.
    await page.evaluate(() => { window.__answers.computer_send = { error: 'agent gone' }; });
    await page.fill('#q', 'hello');
    await page.press('#q', 'Enter');
    await page.waitForSelector('#items .err:has-text("agent gone")');
    assert.deepEqual((await said(page)).polite.slice(4), ['agent gone']);
  });

  test('an approval or a question is said at once, as a group named by its heading and described by what it asks', async () => {
    const page = await ready(pages);
    await amb(page, [
      { type: 'approval', id: 'a1', title: 'Create notes/a.txt?', detail: '@@ -0,0 +1 @@\n+hi', diff: true },
      { type: 'ask', id: 'q1', question: 'Which **framework**?', options: ['React'] },
      { type: 'approval', id: 'a1', title: 'Create notes/a.txt?' },
    ]);
    assert.deepEqual(await said(page), { polite: [], assertive: ['Allow? Create notes/a.txt?', 'Question: Which framework?'] },
      'a card already on screen is not said again');
    const groups = await page.$$eval('#items .card', (cards) => cards.map((card) => {
      const text = (ids) => ids.split(' ').map((id) => document.getElementById(id).textContent).join(' ');
      return [card.getAttribute('role'), text(card.getAttribute('aria-labelledby')), text(card.getAttribute('aria-describedby'))];
    }));
    assert.deepEqual(groups, [['group', 'Allow?', 'Create notes/a.txt?'], ['group', 'Question', 'Which framework?']]);
    assert.equal(await page.getByRole('group', { name: 'Allow?' }).getByRole('textbox', { name: 'What instead? (optional)' }).count(), 1);
    assert.equal(await page.getByRole('group', { name: 'Question' }).getByRole('textbox', { name: 'Your answer' }).count(), 1);
  });

  test('nothing of a replayed log is said; what arrives after it is', async () => {
    const log = [
      ...agentLog(A, 15),
      { type: 'error', text: 'old error' },
      { type: 'notice', text: 'old notice' },
      { type: 'approval', id: 'old', title: 'Write a' },
      { type: 'ask', id: 'open', question: 'Still there?' },
      { type: 'turn.completed', status: 'stopped' },
      { type: 'rewind.list', items: [] },
    ];
    const page = await open(pages, {
      answers: {
        computer_state: { value: folderState([entry(A, { running: true, waiting: true })]) },
        [`computer_state:${A}`]: { value: { ...folderState([entry(A, { running: true, waiting: true })]), log } },
        computer_start: { value: false },
        computer_send: { value: null },
      },
    });
    await page.waitForFunction(() => window.__calls.some((c) => c.args?.msg?.type === 'commands'));
    assert.equal(await page.locator('#items .card').count(), 2, 'the log was drawn');
    await frames(page);
    assert.deepEqual(await said(page), { polite: ['alpha. Starting…'], assertive: [] }, 'only the opening of the folder');

    await amb(page, [{ type: 'message', text: 'Live again' }, { type: 'approval', id: 'new', title: 'Run npm test' }]);
    assert.deepEqual(await said(page), { polite: ['alpha. Starting…', 'Live again'], assertive: ['Allow? Run npm test'] });
  });

  test('the mode buttons and the pills say they are on when the agent says so, not when clicked', async () => {
    const page = await ready(pages);
    const pressed = () => page.evaluate(() => Object.fromEntries(
      ['#modes [data-m="scout"]', '#modes [data-m="forge"]', '#modes [data-m="auto"]', '#web', '#browser', '#vault']
        .map((s) => [s.replace('#modes ', ''), document.querySelector(s).getAttribute('aria-pressed')]),
    ));
    const none = { '[data-m="scout"]': 'false', '[data-m="forge"]': 'true', '[data-m="auto"]': 'false', '#web': 'false', '#browser': 'false', '#vault': 'false' };
    assert.deepEqual(await pressed(), none, 'the mode of "ready"');

    await page.click('#modes [data-m="auto"]');
    await page.click('#web');
    await page.click('#browser');
    await waitSends(page, 3);
    assert.deepEqual(await pressed(), none, 'clicks only ask the agent');

    await amb(page, [{ type: 'settings', mode: 'auto', web: true, browser: true, vault: 'work' }]);
    assert.deepEqual(await pressed(), {
      '[data-m="scout"]': 'false', '[data-m="forge"]': 'false', '[data-m="auto"]': 'true', '#web': 'true', '#browser': 'true', '#vault': 'true',
    });
    await amb(page, [{ type: 'settings', mode: 'scout' }]);
    assert.deepEqual(await pressed(), { ...none, '[data-m="scout"]': 'true', '[data-m="forge"]': 'false' }, 'a refused switch leaves the old mode');
    assert.equal(await page.getAttribute('#vault', 'aria-haspopup'), 'dialog', 'a locked vault asks for its password in a dialog');

    // Terminal mode is the page's own: its button follows it at once.
    assert.equal(await page.getAttribute('#term', 'aria-pressed'), 'false');
    await page.click('#term');
    assert.deepEqual([await page.getAttribute('#term', 'aria-pressed'), await page.getAttribute('#q', 'aria-label')], ['true', 'Command for this folder']);
  });

  test('controls, lists and rows are named in the language the desktop speaks, and say their state', async () => {
    const cases = [
      // language flag, locale, names that must be there exactly once
      [false, 'de-DE', {
        button: ['Add folder', 'New conversation', 'Attach files or pictures (or drag them in)', 'Screenshot (several parts possible)',
          'Terminal mode (run commands yourself)', 'More', 'Web search', 'alpha, agent running', 'beta, agent waits for you. The agent can change anything you can.',
          'Remove from list: alpha', 'Remove from list: beta'],
        combobox: ['Model', 'Reasoning effort'],
        textbox: ['Message to Ambrisa'],
        group: ['Mode'],
        list: ['Folders', 'Conversations'],
        meter: ['Context'],
        region: ['Conversation'],
      }],
      [true, 'en-US', {
        button: ['Ordner hinzufügen', 'Neue Unterhaltung', 'Dateien oder Bilder anhängen (auch reinziehen)', 'Screenshot (auch mehrere Bereiche)',
          'Terminal-Modus (Befehle selbst ausführen)', 'Mehr', 'Web-Suche', 'alpha, Agent läuft',
          'beta, Agent wartet auf dich. Der Agent kann alles ändern, was du ändern kannst.', 'Aus der Liste entfernen: alpha'],
        combobox: ['Modell', 'Denkaufwand'],
        textbox: ['Nachricht an Ambrisa'],
        group: ['Modus'],
        list: ['Ordner', 'Unterhaltungen'],
        meter: ['Kontext'],
        region: ['Unterhaltung'],
      }],
    ];
    for (const [german, locale, names] of cases) {
      // B's agent is not the one start-up opens; its flags only colour its row.
      const page = await ready(pages, { german, locale, folders: [entry(A, { running: true }), entry(B, { waiting: true, confined: false })] });
      await amb(page, [{ type: 'settings', mode: 'forge', levels: ['low', 'high'], reasoning: 'low', context: { used: 10, max: 100 } }]);
      const missing = [];
      for (const [role, list] of Object.entries(names)) {
        for (const name of list) if ((await page.getByRole(role, { name, exact: true }).count()) !== 1) missing.push(`${role} "${name}"`);
      }
      assert.deepEqual(missing, [], locale);
      const current = await page.$$eval('[aria-current="true"]', (l) => l.map((e) => e.getAttribute('aria-label') ?? e.textContent));
      assert.deepEqual(current, [german ? 'alpha, Agent läuft' : 'alpha, agent running'], `${locale}: the open folder is the current row`);
      assert.equal(await page.getByRole('listitem').count(), 3, `${locale}: two folders and a conversation`);
    }
  });

  test('the slash popup is a list of options that the text area points into as the selection moves', async () => {
    const page = await ready(pages);
    await amb(page, [{ type: 'commands', items: [{ name: 'review', description: 'Review' }, { name: 'init', description: 'Init' }] }]);
    await page.focus('#q');
    await page.keyboard.type('/');
    await page.waitForSelector('#pop:not([hidden])');
    const pointed = () => page.evaluate(() => {
      const id = document.getElementById('q').getAttribute('aria-activedescendant');
      const row = id && document.getElementById(id);
      return row ? [row.getAttribute('role'), row.getAttribute('aria-selected'), row.querySelector('.plabel').textContent] : null;
    });
    assert.deepEqual(await pointed(), ['option', 'true', '/review']);
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await pointed(), ['option', 'true', '/init']);
    assert.equal(await page.getByRole('listbox', { name: 'Suggestions' }).getByRole('option', { selected: true }).count(), 1);
    await page.keyboard.press('Escape');
    assert.equal(await pointed(), null, 'a closed popup is pointed at no more');
  });

  test('the More menu: arrows, Home and End move, Escape and Tab close it to its button, Enter and Space choose', async () => {
    const page = await ready(pages);
    await amb(page, [{ type: 'turn.started' }]);
    const menuState = () => page.evaluate(() => ({
      open: !document.getElementById('menu').hidden,
      expanded: document.getElementById('more').getAttribute('aria-expanded'),
      focus: document.activeElement.id || document.activeElement.textContent,
    }));
    const FIRST = 'Show changes (git)';
    const LAST = 'Stop the agent in this folder';
    const steps = [
      // key (null: the button takes the focus), then: open, where the focus is
      [null, false, 'more'],
      ['Enter', true, FIRST],
      ['ArrowDown', true, 'Undo last changes'],
      ['ArrowUp', true, FIRST],
      ['ArrowUp', true, LAST],
      ['ArrowDown', true, FIRST],
      ['End', true, LAST],
      ['Home', true, FIRST],
      ['Escape', false, 'more'],
      ['ArrowUp', true, LAST],
      ['Escape', false, 'more'],
      ['ArrowDown', true, FIRST],
      ['Tab', false, 'Explain this project to me'], // on, as from the button: the welcome panel's first chip
      [null, false, 'more'],
      ['ArrowDown', true, FIRST],
      ['Shift+Tab', false, 'Auto'],
    ];
    for (const [key, open, focus] of steps) {
      if (key === null) await page.focus('#more');
      else await page.keyboard.press(key);
      assert.deepEqual(await menuState(), { open, expanded: String(open), focus }, `after ${key}`);
    }
    assert.deepEqual(await page.$$eval('#menu > *', (l) => [...new Set(l.map((e) => `${e.getAttribute('role')}:${e.tabIndex}`))]), ['menuitem:-1', 'separator:-1']);

    // Enter and Space choose; the menu closes back to its button. Escape in the menu never
    // cancelled the running turn.
    await page.focus('#more');
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.deepEqual(await menuState(), { open: false, expanded: 'false', focus: 'more' });
    await page.keyboard.press('Space');
    await page.keyboard.press('End');
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowUp'); // over the separator
    assert.equal((await menuState()).focus, 'All commands');
    await page.keyboard.press('Space');
    await waitSends(page, 2);
    assert.deepEqual(await sent(page), [{ type: 'command', text: '/undo' }, { type: 'command', text: '/help' }]);
    assert.deepEqual(await menuState(), { open: false, expanded: 'false', focus: 'more' });

    // A card that takes the focus while the menu is open closes it.
    await page.keyboard.press('Enter');
    await amb(page, [{ type: 'approval', id: 'a1', title: 'Write a' }]);
    assert.deepEqual(await menuState(), { open: false, expanded: 'false', focus: 'Yes' });
  });

  test('a dialog keeps Tab inside and the page behind out of reach until it closes', async () => {
    const page = await ready(pages);
    await page.click('#vault');
    await page.waitForSelector('.dialog input:focus');
    const dialog = await page.$eval('[role="dialog"]', (d) => [
      d.getAttribute('aria-modal'),
      document.getElementById(d.getAttribute('aria-labelledby')).textContent,
      document.getElementById(d.getAttribute('aria-describedby')).textContent,
    ]);
    assert.deepEqual(dialog, ['true', 'Unlock vault', 'Ambrisa uses your logins and keys only via placeholders, the model never sees the values. The password stays on this computer.']);
    assert.equal(await page.getByRole('dialog', { name: 'Unlock vault' }).getByLabel('Vault password').count(), 1);
    const round = [];
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      round.push(await focusedName(page));
    }
    assert.deepEqual(round, ['Cancel', 'Unlock', 'Vault password', 'Unlock', 'Cancel']);
    assert.deepEqual(await page.evaluate(() => ['side', 'main'].map((id) => document.getElementById(id).inert)), [true, true]);

    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.getElementById('main').inert]), ['q', false]);

    // The rewind dialog: its choices and its one way out.
    await amb(page, [{ type: 'rewind.list', items: [{ index: 0, text: 'first' }, { index: 1, text: 'second' }] }]);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedName(page), 'second', 'from the first choice round to the last');
    await page.keyboard.press('Tab');
    assert.equal(await focusedName(page), 'first');
    await page.keyboard.press('Enter');
    await waitSends(page, 1);
    assert.deepEqual(await sent(page), [{ type: 'rewind', index: 0 }]);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
  });

  test('every stop of Tab in a busy conversation is visible and shows a focus ring', async () => {
    const page = await ready(pages, { confinement: { writable: [A], x11_closed: true } });
    // No fading in: what the focus reveals must be there when it arrives.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await amb(page, [
      { type: 'settings', mode: 'forge', levels: ['low', 'high'], reasoning: 'low', context: { used: 10, max: 100 } },
      { type: 'user', text: 'Fix it' },
      { type: 'turn.started' },
      { type: 'tool.start', id: 't1', name: 'edit', label: 'Edit a.js' },
      { type: 'tool.end', id: 't1', ok: true, summary: '1 line', detail: '@@ -1 +1 @@\n-a\n+b' },
      { type: 'message', text: 'Done.\n\n```\ncode\n```' },
      { type: 'ask', id: 'q1', question: 'Which?', options: ['One'] },
    ]);
    // Once round the page, from wherever the focus is.
    const stops = [];
    while ((stops.length < 2 || stops.at(-1).name !== stops[0].name) && stops.length < 80) {
      await page.keyboard.press('Tab');
      const stop = await page.evaluate(() => {
        const e = document.activeElement;
        if (e === document.body) return null;
        // The composer's box draws the ring of its text area.
        const ring = getComputedStyle(e.id === 'q' ? document.getElementById('box') : e);
        const box = e.getBoundingClientRect();
        let opacity = 1;
        for (let node = e; node; node = node.parentElement) opacity *= parseFloat(getComputedStyle(node).opacity);
        return {
          name: e.id || e.getAttribute('aria-label') || e.textContent.trim().slice(0, 24),
          ring: ring.outlineStyle !== 'none' && parseFloat(ring.outlineWidth) >= 2,
          shown: box.width > 0 && box.height > 0 && getComputedStyle(e).visibility === 'visible' && opacity > 0,
        };
      });
      if (stop !== null) stops.push(stop);
    }
    const names = stops.map((s) => s.name);
    for (const expected of ['addFolder', 'alpha, agent running', 'Remove from list: alpha', 'newChat', 'fpath', 'model', 'reasoning', 'web', 'more', 'One', 'Answer', 'q', 'term', 'send']) {
      assert.ok(names.includes(expected), `Tab reaches ${expected}: ${names.join(' | ')}`);
    }
    assert.deepEqual(stops.filter((s) => !s.ring || !s.shown), [], 'each stop is visible with a ring');
  });

  test('with reduced motion asked for, nothing on the page moves', async () => {
    const page = await ready(pages, { folders: [entry(A, { running: true, busy: true })] });
    await amb(page, [{ type: 'user', text: 'Go' }, { type: 'turn.started' }, { type: 'tool.start', id: 't1', name: 'edit', label: 'Edit a.js' }]);
    const moving = () => page.evaluate(() => ({
      animations: [...new Set(document.getAnimations().map((a) => a.animationName))],
      fade: getComputedStyle(document.querySelector('#items .user .tools')).transitionDuration,
    }));
    assert.deepEqual(await moving(), { animations: ['pulse'], fade: '0.12s' }, 'the busy dots pulse, a message\'s buttons fade in');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await moving(), { animations: [], fade: '0s' });
  });

  test('with the keys alone: from the folder pick through sign-in and a prompt to an approved card', async () => {
    const page = await open(pages, {
      answers: {
        computer_state: { value: folderState([entry(A)]) },
        computer_add_folder: { value: A },
        computer_start: { value: true },
        computer_send: { value: null },
      },
      agent: {
        computer_start: [{ type: 'started', folder: A }, { type: 'auth.needed' }],
        'send:login': [READY],
        'send:prompt': [{ type: 'user', text: 'Make notes' }, { type: 'turn.started' }, { type: 'approval', id: 'a1', title: 'Create notes/a.txt?' }],
        'send:approval': [{ type: 'answered', id: 'a1' }, { type: 'turn.completed', status: 'done' }],
      },
    });
    await page.waitForSelector('#emptyBody button.primary');
    // Tab until the named control has the focus; it must be reachable at all.
    const tabTo = async (name, key = 'Tab') => {
      for (let i = 0; i < 40; i++) {
        if ((await focusedName(page)) === name) return;
        await page.keyboard.press(key);
      }
      assert.fail(`${key} never reached ${name}`);
    };

    await tabTo('Choose folder');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#emptyBody input:focus');
    assert.equal(await focusedName(page), 'API key', 'the key field takes the focus');
    await page.keyboard.type('amb_secret');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.id === 'q');
    await page.keyboard.type('Make notes');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#items .card');
    assert.deepEqual((await said(page)).assertive, ['Allow? Create notes/a.txt?']);

    // The card takes the focus once the composer has rested; the user's own Tab makes the keys
    // theirs, so Enter decides at once rather than after the card's moment of grace.
    await page.waitForFunction(() => document.activeElement?.textContent === 'Yes', null, { timeout: 5 * SETTLE_MS + 5000 });
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#items .card.done');
    assert.deepEqual(await sent(page), [
      { type: 'login', key: 'amb_secret' },
      { type: 'prompt', text: 'Make notes' },
      { type: 'approval', id: 'a1', decision: 'yes', feedback: '' },
    ]);
    assert.equal(await page.textContent('#items .card.done > .note'), 'Allowed');
    assert.equal(await focusedName(page), 'Message to Ambrisa', 'back in the composer');
  });
});
