import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openComputer, pagesInChromium } from './harness.mjs';

const A = '/home/ada/alpha';
const B = '/home/ada/beta';
const C = '/srv/gamma';

const entry = (path, flags = {}) => ({ path, running: false, busy: false, waiting: false, ...flags });
const state = (folders, extra = {}) => ({ german: false, platform: 'linux', folders, log: [], ...extra });
const READY = {
  type: 'ready',
  sessions: [
    { id: 's1', title: 'Fix the parser', updated_at: '2024-03-05T10:00:00Z' },
    { id: 's2', title: '', updated_at: 'not a date' },
  ],
  commands: [{ name: 'review', description: 'Review' }],
  presets: {},
  models: [{ id: 'm1', name: 'Model One' }, { id: 'm2', name: 'Model Two' }],
  model: 'm2',
  email: 'ada@example.com',
  mode: 'forge',
};
// An agent that is already signed in: it answers a start with "started" and "ready".
const SIGNED_IN = { computer_start: [{ type: 'started', folder: A }, READY] };
const OK = { value: null };

const ENGLISH = {
  lang: 'en', hFolders: 'Folders', addFolder: 'Add folder', fpath: 'Show in file manager', send: 'Send',
  emptyH: 'Work with folders on your computer', choose: 'Choose folder', tile: 'Approvals',
};
const GERMAN = {
  lang: 'de', hFolders: 'Ordner', addFolder: 'Ordner hinzufügen', fpath: 'Im Dateimanager zeigen', send: 'Senden',
  emptyH: 'Mit Ordnern auf deinem Computer arbeiten', choose: 'Ordner wählen', tile: 'Freigaben',
};

const calls = (page, command) =>
  page.evaluate((c) => window.__calls.filter((x) => !c || x.command === c).map((x) => x.args), command);
const sent = async (page) => (await calls(page, 'computer_send')).map((args) => args.msg);
const waitForCall = (page, command, count = 1) =>
  page.waitForFunction(([c, n]) => window.__calls.filter((x) => x.command === c).length >= n, [command, count]);
const amb = (page, messages, folder = A) =>
  page.evaluate(([list, f]) => list.forEach((m) => window.__amb(m, f)), [messages, folder]);
const setAnswer = (page, key, answer) => page.evaluate(([k, a]) => { window.__answers[k] = a; }, [key, answer]);

// What the centre panel shows.
function screenOf(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      panel: !$('empty').hidden,
      chat: !$('chat').hidden,
      head: !$('head').hidden,
      h: $('emptyH').textContent,
      p: $('emptyP').textContent,
      buttons: [...$('emptyBody').querySelectorAll('button')].map((b) => b.textContent),
      pre: $('emptyBody').querySelector('pre')?.textContent ?? null,
    };
  });
}

const waitForHeading = (page, text) => page.waitForFunction((t) => document.getElementById('emptyH').textContent === t, text);

describe('workspace page frame in chromium', () => {
  const pages = pagesInChromium();

  test('start-up opens the running folder that needs the user most, else shows the pick screen', async () => {
    const cases = [
      ['a waiting agent wins over the first running one', [entry(A, { running: true }), entry(B, { running: true, waiting: true })], B],
      ['a busy one too', [entry(A), entry(B, { running: true }), entry(C, { running: true, busy: true })], C],
      ['else the first running one', [entry(A), entry(B, { running: true }), entry(C, { running: true })], B],
      ['flags of a stopped agent do not count', [entry(A, { busy: true, waiting: true })], null],
    ];
    for (const [name, folders, opened] of cases) {
      const page = await openComputer(pages, { answers: { computer_state: { value: state(folders) }, computer_start: { value: true } } });
      if (opened) {
        await waitForCall(page, 'computer_start');
        assert.deepEqual(await calls(page, 'computer_start'), [{ folder: opened, restart: false }], name);
        assert.equal(await page.textContent('#fpath'), opened, name);
        assert.equal(await page.getAttribute('.folder.current', 'title'), opened, name);
      } else {
        await waitForHeading(page, ENGLISH.emptyH);
        assert.deepEqual(await calls(page, 'computer_start'), [], name);
        // The folders stay in the side bar, and a click opens one.
        await page.click('.folder .open');
        await waitForCall(page, 'computer_start');
        assert.deepEqual(await calls(page, 'computer_start'), [{ folder: A, restart: false }], name);
      }
    }
  });

  test('without an answer the pick screen shows; with an empty answer the panel stays blank', async () => {
    for (const [name, options, heading] of [
      ['no bridge', { bridge: false }, ENGLISH.emptyH],
      ['a refused state', { answers: { computer_state: { error: 'not allowed' } } }, ENGLISH.emptyH],
      ['a null state', { answers: { computer_state: OK } }, ''],
    ]) {
      const page = await openComputer(pages, options);
      if (heading) await waitForHeading(page, heading);
      else await page.waitForFunction(() => window.__calls.length > 0);
      await page.waitForTimeout(50);
      const shown = await screenOf(page);
      assert.equal(shown.h, heading, name);
      assert.equal(shown.head, false, name);
      assert.equal(shown.chat, false, name);
    }
  });

  test('texts follow the desktop language either way; the screenshot button shows where capture works', async () => {
    const cases = [
      ['en-US', { german: false, platform: 'linux' }, ENGLISH, true],
      ['en-US', { german: true, platform: 'windows' }, GERMAN, true],
      ['de-DE', { german: false, platform: 'macos' }, ENGLISH, true],
      ['de-AT', { german: true, platform: 'plan9' }, GERMAN, false],
      // Without a flag the browser's language stays.
      ['de-DE', { german: 'yes', platform: 'linux' }, GERMAN, true],
      ['dev', { german: undefined, platform: 'linux' }, ENGLISH, true],
    ];
    for (const [locale, answer, texts, shot] of cases) {
      const page = await openComputer(pages, { locale, answers: { computer_state: { value: state([entry(A)], answer) } } });
      await waitForHeading(page, texts.emptyH);
      const shown = await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return {
          lang: document.documentElement.lang,
          hFolders: $('hFolders').textContent,
          addFolder: $('addFolder').title,
          fpath: $('fpath').title,
          send: $('send').textContent,
          emptyH: $('emptyH').textContent,
          choose: $('emptyBody').querySelector('button.primary').textContent,
          tile: $('emptyBody').querySelector('.tile b').textContent,
        };
      });
      const label = `${locale} ${JSON.stringify(answer)}`;
      assert.deepEqual(shown, texts, label);
      assert.equal(await page.getAttribute('.folder .x', 'title'), texts === GERMAN ? 'Aus der Liste entfernen' : 'Remove from list', label);
      assert.equal(await page.$eval('#shot', (b) => !b.hidden), shot, label);
    }
  });

  test('folder rows: name, tooltip, status dot, current mark, and removal', async () => {
    const folders = [
      entry('C:\\', { running: true, waiting: true, busy: true }),
      entry('/home/ada/my project/', { running: true, busy: true }),
      entry('D:\\work\\api', { running: true }),
      entry('plain'),
      entry('/'),
    ];
    const page = await openComputer(pages, {
      answers: { computer_state: { value: state(folders) }, computer_start: { value: true }, computer_remove_folder: OK },
    });
    await page.waitForSelector('.folder >> nth=4');
    const rows = () => page.$$eval('.folder', (list) => list.map((row) => ({
      title: row.title,
      name: row.querySelector('.name').textContent,
      dot: row.querySelector('.dot').className,
      current: row.classList.contains('current'),
    })));
    // The waiting folder opened at start-up.
    await waitForCall(page, 'computer_start');
    await page.waitForFunction(() => document.querySelector('.folder.current'));
    assert.deepEqual(await rows(), [
      { title: 'C:\\', name: 'C:', dot: 'dot wait', current: true },
      { title: '/home/ada/my project/', name: 'my project', dot: 'dot busy', current: false },
      { title: 'D:\\work\\api', name: 'api', dot: 'dot run', current: false },
      { title: 'plain', name: 'plain', dot: 'dot off', current: false },
      { title: '/', name: '/', dot: 'dot off', current: false },
    ]);
    assert.match(await page.$eval('.folder .dot.busy', (d) => getComputedStyle(d).animationName), /pulse/);
    assert.equal(await page.$eval('.folder .dot.busy', (d) => getComputedStyle(d).animationDuration), '1s');

    // Removing a folder that is not current only refreshes the list.
    await page.hover('.folder >> nth=3');
    const before = (await calls(page, 'computer_state')).length;
    await page.click('.folder >> nth=3 >> .x');
    await waitForCall(page, 'computer_state', before + 1);
    assert.deepEqual((await calls(page, 'computer_remove_folder')).at(-1), { folder: 'plain' });
    assert.equal((await calls(page, 'computer_start')).length, 1, 'the remove button does not open the folder');

    // A failed removal of the current folder changes nothing.
    await setAnswer(page, 'computer_remove_folder', { error: 'busy' });
    await amb(page, [{ type: 'started', folder: 'C:\\' }], 'C:\\');
    await waitForHeading(page, 'C:');
    await page.hover('.folder >> nth=0');
    await page.click('.folder >> nth=0 >> .x');
    await waitForCall(page, 'computer_remove_folder', 2);
    await page.waitForTimeout(50);
    assert.equal((await screenOf(page)).h, 'C:');

    // Removing the current folder leads to the pick screen.
    await setAnswer(page, 'computer_remove_folder', OK);
    await page.click('.folder >> nth=0 >> .x');
    await waitForHeading(page, ENGLISH.emptyH);
    assert.equal(await page.locator('.folder.current').count(), 0);
    await amb(page, [{ type: 'error', text: 'late' }], 'C:\\');
    assert.equal(await page.locator('#items .err').count(), 0, 'messages of the removed folder are not shown');
  });

  test('every screen of the centre panel, and what its buttons do', async () => {
    const page = await openComputer(pages, {
      answers: {
        computer_state: { value: state([entry(A), entry(B)]) },
        computer_start: { value: true },
        computer_send: OK,
        computer_open: OK,
        computer_stop: OK,
        computer_add_folder: { error: 'A whole drive cannot be a project folder.' },
      },
      agent: { computer_start: [{ type: 'started', folder: A }] },
    });
    await waitForHeading(page, ENGLISH.emptyH);
    assert.deepEqual(await screenOf(page), {
      panel: true, chat: false, head: false, h: ENGLISH.emptyH,
      p: 'Pick a project folder. Ambrisa reads files there, changes them, runs commands and uses everything the Ambrisa CLI can do.',
      buttons: ['Choose folder'], pre: null,
    });
    assert.equal(await page.locator('#emptyBody .tile').count(), 6);

    // Choose folder, refused: the pick screen with the message and no body.
    await page.click('#emptyBody button.primary');
    await page.waitForFunction(() => document.getElementById('emptyP').textContent.startsWith('A whole'));
    assert.deepEqual(await screenOf(page), {
      panel: true, chat: false, head: false, h: ENGLISH.emptyH, p: 'A whole drive cannot be a project folder.', buttons: [], pre: null,
    });

    // Starting, then each state the agent reports.
    await page.click('.folder .open');
    await waitForHeading(page, 'alpha');
    assert.equal((await screenOf(page)).p, 'Starting…');
    const screens = [
      [[{ type: 'auth.needed' }], 'Connect your Ambrisa account', 'Paste an API key. It stays on this computer.', ['Connect', 'Create a key']],
      [[{ type: 'auth.error', text: 'The key was not accepted.' }], 'Connect your Ambrisa account', 'The key was not accepted.', ['Connect', 'Create a key']],
      [[{ type: 'auth.error' }], 'Connect your Ambrisa account', 'Ambrisa is not reachable.', ['Connect', 'Create a key']],
      [[{ type: 'locked', email: 'ada@example.com' }], 'Not enabled yet', 'The Computer area is open to selected accounts first. Signed in as ada@example.com.', ['Use another key']],
      [[{ type: 'locked' }], 'Not enabled yet', 'The Computer area is open to selected accounts first. Signed in as .', ['Use another key']],
      [[{ type: 'exit', code: 3, stderr: 'TypeError: boom' }], 'The agent ended.', 'Code 3', ['Try again'], 'TypeError: boom'],
      [[{ type: 'exit', code: 2, stderr: '' }], 'The agent ended.', 'Code 2', ['Try again']],
      [[{ type: 'exit', code: 0, stderr: 'warning' }], 'The agent ended.', '', ['Try again']],
      [[{ type: 'exit', code: null, stderr: 'still running' }], 'The agent ended.', '', ['Try again']],
    ];
    for (const [messages, h, p, buttons, pre = null] of screens) {
      await amb(page, messages);
      assert.deepEqual(await screenOf(page), { panel: true, chat: false, head: false, h, p, buttons, pre }, JSON.stringify(messages));
    }

    // The ended screen's Try again restarts.
    await page.click('#emptyBody button.primary');
    await waitForCall(page, 'computer_start', 2);
    assert.deepEqual((await calls(page, 'computer_start')).at(-1), { folder: A, restart: true });
    await waitForHeading(page, 'alpha'); // the restarted agent's "started"

    // The key form: the trimmed key goes out once and the input is emptied; blanks send nothing.
    await amb(page, [{ type: 'auth.needed' }]);
    const key = page.locator('#emptyBody input');
    assert.equal(await key.getAttribute('type'), 'password');
    assert.equal(await key.getAttribute('placeholder'), 'amb_…');
    assert.equal(await key.getAttribute('autocomplete'), 'off');
    await page.waitForFunction(() => document.activeElement?.matches('#emptyBody input'));
    await page.keyboard.type('   ');
    await page.keyboard.press('Enter');
    await key.fill('  amb_secret  ');
    await page.keyboard.press('Enter');
    await key.fill('amb_other');
    await page.click('#emptyBody button.primary');
    await waitForCall(page, 'computer_send', 2);
    assert.deepEqual(await sent(page), [{ type: 'login', key: 'amb_secret' }, { type: 'login', key: 'amb_other' }]);
    assert.equal(await key.inputValue(), '');
    await page.click('#emptyBody button.link');
    await waitForCall(page, 'computer_open');
    assert.deepEqual(await calls(page, 'computer_open'), [{ what: 'keys' }]);

    // The locked screen's link goes back to the key form.
    await amb(page, [{ type: 'locked', email: 'x@y' }]);
    await page.click('#emptyBody button.link');
    assert.equal((await screenOf(page)).h, 'Connect your Ambrisa account');

    // Ready: the chat view and the header; a refused sign-in no longer changes anything.
    await amb(page, [READY]);
    assert.deepEqual(await screenOf(page), {
      panel: false, chat: true, head: true, h: 'Connect your Ambrisa account', p: 'Paste an API key. It stays on this computer.',
      buttons: ['Connect', 'Create a key'], pre: null,
    });
    await amb(page, [{ type: 'auth.error', text: 'expired' }]);
    assert.equal((await screenOf(page)).chat, true);

    // Stopped by the user from the More menu.
    await page.click('#more');
    await page.click('#menu button:has-text("Stop the agent in this folder")');
    await waitForHeading(page, 'alpha');
    assert.deepEqual(await calls(page, 'computer_stop'), [{ folder: A }]);
    assert.deepEqual(await screenOf(page), { panel: true, chat: false, head: false, h: 'alpha', p: 'The agent ended.', buttons: [], pre: null });
    assert.equal(await page.isHidden('#hChatsRow'), true);
  });

  test('start failures: the Node screens and the folder with the message', async () => {
    const cases = [
      ['node-missing', 'Node.js is missing'],
      ['node-old', 'Node.js is too old'],
      ['Too many agents are running.', 'beta'],
    ];
    for (const [error, heading] of cases) {
      const page = await openComputer(pages, {
        answers: { computer_state: { value: state([entry(B, { running: true })]) }, computer_start: { error }, computer_open: OK },
      });
      await waitForHeading(page, heading);
      const shown = await screenOf(page);
      if (heading === 'beta') {
        assert.deepEqual(shown, { panel: true, chat: false, head: false, h: 'beta', p: error, buttons: [], pre: null });
        continue;
      }
      assert.deepEqual(shown, {
        panel: true, chat: false, head: false, h: heading,
        p: 'The Computer area needs Node.js 20 or newer. Try again here after installing it.',
        buttons: ['Get Node.js', 'Try again'], pre: null,
      });
      await page.click('#emptyBody button.primary');
      await waitForCall(page, 'computer_open');
      assert.deepEqual(await calls(page, 'computer_open'), [{ what: 'node' }]);
      await page.click('#emptyBody button:has-text("Try again")');
      await waitForCall(page, 'computer_start', 2);
      assert.deepEqual(await calls(page, 'computer_start'), [{ folder: B, restart: false }, { folder: B, restart: false }]);
    }
  });

  test('adding a folder by button, by Ctrl+Shift+O and by the pick screen; a cancelled dialog does nothing', async () => {
    const page = await openComputer(pages, {
      answers: { computer_state: { value: state([]) }, computer_add_folder: OK, computer_start: { value: true } },
    });
    await waitForHeading(page, ENGLISH.emptyH);
    await page.click('#addFolder');
    await page.keyboard.press('Control+Shift+O');
    await page.click('#emptyBody button.primary');
    await waitForCall(page, 'computer_add_folder', 3);
    await page.waitForTimeout(50);
    assert.deepEqual(await calls(page, 'computer_start'), []);
    assert.equal((await screenOf(page)).h, ENGLISH.emptyH);

    await setAnswer(page, 'computer_add_folder', { value: C });
    await setAnswer(page, 'computer_state', { value: state([entry(C)]) });
    const refreshes = (await calls(page, 'computer_state')).length;
    await page.keyboard.press('Control+Shift+O');
    await waitForCall(page, 'computer_start');
    assert.deepEqual(await calls(page, 'computer_start'), [{ folder: C, restart: false }]);
    assert.ok((await calls(page, 'computer_state')).length > refreshes, 'the list is read before the folder opens');
    assert.equal(await page.textContent('.folder .name'), 'gamma');
  });

  test('re-attaching to a running agent replays its log, then asks for the commands', async () => {
    const log = [
      { type: 'started', folder: A },
      READY,
      { type: 'settings', mode: 'scout', model: 'm1', cost_usd: 1.5 },
      { type: 'user', text: 'hello' },
      { type: 'turn.started', label: 'Thinking' },
      { type: 'ask', id: 'q1', question: 'Which?', options: ['a'] },
      { type: 'answered', id: 'q1' },
      { type: 'vault.needed' },
      { type: 'rewind.list', items: [] },
      { type: 'message', text: 'done **now**' },
      { type: 'turn.completed', status: 'done' },
      { type: 'resumed', id: 's1', messages: [{ role: 'user', text: 'old question' }, { role: 'assistant', text: 'old answer' }], draft: 'half typed' },
      { type: 'user', text: 'next' },
    ];
    const page = await openComputer(pages, {
      answers: {
        computer_state: { value: state([entry(A, { running: true, busy: true })]) },
        [`computer_state:${A}`]: { value: state([entry(A, { running: true })], { log }) },
        computer_start: { value: false },
        computer_send: OK,
      },
    });
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'computer_send'));
    assert.deepEqual(await sent(page), [{ type: 'commands' }], 'nothing but the command list is asked for');
    assert.deepEqual(await calls(page, 'computer_state'), [{ folder: null }, { folder: A }], 'no list refresh for replayed messages');
    assert.deepEqual(await screenOf(page).then((s) => [s.panel, s.chat, s.head]), [false, true, true]);
    assert.deepEqual(await page.$$eval('#items > *', (list) => list.map((b) => `${b.className}: ${b.querySelector('.bubble, .md')?.textContent ?? ''}`)), [
      'user: old question', 'reply: old answer', 'user: next',
    ]);
    assert.equal(await page.inputValue('#q'), '', 'no draft is put into the input during a replay');
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true, 'the focus is not moved');
    assert.equal(await page.textContent('.chat.current .title'), 'Fix the parser');
    assert.equal(await page.$eval('#cost', (c) => c.textContent), '$1.50');
    assert.equal(await page.$eval('.folder .dot', (d) => d.className), 'dot run', 'the list drawn from the re-attach answer');
    const feed = await page.$eval('#feed', (f) => f.scrollHeight - f.scrollTop - f.clientHeight);
    assert.ok(feed < 2, 'the feed shows its end');

    // Opening it again without restart keeps the feed and replays onto it; the log's "ready"
    // clears it first, so nothing is drawn twice.
    await page.click('.folder .open');
    await waitForCall(page, 'computer_send', 2);
    assert.equal(await page.locator('#items .user').count(), 2);
  });

  test('a replay keeps the feed when the log holds no start of a conversation', async () => {
    const page = await openComputer(pages, {
      answers: {
        computer_state: { value: state([entry(A, { running: true })]) },
        [`computer_state:${A}`]: { value: state([entry(A, { running: true })], { log: [{ type: 'notice', text: 'again' }] }) },
        computer_start: { value: true },
        computer_send: OK,
      },
      agent: SIGNED_IN,
    });
    await page.waitForSelector('.welcome');
    await page.evaluate(() => { window.__agent = {}; });
    await setAnswer(page, 'computer_start', { value: false });
    await page.click('.folder .open');
    await page.waitForSelector('#items .note');
    assert.deepEqual(await page.$$eval('#items > *', (list) => list.map((b) => b.className)), ['welcome', 'note']);
  });

  test('messages of another folder are not shown; some of them refresh the list', async () => {
    const page = await openComputer(pages, {
      answers: { computer_state: { value: state([entry(A, { running: true }), entry(B, { running: true })]) }, computer_start: { value: true } },
      agent: SIGNED_IN,
    });
    await page.waitForSelector('.welcome');
    const count = async () => (await calls(page, 'computer_state')).length;
    const cases = [
      // type, refreshes when it is another folder's, refreshes when it is the current folder's
      ['turn.started', true, true],
      ['turn.completed', true, true],
      ['approval', true, true],
      ['ask', true, false],
      ['answered', true, true],
      ['exit', true, true],
      ['started', true, false],
      ['shell.start', true, true],
      ['shell.end', true, true],
      ['shell.output', false, false],
      ['message', false, false],
      ['error', false, false],
      ['vault.needed', false, false],
    ];
    const before = await page.$eval('#items', (items) => items.innerHTML);
    for (const [type, other] of cases) {
      const n = await count();
      await amb(page, [{ type, id: 'x', text: 'not for this folder', status: 'failed', code: 1, stderr: 'x', folder: B }], B);
      await page.waitForTimeout(30);
      assert.equal(await count(), other ? n + 1 : n, `${type} of another folder`);
    }
    assert.equal(await page.$eval('#items', (items) => items.innerHTML), before, 'the feed is untouched');
    assert.deepEqual(await screenOf(page).then((s) => [s.chat, s.head]), [true, true]);

    for (const [type, , current] of cases.filter(([t]) => !['exit', 'started'].includes(t))) {
      const n = await count();
      await amb(page, [{ type, id: `id-${type}`, text: 'x', command: 'ls' }], A);
      await page.waitForTimeout(30);
      assert.equal(await count(), current ? n + 1 : n, `${type} of the current folder`);
    }
    // A message that names no folder counts as the current folder's; one without a type does nothing.
    await amb(page, [{ type: 'notice', text: 'no folder named' }], null);
    await amb(page, [{ text: 'no type' }, { type: 7 }, { type: 'no.such.type' }, { type: '__proto__' }, { type: 'constructor' }, null, 'text']);
    assert.equal(await page.locator('#items .note:has-text("no folder named")').count(), 1);
  });

  test('page-wide keys, the side bar buttons, the path button and window focus', async () => {
    const page = await openComputer(pages, {
      answers: {
        computer_state: { value: state([entry(A, { running: true })]) },
        computer_start: { value: true },
        computer_send: OK,
        computer_reveal: OK,
      },
      agent: { computer_start: [{ type: 'started', folder: A }] },
    });
    await waitForHeading(page, 'alpha');
    // Not ready: Ctrl+N and Ctrl+Shift+Z do nothing, and the browser keeps Ctrl+N.
    const pressed = (key) => page.evaluate((k) => {
      const e = new KeyboardEvent('keydown', { ...k, bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    }, key);
    assert.equal(await pressed({ key: 'n', ctrlKey: true }), false);
    assert.equal(await pressed({ key: 'Z', ctrlKey: true, shiftKey: true }), false);

    await amb(page, [READY]);
    assert.equal(await pressed({ key: 'n', ctrlKey: true }), true);
    assert.equal(await pressed({ key: 'N', ctrlKey: true, shiftKey: true }), true);
    assert.equal(await pressed({ key: 'n', metaKey: true }), true);
    assert.equal(await pressed({ key: 'Z', ctrlKey: true, shiftKey: true }), true);
    assert.equal(await pressed({ key: 'z', ctrlKey: true }), false, 'Ctrl+Z alone belongs to the text field');
    await page.click('#newChat');
    await page.click('.chat >> nth=1');
    await waitForCall(page, 'computer_send', 6);
    assert.deepEqual(await sent(page), [
      { type: 'reset' }, { type: 'reset' }, { type: 'reset' }, { type: 'command', text: '/undo' }, { type: 'reset' }, { type: 'resume', id: 's2' },
    ]);

    // Busy: none of them sends.
    await amb(page, [{ type: 'turn.started' }]);
    assert.equal(await pressed({ key: 'n', ctrlKey: true }), false);
    assert.equal(await pressed({ key: 'Z', ctrlKey: true, shiftKey: true }), false);
    await page.click('#newChat');
    await page.click('.chat >> nth=0');
    await page.waitForTimeout(30);
    assert.equal((await sent(page)).length, 6);

    await page.click('#fpath');
    await waitForCall(page, 'computer_reveal');
    assert.deepEqual(await calls(page, 'computer_reveal'), [{ folder: A }]);

    const n = (await calls(page, 'computer_state')).length;
    await page.evaluate(() => {
      document.title = 'elsewhere';
      window.dispatchEvent(new FocusEvent('focus'));
    });
    await waitForCall(page, 'computer_state', n + 1);
    assert.equal(await page.title(), 'Ambrisa Computer');
  });

  test('the conversation list: titles, dates in the page language, the current one', async () => {
    for (const [locale, german, date] of [['en-US', false, '05/03'], ['en-US', true, '05.03.']]) {
      const page = await openComputer(pages, {
        locale,
        answers: { computer_state: { value: state([entry(A, { running: true })], { german }) }, computer_start: { value: true } },
        agent: SIGNED_IN,
      });
      await page.waitForSelector('.chat');
      assert.equal(await page.isVisible('#hChatsRow'), true);
      assert.equal(await page.textContent('#hChats'), german ? 'Unterhaltungen' : 'Conversations');
      assert.equal(await page.getAttribute('#newChat', 'title'), german ? 'Neue Unterhaltung (Strg+N)' : 'New conversation (Ctrl+N)');
      const rows = () => page.$$eval('.chat', (list) => list.map((c) => [c.querySelector('.title').textContent, c.querySelector('.date').textContent, c.classList.contains('current')]));
      assert.deepEqual(await rows(), [['Fix the parser', date, false], ['…', '', false]]);
      await amb(page, [{ type: 'sessions', items: [{ id: 'n1', title: 'New one', updated_at: '2025-12-24T12:00:00Z' }, READY.sessions[0]], current: 'n1' }]);
      assert.deepEqual(await rows(), [['New one', german ? '24.12.' : '24/12', true], ['Fix the parser', date, false]]);
      assert.equal(await page.textContent('#acc'), 'ada@example.com');
      await amb(page, [{ type: 'exit', code: 0 }]);
      assert.equal(await page.isHidden('#hChatsRow'), true);
      assert.equal(await page.isHidden('#chats'), true);
    }
  });

  test('the drop zone follows the drag hook', async () => {
    const page = await openComputer(pages, { answers: { computer_state: { value: state([]) } } });
    await waitForHeading(page, ENGLISH.emptyH);
    assert.equal(await page.isHidden('#dropzone'), true);
    await page.evaluate(() => window.__ambDrag(true, 3));
    assert.equal(await page.isVisible('#dropzone'), true);
    assert.equal(await page.textContent('#dropH'), 'Drop here');
    assert.equal(await page.$eval('#dropzone', (d) => getComputedStyle(d).pointerEvents), 'none');
    await page.evaluate(() => window.__ambDrag(false, 0));
    assert.equal(await page.isHidden('#dropzone'), true);
  });
  test('a click on a folder row survives a list refresh between its press and its release', async () => {
    const page = await openComputer(pages, {
      answers: { computer_state: { value: state([entry(A), entry(B)]) }, computer_start: { value: true } },
    });
    await page.waitForSelector('#folders .folder:nth-child(2)');
    const box = await page.locator('#folders .folder:nth-child(2) .open').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    // The window came to the front with this press: its focus refreshes the list, with new flags.
    await setAnswer(page, 'computer_state', { value: state([entry(A, { running: true }), entry(B, { waiting: true })]) });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForSelector('#folders .folder:nth-child(2) .dot.wait');
    await page.mouse.up();
    await waitForCall(page, 'computer_start');
    assert.deepEqual(await calls(page, 'computer_start'), [{ folder: B, restart: false }]);
    assert.deepEqual(await page.$$eval('#folders .folder', (rows) => rows.map((r) => [r.title, r.classList.contains('current'), r.querySelector('.dot').className])),
      [[A, false, 'dot run'], [B, true, 'dot wait']]);
  });
});
