import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pagesInChromium } from './harness.mjs';
import { contrast, focusIndicator } from './contrast.mjs';
import { announcements } from './live.mjs';
import { INFO, dropFiles, openQuick } from './quick-harness.mjs';

const MIB15 = 15 * 1024 * 1024;

const ENGLISH = {
  lang: 'en', ph: 'Ask Ambrisa…', send: 'Send', shot: 'Screen', more: 'Another screenshot', pick: 'Pictures',
  keys: 'Enter to send, Esc to close', tooBig: 'Picture too large (max 15 MB)', remove: 'Remove picture',
  full: 'At most 8 pictures',
};
const GERMAN = {
  lang: 'de', ph: 'Fragen Sie Ambrisa …', send: 'Senden', shot: 'Bildschirm', more: 'Weiterer Screenshot',
  pick: 'Bilder', keys: 'Enter senden, Esc schließen', tooBig: 'Bild zu groß (max. 15 MB)',
  remove: 'Bild entfernen', full: 'Höchstens 8 Bilder',
};

describe('quick-ask page in chromium', () => {
  // Every page must keep to its content-security policy and throw nothing.
  const pages = pagesInChromium();

  const open = (options) => openQuick(pages, options);

  const calls = (page, command) => page.evaluate((c) => window.__calls.filter((x) => !c || x.command === c), command);
  const thumbCount = (page) => page.locator('#thumbs .thumb').count();
  const pictureUrls = (page) => page.$$eval('#thumbs .thumb img', (imgs) => imgs.map((i) => i.src));
  const note = (page) => page.textContent('#note');
  const png = (size, fill = 0, name = 'p.png') => ({ name, type: 'image/png', size, fill });

  async function labels(page) {
    return page.evaluate(() => ({
      lang: document.documentElement.lang,
      ph: document.getElementById('q').placeholder,
      send: document.getElementById('send').textContent,
      shot: document.getElementById('shotText').textContent,
      pick: document.getElementById('pickText').textContent,
      keys: document.getElementById('keys').textContent,
      shotHidden: document.getElementById('shot').hidden,
    }));
  }

  test('labels follow the browser language and switch to German only when quick_info says so', async () => {
    const cases = [
      ['en-US', { value: INFO }, ENGLISH],
      ['en-US', { value: { ...INFO, german: true } }, GERMAN],
      ['de-DE', { value: INFO }, GERMAN], // false never switches German back to English
      ['de-CH', { error: 'refused' }, GERMAN],
      ['en-GB', { error: 'refused' }, ENGLISH],
    ];
    for (const [locale, info, texts] of cases) {
      const page = await open({ locale, answers: { quick_info: info } });
      await page.waitForTimeout(50); // let the quick_info answer land
      const failed = 'error' in info;
      assert.deepEqual(await labels(page), {
        lang: texts.lang, ph: texts.ph, send: texts.send, shot: texts.shot, pick: texts.pick,
        keys: failed ? '' : `Ctrl+Alt+Space  \u00b7  ${texts.keys}`,
        shotHidden: failed,
      }, `${locale} ${JSON.stringify(info)}`);
      await page.evaluate(dropFiles, { files: [png(10)] });
      await page.waitForSelector('#thumbs .thumb', { state: 'attached' });
      assert.equal(await page.getAttribute('.thumb .remove', 'aria-label'), texts.remove);
      assert.equal(await page.textContent('#shotText'), texts.more);
    }
  });

  test('Send and Enter need text that is not blank, or a picture', async () => {
    const page = await open({ answers: { quick_info: { value: INFO }, quick_submit: { value: true } } });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q', 'the text box has the focus on load');
    assert.equal(await page.isDisabled('#send'), true);
    assert.equal(await page.$eval('#send', (b) => getComputedStyle(b).opacity), '0.35');

    await page.keyboard.type('   ');
    await page.keyboard.press('Enter');
    assert.equal(await page.isDisabled('#send'), true);
    assert.equal(await page.inputValue('#q'), '   ', 'Enter neither submits nor breaks the line');
    assert.deepEqual(await calls(page, 'quick_submit'), []);

    await page.keyboard.type('hi');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('there');
    assert.equal(await page.inputValue('#q'), '   hi\nthere');
    assert.equal(await page.isDisabled('#send'), false);

    // An input method composing: Enter belongs to it.
    await page.$eval('#q', (q) => q.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true })));
    assert.deepEqual(await calls(page, 'quick_submit'), []);

    // A refused submit keeps everything.
    await page.evaluate(() => { window.__answers.quick_submit = { error: 'no' }; });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'quick_submit'));
    assert.equal(await page.inputValue('#q'), '   hi\nthere');

    await page.evaluate(() => { window.__answers.quick_submit = { value: true }; });
    await page.click('#send');
    await page.waitForFunction(() => document.getElementById('q').value === '');
    const submitted = await calls(page, 'quick_submit');
    assert.equal(submitted.length, 2);
    assert.deepEqual(submitted[1].args, { text: '   hi\nthere', image: null, images: [] }, 'sent as typed, not trimmed');
    assert.equal(await page.isDisabled('#send'), true);
  });

  test('picked files: the 15 MiB boundary, the same file twice, removing one, submitting them', async () => {
    const page = await open({ answers: { quick_info: { value: INFO }, quick_submit: { value: true } } });
    const file = (size, fill, name) => ({ name, mimeType: 'image/png', buffer: Buffer.alloc(size, fill) });

    // 15 MiB is read, but as a data URL it is beyond what the desktop keeps (20971542 bytes).
    const tooBig = (t) => document.getElementById('note').textContent === t;
    await page.setInputFiles('#file', [file(MIB15, 2, 'exact.png')]);
    await page.waitForFunction(tooBig, ENGLISH.tooBig, { timeout: 20000 });
    assert.equal(await thumbCount(page), 0);
    assert.equal(await page.isHidden('#thumbs'), true);

    await page.setInputFiles('#file', [file(3, 5, 'first.png')]);
    await page.waitForFunction(() => document.querySelectorAll('#thumbs .thumb').length === 1);
    assert.equal(await note(page), '', 'a picture that is added empties the note');

    await page.setInputFiles('#file', [file(MIB15 + 1, 1, 'big.png')]);
    await page.waitForFunction(tooBig, ENGLISH.tooBig);
    assert.equal(await thumbCount(page), 1);

    const small = file(3, 7, 'small.png');
    await page.setInputFiles('#file', [small]);
    await page.setInputFiles('#file', [small]);
    await page.waitForFunction(() => document.querySelectorAll('#thumbs .thumb').length === 3);
    const urls = await pictureUrls(page);
    assert.equal(urls[1], 'data:image/png;base64,BwcH');
    assert.equal(urls[2], urls[1], 'the same file chosen again is added again');
    assert.equal(await page.$eval('.thumb img', (img) => getComputedStyle(img).height), '34px');

    // Removing the first picture keeps the other two and hands the focus back to the text box.
    await page.click('.thumb:first-child .remove');
    assert.deepEqual(await pictureUrls(page), urls.slice(1));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');

    assert.equal(await page.isDisabled('#send'), false, 'pictures alone may be sent');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('#thumbs .thumb').length === 0);
    const [submitted] = await calls(page, 'quick_submit');
    assert.deepEqual(submitted.args, { text: '', image: null, images: urls.slice(1) });
    assert.equal(await page.textContent('#shotText'), ENGLISH.shot);
  });

  test('Send needs text that is not blank as the desktop counts it, or a picture', async () => {
    const page = await open({ answers: { quick_info: { value: INFO }, quick_submit: { value: true } } });
    const rows = [
      ['\u0085', false], // white space to the desktop, though not to JavaScript's trim()
      ['\ufeff', true], // and the other way round
      ['\u200b', true],
      [' \t\n\r\v\f\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000', false],
      [`${' '.repeat(20000)}x`, false], // the desktop keeps the first 20000 characters only
      [`${'\u3000'.repeat(19999)}x`, true],
      ['\u{1F600}', true],
    ];
    for (const [text, sendable] of rows) {
      await page.fill('#q', text);
      assert.equal(await page.isDisabled('#send'), !sendable, JSON.stringify(text.slice(-3)));
    }
    await page.fill('#q', '\u0085\u2028');
    await page.press('#q', 'Enter');
    await page.waitForTimeout(50);
    assert.deepEqual(await calls(page, 'quick_submit'), []);
  });

  test('pictures the desktop would drop are refused: 20000000 bytes each, 60000000 together', async () => {
    const page = await open();
    // A data URL is "data:", the type, ";base64," and four characters per three bytes begun.
    const groups = (n) => ({ name: 'p', size: 3 * n });
    const drop = async (file, thumbs, noteText) => {
      await page.evaluate(dropFiles, { files: [file] });
      await page.waitForFunction(([n, t]) => document.querySelectorAll('#thumbs .thumb').length === n
        && document.getElementById('note').textContent === t, [thumbs, noteText], { timeout: 20000 });
    };
    await drop({ ...groups(4999994), type: 'image/x-png' }, 0, ENGLISH.tooBig); // 24 + 19999976
    await drop({ ...groups(4999994), type: 'image/webp' }, 1, ''); // 23 + 19999976
    await drop({ ...groups(4999994), type: 'image/webp' }, 2, '');
    await drop({ ...groups(4999988), type: 'image/webp' }, 3, ''); // 19999975: 59999973 in all
    await drop({ ...groups(1), type: 'image/webp' }, 3, ENGLISH.tooBig); // 27 would make 60000000
    await drop({ ...groups(1), type: 'image/png' }, 4, ''); // 26 makes 59999999
    assert.deepEqual(await page.$$eval('#thumbs .thumb img', (imgs) => imgs.map((i) => i.src.length)),
      [19999999, 19999999, 19999975, 26]);
  });

  test('a submit clears only what it sent, and only once the desktop has stored it', async () => {
    const page = await open({ answers: { quick_info: { value: INFO }, quick_submit: { value: false } } });
    const submits = async (n) => {
      await page.waitForFunction((k) => window.__calls.filter((c) => c.command === 'quick_submit').length === k, n);
    };
    await page.keyboard.type('question');
    await page.evaluate(dropFiles, { files: [png(4, 1)] });
    await page.waitForSelector('#thumbs .thumb', { state: 'attached' });
    const [first] = await pictureUrls(page);

    // Stored nothing: everything stays.
    await page.keyboard.press('Enter');
    await submits(1);
    await page.waitForTimeout(50);
    assert.equal(await page.inputValue('#q'), 'question');
    assert.deepEqual(await pictureUrls(page), [first]);
    assert.equal(await page.isDisabled('#send'), false);

    // Stored, with the answer coming late: the same picture attached again, another one and more
    // text, all added while the call runs, stay for the next question.
    await page.evaluate(() => { window.__answers.quick_submit = { value: true, hold: true }; });
    await page.keyboard.press('Enter');
    await submits(2);
    await page.evaluate(dropFiles, { files: [png(4, 1), png(4, 2)] });
    await page.waitForFunction(() => document.querySelectorAll('#thumbs .thumb').length === 3);
    await page.keyboard.type(' and more');
    await page.evaluate(() => window.__held.shift()());
    await page.waitForFunction(() => document.querySelectorAll('#thumbs .thumb').length === 2);
    const [, second] = await calls(page, 'quick_submit');
    assert.deepEqual(second.args, { text: 'question', image: null, images: [first] });
    assert.deepEqual(await pictureUrls(page), [first, 'data:image/png;base64,AgICAg==']);
    assert.equal(await page.inputValue('#q'), ' and more');
  });

  test('drops and pastes: eight pictures at most, non-pictures are ignored silently', async () => {
    const page = await open();
    assert.equal(await page.evaluate(() => {
      const e = new DragEvent('dragover', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    }), true, 'drag-over is allowed anywhere');

    assert.equal(await page.evaluate(dropFiles, { files: [{ name: 'a.txt', type: 'text/plain', size: 5 }] }), true);
    await page.waitForTimeout(100);
    assert.equal(await thumbCount(page), 0);
    assert.equal(await note(page), '');

    const ten = Array.from({ length: 10 }, (_, i) => png(4, i, `p${i}.png`));
    await page.evaluate(dropFiles, { files: ten });
    await page.waitForFunction((t) => document.getElementById('note').textContent === t, ENGLISH.full);
    const urls = await pictureUrls(page);
    assert.equal(urls.length, 8);
    // Pictures keep the order of the files: fill bytes 0..7.
    assert.deepEqual(urls.map((u) => Buffer.from(u.split(',')[1], 'base64')[0]), [0, 1, 2, 3, 4, 5, 6, 7]);

    // A paste that carries files is taken over; a paste of text is not.
    const fresh = await open();
    assert.equal(await fresh.evaluate(dropFiles, { files: [png(4, 9)], kind: 'paste', target: '#q' }), true);
    await fresh.waitForSelector('#thumbs .thumb', { state: 'attached' });
    assert.equal(await fresh.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.setData('text/plain', 'words');
      const e = new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true });
      document.getElementById('q').dispatchEvent(e);
      return e.defaultPrevented;
    }), false);
  });

  test('after each showing the text is selected and captured pictures are appended', async () => {
    const page = await open({ answers: { quick_info: { value: INFO }, capture_take: { value: null } } });
    await page.keyboard.type('earlier text');
    await page.evaluate(dropFiles, { files: [png(4, 1)] });
    await page.waitForSelector('#thumbs .thumb', { state: 'attached' });
    await page.evaluate(() => { document.getElementById('q').blur(); });

    await page.evaluate(() => {
      window.__answers.capture_take = { value: ['data:image/png;base64,Ag==', 'data:image/png;base64,Aw=='] };
      window.__quickShown();
    });
    await page.waitForFunction(() => document.querySelectorAll('#thumbs .thumb').length === 3);
    assert.deepEqual((await pictureUrls(page)).slice(1), ['data:image/png;base64,Ag==', 'data:image/png;base64,Aw==']);
    assert.deepEqual(await page.evaluate(() => {
      const q = document.getElementById('q');
      return [document.activeElement === q, q.selectionStart, q.selectionEnd];
    }), [true, 0, 'earlier text'.length]);

    // Nothing waiting, or the command refused: nothing changes and nothing is shown.
    await page.evaluate(() => { window.__answers.capture_take = { error: 'no capture' }; window.__quickShown(); });
    await page.waitForTimeout(100);
    assert.equal(await thumbCount(page), 3);
    assert.equal(await note(page), '');
  });

  test('Escape closes, the screenshot button starts a capture, the bar drags the window', async () => {
    const page = await open({ answers: { quick_info: { value: INFO } } });
    await page.keyboard.press('Escape');
    await page.click('.name');
    await page.click('#keys', { force: true });
    await page.click('#q');
    await page.click('#shot'); // capture_begin is refused by this bridge: nothing may break
    await page.keyboard.press('Escape');
    await page.waitForTimeout(100);
    assert.deepEqual((await calls(page)).map((c) => c.command),
      ['quick_info', 'quick_close', 'window_start_drag', 'window_start_drag', 'capture_begin', 'quick_close']);
    assert.equal(await note(page), '');

    // The page keeps Escape and the shortcut's modifiers to itself; the web view would otherwise
    // hand them back to a window that is hidden by then and swallow the next key typed.
    assert.deepEqual(await page.$eval('#q', (q) => ['Escape', 'Control', 'Alt', 'Shift', 'a'].map((k) => {
      const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
      q.dispatchEvent(e);
      return e.defaultPrevented;
    })), [true, true, true, true, false]);
  });

  test('Tab visits every control in reading order, each named in the page language and with a focus ring', async () => {
    const cases = [
      ['en-US', ENGLISH, 'Your question'],
      ['de-DE', GERMAN, 'Ihre Frage'],
    ];
    for (const [locale, texts, question] of cases) {
      const page = await open({ locale, answers: { quick_info: { value: INFO } } });
      await page.waitForSelector('#shot:not([hidden])');
      await page.keyboard.type('hi');
      await page.evaluate(dropFiles, { files: [png(4, 1), png(4, 2)] });
      await page.waitForFunction(() => document.querySelectorAll('#thumbs .thumb').length === 2);
      const background = await page.$eval('body', (b) => getComputedStyle(b).backgroundColor);
      const stops = [];
      for (let i = 0; i < 6; i += 1) {
        const focused = page.locator(':focus');
        const indicator = await page.evaluate(focusIndicator);
        stops.push([(await focused.ariaSnapshot()).split('\n')[0], indicator && contrast(indicator.colour, background) >= 3]);
        await page.keyboard.press('Tab');
      }
      assert.deepEqual(stops, [
        [`- textbox "${question}":`, true],
        [`- button "${texts.more}"`, true],
        [`- button "${texts.pick}"`, true],
        [`- button "${texts.remove}": ✕`, true],
        [`- button "${texts.remove}": ✕`, true],
        [`- button "${texts.send}"`, true],
      ], locale);
      assert.match(await page.locator('#thumbs').ariaSnapshot(), new RegExp(`^- list "${texts.pick}":\\n  - listitem`));
    }
  });

  test('the placeholder reads at 4.5:1 against the page', async () => {
    const page = await open();
    const [placeholder, background] = await page.evaluate(() => [
      getComputedStyle(document.getElementById('q'), '::placeholder').color,
      getComputedStyle(document.body).backgroundColor,
    ]);
    assert.ok(contrast(placeholder, background) >= 4.5, `${placeholder} on ${background}`);
  });

  test('the note announces each message once, also for a batch refused for the same reason', async () => {
    const page = await open();
    const ten = Array.from({ length: 10 }, (_, i) => png(4, i, `p${i}.png`));
    await page.evaluate(dropFiles, { files: ten });
    await page.waitForFunction((t) => document.getElementById('note').textContent === t, ENGLISH.full);
    await page.evaluate(dropFiles, { files: [png(MIB15 + 1)] });
    await page.waitForFunction((t) => document.getElementById('note').textContent === t, ENGLISH.tooBig);
    assert.deepEqual(await announcements(page), [ENGLISH.full, ENGLISH.tooBig]);
  });

  test('without the bridge the page is a form that sends nothing', async () => {
    const page = await open({ bridge: false, locale: 'de-DE' });
    assert.equal((await labels(page)).send, GERMAN.send);
    assert.equal(await page.isHidden('#shot'), true);
    await page.keyboard.type('frage');
    assert.equal(await page.isDisabled('#send'), false);
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    await page.waitForTimeout(50);
    assert.equal(await page.inputValue('#q'), 'frage');
  });
});
