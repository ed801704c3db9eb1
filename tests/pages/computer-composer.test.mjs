import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  cutDoc, insertMentions, mention, placeInFolder, promptText, slashRows,
} from '../../web/computer/compose-rules.js';
import { openComputer, openReadyComputer, pagesInChromium } from './harness.mjs';

const A = '/home/ada/alpha';
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const HOSTILE = '<img src=x onerror="window.__pwned=1"><b>bold</b>';

describe('composer rules', () => {
  test('where a dropped path lies relative to the folder', () => {
    const rows = [
      ['/home/ada/alpha', '/home/ada/alpha/src/a.js', { where: 'inside', rel: 'src/a.js' }],
      ['/home/ada/alpha', '/home/ada/alpha', { where: 'self' }],
      ['/home/ada/alpha/', '/home/ada/alpha//', { where: 'self' }],
      ['/home/ada/alpha', '/home/ada/alphabet/a.js', { where: 'outside' }],
      ['/home/ada/alpha', '/home/ada/Alpha/a.js', { where: 'outside' }],
      ['/home/ada/alpha', '/home/ada', { where: 'outside' }],
      ['C:\\Users\\Ada\\proj', 'c:\\users\\ada\\PROJ\\Src\\A.js', { where: 'inside', rel: 'Src/A.js' }],
      ['C:\\Users\\Ada\\proj', 'C:/users/ada/proj/', { where: 'self' }],
      ['C:\\Users\\Ada\\proj', 'D:\\Users\\Ada\\proj\\a', { where: 'outside' }],
    ];
    for (const [folder, path, expected] of rows) assert.deepEqual(placeInFolder(folder, path), expected, `${folder} | ${path}`);
  });

  test('mentions, and where they go into the text', () => {
    assert.deepEqual(
      [mention('src/a.js', false), mention('src', true), mention('my docs', true), mention('a b.txt', false)],
      ['@src/a.js', '@src/', '@"my docs/"', '@"a b.txt"'],
    );
    const rows = [
      // text, caret, mentions -> text, caret
      ['', 0, ['@a'], '@a ', 3],
      ['look at', 7, ['@a', '@b/'], 'look at @a @b/ ', 15],
      ['look at ', 8, ['@a'], 'look at @a ', 11],
      ['x', 0, ['@a'], 'x @a ', 5], // a caret at the start puts them at the end
      ['ab', 1, ['@m'], 'a @m b', 5],
    ];
    for (const [text, caret, mentions, outText, outCaret] of rows) {
      assert.deepEqual(insertMentions(text, caret, mentions), { text: outText, caret: outCaret }, JSON.stringify([text, caret]));
    }
  });

  test('attached text files are cut and folded into the prompt', () => {
    assert.deepEqual(cutDoc('abc'), { text: 'abc', cut: false });
    assert.deepEqual(cutDoc('x'.repeat(200000)), { text: 'x'.repeat(200000), cut: false });
    assert.deepEqual(cutDoc('x'.repeat(200001)), { text: 'x'.repeat(200000), cut: true });
    const pair = cutDoc(`${'x'.repeat(199999)}\u{1f600}`);
    assert.equal(pair.text, 'x'.repeat(199999), 'half a character is never kept');
    assert.equal(promptText([], 'hi', 'File'), 'hi');
    assert.equal(
      promptText([{ name: 'a.txt', text: 'one' }, { name: 'b.md', text: '' }], 'look', 'Datei'),
      '[Datei: a.txt]\n~~~~\none\n~~~~\n\n[Datei: b.md]\n~~~~\n\n~~~~\n\nlook',
    );
  });

  test('the slash popup lists commands by prefix, presets only for a query', () => {
    const commands = [
      ...['diff', 'review', 'rewind', 'redo'].map((name) => ({ name, description: name.toUpperCase() })),
      { name: 42 }, { description: 'no name' },
      ...Array.from({ length: 50 }, (_, i) => ({ name: `x${i}` })),
    ];
    const presets = { explain: 'Explain', review: 'Review it' };
    const labels = (text) => slashRows(text, commands, presets)?.map((row) => row.label) ?? null;
    assert.deepEqual(labels('/re'), ['/review', '/rewind', '/redo']);
    assert.deepEqual(labels('/RE'), ['/review', '/rewind', '/redo'], 'the query is lower-cased');
    assert.deepEqual(labels('/pre'), ['/presets explain', '/presets review']);
    assert.deepEqual(labels('/presets r'), null, 'a blank ends the popup');
    const all = labels('/');
    assert.equal(all.length, 40);
    assert.deepEqual(all.slice(0, 5), ['/diff', '/review', '/rewind', '/redo', '/x0']);
    assert.ok(!all.some((label) => label.startsWith('/presets')));
    for (const text of ['', 'review', ' /re', '/re view', '/re\n']) assert.equal(labels(text), null, JSON.stringify(text));
    assert.deepEqual(slashRows('/presets', commands, presets)[1], { label: '/presets review', description: 'Review it', insert: '/presets review ' });
    assert.deepEqual(slashRows('/di', commands, presets), [{ label: '/diff', description: 'DIFF', insert: '/diff ' }]);
  });
});

const sent = (page) => page.evaluate(() => window.__calls.filter((c) => c.command === 'computer_send').map((c) => c.args.msg));
const callsOf = (page, command) => page.evaluate((c) => window.__calls.filter((x) => x.command === c).map((x) => x.args), command);
const amb = (page, messages, folder = A) => page.evaluate(([list, f]) => list.forEach((m) => window.__amb(m, f)), [messages, folder]);
const setAnswer = (page, key, answer) => page.evaluate(([k, a]) => { window.__answers[k] = a; }, [key, answer]);
const waitSends = (page, count) => page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'computer_send').length >= n, count);
const notes = (page) => page.$$eval('#items > .note', (list) => list.map((n) => n.textContent));
const focused = (page) => page.evaluate(() => document.activeElement?.id ?? null);
const popRows = (page) => page.$$eval('#pop:not([hidden]) .prow', (rows) => rows.map((r) => [r.querySelector('.plabel').textContent, r.classList.contains('sel')]));
const strip = (page) => page.evaluate(() => ({
  hidden: document.getElementById('thumbs').hidden,
  pictures: [...document.querySelectorAll('#thumbs .thumb')].map((i) => i.alt),
  docs: [...document.querySelectorAll('#thumbs .doc')].map((d) => d.textContent),
}));
// Runs the drop hooks as the desktop does and waits until the page has taken the whole batch in.
const drop = (page, entries) =>
  page.evaluate(async (list) => {
    window.__ambDrag(false, 0);
    await window.__ambDrop(list);
  }, entries);

describe('workspace composer in chromium', () => {
  const pages = pagesInChromium();
  const ready = (options = {}) => openReadyComputer(pages, { folder: A, ...options });

  test('display: placeholder, hint, Stop and the terminal look follow the state, in both languages', async () => {
    const expected = {
      'en-US': {
        idle: ['What should Ambrisa do?  / for commands, @ for files, ! for terminal', 'Enter to send · Shift+Enter new line', false],
        busy: ['Message for the next step (Ctrl+Enter: now, interrupts)', 'Working…', true],
        terminal: ['Run a command in the folder, e.g. npm test', 'Working…', true],
        labels: ['Send', 'Stop', 'Attach files or pictures (or drag them in)', 'Screenshot (several parts possible)', 'Terminal mode (run commands yourself)'],
      },
      de: {
        idle: ['Was soll Ambrisa tun?  / für Befehle, @ für Dateien, ! für Terminal', 'Enter senden · Shift+Enter neue Zeile', false],
        busy: ['Nachricht für den nächsten Schritt (Strg+Enter: sofort, unterbricht)', 'Arbeitet …', true],
        terminal: ['Befehl im Ordner ausführen, z. B. npm test', 'Arbeitet …', true],
        labels: ['Senden', 'Stoppen', 'Dateien oder Bilder anhängen (auch reinziehen)', 'Screenshot (auch mehrere Bereiche)', 'Terminal-Modus (Befehle selbst ausführen)'],
      },
    };
    for (const [locale, want] of Object.entries(expected)) {
      const page = await ready({ locale, german: locale === 'de' });
      const look = () => page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return {
          shown: [$('q').placeholder, $('hint').textContent, !$('stop').hidden],
          terminal: [$('box').classList.contains('terminal'), $('term').classList.contains('on'), getComputedStyle($('q')).fontSize],
          labels: [$('send').textContent, $('stop').textContent, $('attach').title, $('shot').title, $('term').title],
        };
      });
      let now = await look();
      assert.deepEqual(now.shown, want.idle, locale);
      assert.deepEqual(now.labels, want.labels, locale);
      assert.deepEqual(now.terminal, [false, false, '14.5px']);
      await amb(page, [{ type: 'turn.started' }]);
      assert.deepEqual((await look()).shown, want.busy, locale);
      await page.click('#term');
      now = await look();
      assert.deepEqual(now.shown, want.terminal, locale);
      assert.deepEqual(now.terminal, [true, true, '13px']);
      assert.equal(await focused(page), 'q', 'the terminal button hands the focus to the text area');
    }
  });

  test('the text area grows with its text up to 240 px and shrinks again after a send', async () => {
    const page = await ready();
    const height = () => page.$eval('#q', (q) => q.offsetHeight);
    const empty = await height();
    assert.ok(empty >= 44 && empty < 60, `two rows: ${empty}`);
    await page.focus('#q');
    await page.keyboard.type('one');
    for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+Enter');
    const four = await height();
    assert.ok(four > empty && four < 240, `four lines: ${four}`);
    for (let i = 0; i < 20; i++) await page.keyboard.press('Shift+Enter');
    assert.equal(await height(), 240);
    await page.keyboard.press('Enter');
    await waitSends(page, 1);
    assert.equal(await page.inputValue('#q'), '');
    assert.equal(await height(), empty);
    assert.deepEqual(await sent(page), [{ type: 'prompt', text: 'one' }], 'outer blanks and line breaks are trimmed');
  });

  test('Enter sends, Shift+Enter and a running composition do not; Ctrl+Enter interrupts only a busy agent', async () => {
    const page = await ready();
    await page.focus('#q');
    await page.keyboard.press('Enter');
    await page.keyboard.type('   ');
    await page.click('#send');
    await page.keyboard.press('Control+Enter');
    assert.deepEqual(await sent(page), [], 'nothing to send');

    await page.fill('#q', 'first');
    await page.evaluate(() => {
      document.getElementById('q').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true }));
    });
    assert.equal(await page.inputValue('#q'), 'first', 'an input method still composing keeps its Enter');
    await page.keyboard.press('Control+Enter');
    await page.fill('#q', 'second');
    await page.click('#send');
    await amb(page, [{ type: 'turn.started' }]);
    await page.fill('#q', 'queued');
    await page.focus('#q');
    await page.keyboard.press('Enter');
    await page.fill('#q', 'now');
    await page.keyboard.press('Control+Enter');
    await page.fill('#q', 'button');
    await page.click('#send');
    await waitSends(page, 5);
    assert.deepEqual(await sent(page), [
      { type: 'prompt', text: 'first' },
      { type: 'prompt', text: 'second' },
      { type: 'prompt', text: 'queued' },
      { type: 'prompt', text: 'now', now: true },
      { type: 'prompt', text: 'button' },
    ]);
  });

  test('Escape and Stop cancel a busy agent; a failed send keeps the text and shows why', async () => {
    const page = await ready();
    await page.focus('#q');
    await page.keyboard.press('Escape');
    assert.deepEqual(await sent(page), [], 'Escape does nothing while the agent is idle');
    await amb(page, [{ type: 'turn.started' }]);
    await page.keyboard.press('Escape');
    await page.click('#stop');
    await waitSends(page, 2);
    assert.deepEqual(await sent(page), [{ type: 'cancel' }, { type: 'cancel' }]);

    await setAnswer(page, 'computer_send', { error: 'not running' });
    await page.fill('#q', 'keep me');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#items .err');
    assert.equal(await page.textContent('#items .err'), 'not running');
    assert.equal(await page.inputValue('#q'), 'keep me');
  });

  test('terminal mode: "!" enters it for one command, the button for good, Backspace leaves it', async () => {
    const page = await ready({ ready: { commands: [{ name: 'diff', description: 'Diff' }] } });
    await page.focus('#q');
    await page.keyboard.type('!ls -la');
    assert.equal(await page.inputValue('#q'), 'ls -la', 'the "!" is not typed');
    assert.equal(await page.$eval('#box', (b) => b.classList.contains('terminal')), true);
    await page.keyboard.press('Enter');
    await waitSends(page, 1);
    assert.equal(await page.$eval('#box', (b) => b.classList.contains('terminal')), false, 'one command, then back');

    await page.keyboard.type('a!b');
    assert.equal(await page.inputValue('#q'), 'a!b', '"!" after other text is typed');
    await page.fill('#q', '');
    await page.click('#term');
    await page.keyboard.type('/di');
    assert.deepEqual(await popRows(page), [], 'no popup in terminal mode');
    await page.fill('#q', '!!echo hi');
    await page.keyboard.press('Enter');
    await page.keyboard.type('pwd');
    await page.keyboard.press('Enter');
    await waitSends(page, 3);
    assert.equal(await page.$eval('#box', (b) => b.classList.contains('terminal')), true, 'the button keeps it on');
    await page.keyboard.press('Backspace');
    assert.equal(await page.$eval('#box', (b) => b.classList.contains('terminal')), false);
    await page.keyboard.type('!');
    await page.keyboard.press('Backspace');
    assert.equal(await page.$eval('#box', (b) => b.classList.contains('terminal')), false);
    assert.deepEqual(await sent(page), [
      { type: 'shell', command: 'ls -la' },
      { type: 'shell', command: '!echo hi' },
      { type: 'shell', command: 'pwd' },
    ]);
  });

  test('the slash popup: rows by prefix, keys, picking by key and mouse, Escape only closes it', async () => {
    const page = await ready({
      ready: {
        commands: [{ name: 'review', description: 'Review the changes' }, { name: 'rewind', description: 'Go back' }, { name: 'diff', description: 'Diff' }],
        presets: { refactor: 'Tidy up' },
      },
    });
    await page.focus('#q');
    await page.keyboard.type('/re');
    assert.deepEqual(await popRows(page), [['/review', true], ['/rewind', false]]);
    assert.equal(await page.textContent('#pop .prow .pdesc'), 'Review the changes');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await popRows(page), [['/review', false], ['/rewind', true]], 'Up wraps to the last row');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Tab');
    assert.equal(await page.inputValue('#q'), '/rewind ');
    assert.deepEqual(await popRows(page), []);
    assert.equal(await focused(page), 'q');

    await page.fill('#q', '');
    await page.keyboard.type('/pre');
    assert.deepEqual(await popRows(page), [['/presets refactor', true]]);
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#q'), '/presets refactor ');
    assert.deepEqual(await sent(page), [], 'Enter picked the row and sent nothing');
    await page.keyboard.type('now');
    assert.deepEqual(await popRows(page), [], 'a blank and more words close it');
    await page.keyboard.press('Enter');
    await waitSends(page, 1);
    assert.deepEqual(await sent(page), [{ type: 'prompt', text: '/presets refactor now' }], 'typed commands go out as prompts');

    await page.keyboard.type('/');
    assert.equal((await popRows(page)).length, 3);
    await page.hover('#pop .prow >> nth=2');
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await page.inputValue('#q'), '/diff ');
    assert.equal(await focused(page), 'q', 'the mouse leaves the focus in the text area');

    await amb(page, [{ type: 'turn.started' }]);
    await page.fill('#q', '');
    await page.keyboard.type('/d');
    await page.keyboard.press('Escape');
    assert.deepEqual(await popRows(page), []);
    assert.equal(await page.inputValue('#q'), '/d');
    assert.equal((await sent(page)).length, 1, 'Escape in the popup does not cancel the turn');
    await page.keyboard.type('i');
    assert.deepEqual(await popRows(page), [['/diff', true]]);
    await page.click('#fpath');
    await page.waitForSelector('#pop', { state: 'hidden' });
  });

  test('@file: one query 120 ms after the last key; the answer fills the popup while the word is there', async () => {
    const page = await ready();
    const timing = await page.evaluate(async () => {
      const q = document.getElementById('q');
      q.focus();
      const type = (text) => {
        q.value = text;
        q.setSelectionRange(text.length, text.length);
        q.dispatchEvent(new Event('input', { bubbles: true }));
      };
      type('look @s');
      await new Promise((r) => setTimeout(r, 60));
      type('look @sr');
      await new Promise((r) => setTimeout(r, 60));
      type('look @src');
      const start = performance.now();
      const files = () => window.__calls.filter((c) => c.command === 'computer_send' && c.args.msg.type === 'files');
      while (files().length === 0) await new Promise((r) => setTimeout(r, 2));
      const elapsed = performance.now() - start;
      await new Promise((r) => setTimeout(r, 200));
      return { elapsed, queries: files().map((c) => c.args.msg.query) };
    });
    assert.deepEqual(timing.queries, ['src']);
    assert.ok(timing.elapsed >= 110 && timing.elapsed < 600, `${timing.elapsed} ms`);

    await amb(page, [{ type: 'files', items: ['src/main.js', 'src/lib/util.js', 7, null] }]);
    assert.deepEqual(await popRows(page), [['@src/main.js', true], ['@src/lib/util.js', false]]);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#q'), 'look @src/lib/util.js ');
    assert.equal(await page.$eval('#q', (q) => q.selectionStart), 'look @src/lib/util.js '.length);

    // The caret left the word: a late answer is ignored.
    await page.keyboard.type('and @x');
    await page.keyboard.type(' more');
    await amb(page, [{ type: 'files', items: ['x.js'] }]);
    assert.deepEqual(await popRows(page), []);
    // A word in the middle of the text is replaced where it stands.
    await page.fill('#q', 'a @ma b');
    await page.$eval('#q', (q) => q.setSelectionRange(5, 5));
    await amb(page, [{ type: 'files', items: ['main.js'] }]);
    await page.keyboard.press('Tab');
    assert.equal(await page.inputValue('#q'), 'a @main.js  b');
    await page.fill('#q', '@x');
    await amb(page, [{ type: 'files', items: [] }]);
    assert.deepEqual(await popRows(page), [], 'no rows, no popup');
  });

  test('@file with 10000 matches stays fast: the popup shows the first 100', async () => {
    const page = await ready();
    await page.fill('#q', '@f');
    const result = await page.evaluate(() => {
      const items = Array.from({ length: 10000 }, (_, i) => `dir${i % 50}/file${i}.js`);
      const start = performance.now();
      window.__amb({ type: 'files', items }, '/home/ada/alpha');
      const rows = document.querySelectorAll('#pop .prow').length;
      void document.getElementById('pop').offsetHeight; // lay it out
      return { rows, ms: performance.now() - start, height: document.getElementById('pop').offsetHeight };
    });
    assert.equal(result.rows, 100);
    assert.ok(result.ms < 250, `${result.ms} ms`);
    assert.ok(result.height <= 300, 'the popup scrolls within 300 px');
  });

  test('a native drop: mentions inside the folder, folders added, files attached, with their notices', async () => {
    const long = 'y'.repeat(200005);
    const page = await ready({
      answers: {
        'computer_read_dropped:/tmp/pic.png': { value: { kind: 'image', data: PNG } },
        'computer_read_dropped:/tmp/notes.txt': { value: { kind: 'text', data: 'hello' } },
        'computer_read_dropped:/tmp/long.log': { value: { kind: 'text', data: long } },
        'computer_read_dropped:/tmp/huge.txt': { value: { kind: 'skip', data: 'big' } },
        'computer_read_dropped:/tmp/blob.bin': { value: { kind: 'skip', data: 'binary' } },
        'computer_read_dropped:/home/ada/alphabet/x.js': { error: 'not dropped' },
        'computer_add_dropped_folder:/srv/other': { value: '/srv/other' },
        'computer_add_dropped_folder:/srv/file.txt': { error: 'not a folder' },
      },
    });
    await page.fill('#q', 'look at');
    const entries = [
      { path: `${A}/src/main.js`, name: 'main.js', dir: false },
      { path: `${A}/my docs`, name: 'my docs', dir: true },
      { path: A, name: 'alpha', dir: true },
      { path: '/tmp/pic.png', name: 'pic.png', dir: false, image: true },
      { path: '/tmp/notes.txt', name: 'notes.txt', dir: false },
      { path: '/tmp/long.log', name: 'long.log', dir: false },
      { path: '/tmp/huge.txt', name: 'huge.txt', dir: false },
      { path: '/tmp/blob.bin', name: 'blob.bin', dir: false },
      { path: '/home/ada/alphabet/x.js', name: 'x.js', dir: false },
      { path: '/srv/other', name: 'other', dir: true },
      { path: '/srv/file.txt', name: 'file.txt', dir: true },
      { name: 'no path' },
    ];
    await drop(page, entries);
    assert.equal(await page.inputValue('#q'), 'look at @src/main.js @"my docs/" ');
    assert.equal(await page.$eval('#q', (q) => q.selectionStart), 'look at @src/main.js @"my docs/" '.length);
    assert.equal(await focused(page), 'q');
    const native = await page.evaluate(() => window.__calls.filter((c) => /dropped/.test(c.command)).map((c) => `${c.command} ${c.args.path}`));
    assert.deepEqual(native, [
      'computer_read_dropped /tmp/pic.png', 'computer_read_dropped /tmp/notes.txt', 'computer_read_dropped /tmp/long.log',
      'computer_read_dropped /tmp/huge.txt', 'computer_read_dropped /tmp/blob.bin', 'computer_read_dropped /home/ada/alphabet/x.js',
      'computer_add_dropped_folder /srv/other', 'computer_add_dropped_folder /srv/file.txt',
    ]);
    assert.deepEqual(await notes(page), [
      'huge.txt is too large to attach.',
      'blob.bin is not a text or picture file. Put it in the project folder so Ambrisa can use it.',
      'x.js: not dropped',
      'Folder added: other',
      'not a folder',
    ]);
    assert.deepEqual(await strip(page), { hidden: false, pictures: ['pic.png'], docs: ['\ud83d\udcc4 notes.txt  \u2715', '\ud83d\udcc4 long.log (shortened)  \u2715'] });
    assert.equal(await page.$eval('#thumbs .thumb', (i) => i.offsetHeight), 36);
    assert.equal(await page.$eval('#thumbs .doc', (d) => d.title), 'Remove from list');

    await page.click('#send');
    await waitSends(page, 1);
    const [prompt] = await sent(page);
    assert.deepEqual(prompt.images, [{ name: 'pic.png', dataUrl: PNG }]);
    assert.equal(prompt.text, `[File: notes.txt]\n~~~~\nhello\n~~~~\n\n[File: long.log (shortened)]\n~~~~\n${'y'.repeat(200000)}\n~~~~\n\nlook at @src/main.js @"my docs/"`);
    assert.deepEqual(await strip(page), { hidden: true, pictures: [], docs: [] }, 'a sent prompt takes its attachments along');

    // The agent echoes the prompt: the bubble shows the files as chips over the typed text.
    await amb(page, [{ type: 'user', text: prompt.text, images: 1 }]);
    assert.deepEqual(await page.$$eval('.user .bubble .chip', (c) => c.map((x) => x.textContent)), ['\ud83d\udcc4 notes.txt', '\ud83d\udcc4 long.log (shortened)']);
  });

  test('drop calls run one after another; a dropped current folder does nothing', async () => {
    const page = await ready({ answers: { computer_read_dropped: { hold: true } } });
    await page.evaluate((a) => {
      window.__ambDrop([{ path: '/tmp/a.txt', name: 'a.txt', dir: false }, { path: '/tmp/b.txt', name: 'b.txt', dir: false }]);
      window.__ambDrop([]);
      window.__ambDrop([{ path: a, name: 'alpha', dir: true }]);
    }, A);
    await page.waitForFunction(() => window.__held.length === 1);
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(await page.evaluate(() => window.__held.length), 1, 'the second read waits for the first');
    await page.evaluate(() => window.__held[0].resolve({ kind: 'text', data: 'A' }));
    await page.waitForFunction(() => window.__held.length === 2);
    assert.equal(await page.evaluate(() => window.__held[1].args.path), '/tmp/b.txt');
    await page.evaluate(() => window.__held[1].resolve({ kind: 'text', data: 'B' }));
    await page.waitForFunction(() => document.querySelectorAll('#thumbs .doc').length === 2);
    assert.equal(await page.inputValue('#q'), '');
    assert.deepEqual(await notes(page), []);
    assert.deepEqual(await callsOf(page, 'computer_add_dropped_folder'), []);
  });

  test('pictures: at most eight from any way in, each with its notice; the vision hint', async () => {
    const page = await ready({ answers: { computer_read_dropped: { value: { kind: 'image', data: PNG } } } });
    await amb(page, [{ type: 'settings', vision: false }]);
    await drop(page, Array.from({ length: 9 }, (_, i) => ({ path: `/tmp/p${i}.png`, name: `p${i}.png`, dir: false })));
    assert.equal((await strip(page)).pictures.length, 8);
    assert.deepEqual(await notes(page), ['At most 8 pictures.']);
    assert.equal(await page.textContent('#hint'), 'This model cannot see images: pick one with vision above.');

    // Pasted and dropped on the page: refused with a notice each while eight are there.
    await page.evaluate(async (png) => {
      const bytes = Uint8Array.from(atob(png.split(',')[1]), (c) => c.charCodeAt(0));
      const files = () => {
        const dt = new DataTransfer();
        dt.items.add(new File([bytes], 'pasted.png', { type: 'image/png' }));
        return dt;
      };
      document.getElementById('q').dispatchEvent(new ClipboardEvent('paste', { clipboardData: files(), bubbles: true, cancelable: true }));
      document.getElementById('feed').dispatchEvent(new DragEvent('drop', { dataTransfer: files(), bubbles: true, cancelable: true }));
    }, PNG);
    assert.deepEqual(await notes(page), ['At most 8 pictures.', 'At most 8 pictures.', 'At most 8 pictures.']);

    // A click on a thumbnail removes it; screenshots fill up to eight and drop the rest silently.
    await page.click('#thumbs .thumb >> nth=0');
    await page.click('#thumbs .thumb >> nth=0');
    await setAnswer(page, 'capture_take', { value: [PNG, PNG, PNG] });
    await page.evaluate(() => window.__ambShots());
    await page.waitForFunction(() => document.querySelectorAll('#thumbs .thumb').length === 8);
    assert.deepEqual((await strip(page)).pictures.slice(-2), ['screen.png', 'screen.png']);
    assert.equal(await focused(page), 'q');
    assert.equal((await notes(page)).length, 3, 'screenshots beyond eight make no notice');
  });

  test('pictures from the page: type and size filter, the name, the input reset, in-page drops', async () => {
    const page = await ready();
    const added = await page.evaluate(async (png) => {
      const bytes = Uint8Array.from(atob(png.split(',')[1]), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], '', { type: 'image/png' }));
      dt.items.add(new File([bytes], 'shot.webp', { type: 'image/webp' }));
      dt.items.add(new File(['text'], 'notes.txt', { type: 'text/plain' }));
      dt.items.add(new File([bytes], 'anim.svg', { type: 'image/svg+xml' }));
      dt.items.add(new File([new Uint8Array(8388609)], 'huge.png', { type: 'image/png' }));
      dt.items.add(new File([new Uint8Array(8388608)], 'edge.gif', { type: 'image/gif' }));
      const event = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
      document.getElementById('items').dispatchEvent(event);
      while (document.querySelectorAll('#thumbs .thumb').length < 3) await new Promise((r) => setTimeout(r, 10));
      return { prevented: event.defaultPrevented, names: [...document.querySelectorAll('#thumbs .thumb')].map((i) => i.alt).sort() };
    }, PNG);
    assert.deepEqual(added, { prevented: true, names: ['edge.gif', 'image.png', 'shot.webp'] });
    assert.deepEqual(await notes(page), [], 'other files are skipped without a word');
    const over = await page.evaluate(() => {
      const event = new DragEvent('dragover', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(over, true);

    // The attach button falls back to the page's own file input when the desktop has no picker.
    await setAnswer(page, 'computer_pick_files', { error: 'unknown command' });
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#attach')]);
    assert.equal(chooser.isMultiple(), true);
    await chooser.setFiles([{ name: 'chosen.jpg', mimeType: 'image/jpeg', buffer: Buffer.from(PNG.split(',')[1], 'base64') }]);
    await page.waitForFunction(() => document.querySelectorAll('#thumbs .thumb').length === 4);
    assert.equal(await page.$eval('#file', (f) => f.value), '', 'the input is reset for the next choice');
  });

  test('the attach button hands the picked files to the drop handler', async () => {
    const page = await ready({
      answers: {
        computer_pick_files: { value: [{ path: `${A}/README.md`, name: 'README.md', dir: false }, { path: '/tmp/t.txt', name: 't.txt', dir: false }] },
        computer_read_dropped: { value: { kind: 'text', data: 'T' } },
      },
    });
    await page.click('#attach');
    await page.waitForFunction(() => document.querySelectorAll('#thumbs .doc').length === 1);
    assert.equal(await page.inputValue('#q'), '@README.md ');
    await setAnswer(page, 'computer_pick_files', { value: [] }); // cancelled
    await page.click('#attach');
    await page.waitForTimeout(100);
    assert.equal(await page.inputValue('#q'), '@README.md ');
  });

  test('terminal sends leave attachments alone; notices, names and paths are text, never markup', async () => {
    const page = await ready({ answers: { computer_read_dropped: { value: { kind: 'skip', data: 'binary' } } } });
    await drop(page, [{ path: `${A}/${HOSTILE}.js`, name: 'x', dir: false }, { path: '/tmp/h', name: HOSTILE, dir: false }]);
    await page.fill('#q', '@x');
    await amb(page, [{ type: 'files', items: [HOSTILE] }]);
    assert.deepEqual(await popRows(page), [[`@${HOSTILE}`, true]]);
    assert.deepEqual(await notes(page), [`${HOSTILE} is not a text or picture file. Put it in the project folder so Ambrisa can use it.`]);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.note *, #pop .prow img, #pop .prow b').length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    await page.evaluate((png) => {
      window.__answers.capture_take = { value: [png] };
      window.__ambShots();
    }, PNG);
    await page.waitForSelector('#thumbs .thumb');
    await page.fill('#q', '');
    await page.click('#term');
    await page.keyboard.type('ls');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__calls.some((c) => c.args.msg?.type === 'shell'));
    assert.deepEqual((await sent(page)).at(-1), { type: 'shell', command: 'ls' });
    assert.equal((await strip(page)).pictures.length, 1);
  });

  test('screenshots: the button starts a capture, its failure is a notice; a failed take is ignored', async () => {
    const page = await ready({ answers: { capture_begin: { error: 'a capture is running' }, capture_take: { error: 'no capture' } } });
    assert.equal(await page.isVisible('#shot'), true);
    await page.click('#shot');
    await page.waitForSelector('#items > .note');
    assert.deepEqual(await notes(page), ['a capture is running']);
    await setAnswer(page, 'capture_begin', { value: null });
    await page.click('#shot');
    await page.evaluate(() => window.__ambShots());
    await page.waitForTimeout(50);
    assert.deepEqual(await callsOf(page, 'capture_begin'), [{}, {}]);
    assert.equal((await callsOf(page, 'capture_take')).length, 1);
    assert.deepEqual(await notes(page), ['a capture is running']);
    assert.deepEqual(await strip(page), { hidden: true, pictures: [], docs: [] });
  });

  test('drops while no folder is ready: a folder is added and opened, a file only gets its notice', async () => {
    const B = '/srv/new project';
    const page = await openComputer(pages, {
      locale: 'de',
      answers: {
        computer_state: { value: { german: true, platform: 'linux', folders: [], log: [] } },
        computer_add_dropped_folder: { value: B },
        computer_start: { value: true },
      },
      agent: { computer_start: [{ type: 'started', folder: B }] },
    });
    await page.waitForSelector('#empty:not([hidden])');
    await drop(page, [{ path: '/tmp/a.txt', name: 'a.txt', dir: false }]);
    // The chat view and its hint line are hidden here: the notice shows on the screen itself.
    assert.equal(await page.locator('#emptyNote').isVisible(), true);
    assert.equal(await page.textContent('#emptyNote'), 'Zuerst einen Ordner öffnen, dann Dateien anhängen.');
    await drop(page, [{ path: B, name: 'new project', dir: true }, { path: '/srv/x', name: 'x', dir: true }]);
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'computer_start'));
    assert.deepEqual(await callsOf(page, 'computer_start'), [{ folder: B, restart: false }]);
    assert.deepEqual(await callsOf(page, 'computer_read_dropped'), []);
    assert.deepEqual((await callsOf(page, 'computer_add_dropped_folder')).map((a) => a.path), [B, '/srv/x'], 'both added, the first opened');
    await page.waitForFunction(() => document.getElementById('emptyH').textContent === 'new project');
    assert.equal(await page.textContent('#emptyP'), 'Startet …');
    assert.equal(await page.locator('#emptyNote').isVisible(), false, 'a notice lasts until the next screen');

    // On the ended screen, a refused capture is a notice in view as well.
    await setAnswer(page, 'capture_begin', { error: 'capture refused' });
    await amb(page, [{ type: 'exit', code: 2 }], B);
    await page.evaluate(() => {
      document.getElementById('shot').hidden = false;
      document.getElementById('shot').click();
    });
    await page.waitForFunction(() => document.getElementById('emptyNote').textContent === 'capture refused');
    assert.equal(await page.locator('#emptyNote').isVisible(), true);
  });

  test('one send at a time; what was typed or attached while it was on its way stays, and a failure keeps all', async () => {
    const page = await ready({ answers: { computer_send: { hold: true }, computer_read_dropped: { value: { kind: 'text', data: 'notes' } } } });
    const settle = (how) => page.evaluate((h) => {
      const call = window.__held.shift();
      if (h === 'ok') call.resolve(null);
      else call.reject(new Error(h));
    }, how);
    for (const outcome of ['ok', 'send failed']) {
      await drop(page, [{ path: '/tmp/first.txt', name: 'first.txt', dir: false }]);
      await page.fill('#q', 'write the tests');
      await page.focus('#q');
      await page.keyboard.press('Enter');
      await page.keyboard.press('Enter');
      await page.click('#send');
      await page.focus('#q');
      await page.keyboard.press('Control+Enter');
      await page.keyboard.press('Control+End');
      await page.keyboard.type(' and run them');
      await drop(page, [{ path: '/tmp/second.txt', name: 'second.txt', dir: false }]);
      assert.equal((await callsOf(page, 'computer_send')).length, outcome === 'ok' ? 1 : 2, 'the second Enter, the click and Ctrl+Enter sent nothing');
      await settle(outcome);
      if (outcome === 'ok') {
        await page.waitForFunction(() => document.getElementById('q').value === 'and run them');
        assert.deepEqual((await strip(page)).docs, ['\ud83d\udcc4 second.txt  \u2715'], 'only what was sent left the strip');
        await page.fill('#q', '');
        await page.click('#thumbs .doc');
      } else {
        await page.waitForSelector('#items .err');
        assert.equal(await page.inputValue('#q'), 'write the tests and run them');
        assert.deepEqual((await strip(page)).docs, ['\ud83d\udcc4 first.txt  \u2715', '\ud83d\udcc4 second.txt  \u2715']);
      }
    }
    // After the failure a new send goes out again.
    await page.keyboard.press('Enter');
    await waitSends(page, 3);
  });
});
