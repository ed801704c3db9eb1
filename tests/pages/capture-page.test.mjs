import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  HEIGHT, PHOTO, WHOLE, WIDTH, commands, drag, finishArgs, openOverlay, release, setAnswer, view, waitForCommand,
} from './capture-harness.mjs';
import { pagesInChromium } from './harness.mjs';

const ENGLISH = {
  lang: 'en',
  start: 'Drag over the part you mean, several one after another. A click takes the whole screen, Esc cancels.',
  one: '1 part. Drag more or press Enter.',
  two: '2 parts. Drag more or press Enter.',
  full: 'At most 8 parts. Enter takes them.',
  done: 'Done',
};
const GERMAN = {
  lang: 'de',
  start: 'Bereich aufziehen, auch mehrere nacheinander. Klick nimmt den ganzen Bildschirm, Esc bricht ab.',
  one: '1 Bereich. Weitere aufziehen oder Enter.',
  two: '2 Bereiche. Weitere aufziehen oder Enter.',
  full: 'Höchstens 8 Bereiche. Enter übernimmt sie.',
  done: 'Fertig',
};

describe('capture overlay page in chromium', () => {
  // Every page must keep to its content-security policy and throw nothing.
  const pages = pagesInChromium();

  const open = (options) => openOverlay(pages, options);

  const fresh = (texts) => ({ lang: texts.lang, hint: texts.start, done: null, dim: true, sel: null, marks: [] });

  test('texts follow the browser language; the hint counts regions in singular and plural', async () => {
    const cases = [
      ['en-US', ENGLISH],
      ['de-DE', GERMAN],
      ['de-CH', GERMAN],
      ['en-DE', ENGLISH],
    ];
    for (const [locale, texts] of cases) {
      const page = await open({ locale });
      assert.deepEqual(await view(page), fresh(texts), locale);
      await drag(page, [100, 100], [200, 200]);
      assert.deepEqual(await view(page), {
        lang: texts.lang, hint: texts.one, done: texts.done, dim: false, sel: null,
        marks: [[100, 100, 100, 100, '1']],
      }, locale);
      await drag(page, [300, 100], [400, 200]);
      const { hint, marks } = await view(page);
      assert.equal(hint, texts.two, locale);
      assert.equal(marks.length, 2, locale);
    }
  });

  test('the photograph the desktop sends fills the window, stretched', async () => {
    const page = await open();
    await page.waitForFunction(() => document.getElementById('bg').complete);
    assert.deepEqual(await page.$eval('#bg', (img) => {
      const r = img.getBoundingClientRect();
      return [img.src, img.naturalWidth, r.x, r.y, r.width, r.height];
    }), [PHOTO, 1, 0, 0, WIDTH, HEIGHT]);
  });

  test('the page says it shows the photograph only once it has drawn it, and never without one', async () => {
    const page = await open({ answers: { capture_image: { hold: true } } });
    await page.waitForTimeout(300);
    assert.deepEqual(await page.evaluate(() => window.__calls.map((c) => c.command)), ['capture_image'],
      'nothing to show yet');
    // Records what the photograph looked like when the page said so.
    await page.evaluate(() => {
      const bg = document.getElementById('bg');
      window.__calls.push = function push(call) {
        if (call.command === 'capture_shown') window.__shownWith = [bg.complete, bg.naturalWidth];
        return Array.prototype.push.call(this, call);
      };
    });
    await release(page, PHOTO);
    await waitForCommand(page, 'capture_shown');
    assert.deepEqual(await page.evaluate(() => window.__shownWith), [true, 1]);
    assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c.command === 'capture_shown').length), 1);

    // A refused photograph ends the session without the page ever saying it shows one.
    const refused = await open({ answers: { capture_image: { error: 'no capture' } } });
    await waitForCommand(refused, 'capture_cancel');
    await refused.waitForTimeout(300);
    assert.deepEqual(await refused.evaluate(() => window.__calls.map((c) => c.command)), ['capture_image', 'capture_cancel']);
  });

  test('a drag shows its rectangle undimmed and leaves a numbered mark, whichever way it goes', async () => {
    const cases = [
      ['top left to bottom right', [100, 50], [400, 300]],
      ['bottom right to top left', [400, 300], [100, 50]],
    ];
    for (const [name, from, to] of cases) {
      const page = await open();
      await page.mouse.move(...from);
      await page.mouse.down();
      await page.mouse.move(250, 150, { steps: 2 });
      await page.mouse.move(...to, { steps: 2 });
      const during = await view(page);
      assert.equal(during.dim, false, name);
      assert.deepEqual(during.sel, [100, 50, 300, 250], name);
      await page.mouse.up();

      assert.deepEqual(await finishArgs(page), [{ x0: 0.1, y0: 0.1, x1: 0.4, y1: 0.6 }], name);
      const after = await view(page);
      assert.equal(after.sel, null, name);
      assert.deepEqual(after.marks, [[100, 50, 300, 250, '1']], name);
      // The number's badge sits centred on the rectangle's top left corner; it is placed from
      // inside the mark's border, so it may be off by that border's width.
      const [cx, cy, bw, bh] = await page.$eval('.part span', (s) => {
        const r = s.getBoundingClientRect();
        return [r.x + r.width / 2, r.y + r.height / 2, r.width, r.height];
      });
      assert.deepEqual([bw, bh], [22, 22], name);
      assert.ok(Math.abs(cx - 100) <= 1.5 && Math.abs(cy - 50) <= 1.5, `${name}: badge centre at ${cx}, ${cy}`);
    }
  });

  test('a click on a fresh overlay takes the whole screen once and ends the session', async () => {
    const cases = [
      ['a click', (page) => page.mouse.click(300, 200)],
      ['a drag of 5 × 200', (page) => drag(page, [300, 100], [305, 300])],
      ['a drag of 200 × 5', (page) => drag(page, [300, 100], [500, 105])],
      ['Enter', (page) => page.keyboard.press('Enter')],
    ];
    for (const [name, act] of cases) {
      const page = await open({ answers: { capture_finish: { hold: true } } });
      await act(page);
      assert.deepEqual(await view(page), fresh(ENGLISH), `${name}: the dimming comes back`);
      // While the whole screen is being cut, nothing starts a second one.
      await page.keyboard.press('Enter');
      await page.mouse.click(600, 300);
      await drag(page, [100, 100], [300, 300]);
      assert.deepEqual(await commands(page), ['capture_image', 'capture_finish'], name);
      assert.deepEqual(await finishArgs(page), [WHOLE], name);
      assert.equal((await view(page)).sel, null, `${name}: no drag while busy`);

      await release(page, 1);
      await waitForCommand(page, 'capture_done');
      assert.deepEqual(await commands(page), ['capture_image', 'capture_finish', 'capture_done'], name);
    }
  });

  test('after two regions a click, Enter, a tiny drag or Done ends the session with them', async () => {
    const cases = [
      ['a click', (page) => page.mouse.click(600, 300)],
      ['Enter', (page) => page.keyboard.press('Enter')],
      ['a drag of 5 × 200', (page) => drag(page, [600, 100], [605, 300])],
      ['Done', async (page) => {
        // A press on the button starts no drag, even when the pointer leaves it.
        const box = await page.locator('#done').boundingBox();
        await drag(page, [box.x + box.width / 2, box.y + box.height / 2], [200, 100]);
        await page.click('#done');
      }],
    ];
    for (const [name, act] of cases) {
      const page = await open();
      await drag(page, [100, 100], [200, 200]);
      await drag(page, [300, 100], [400, 250]);
      await act(page);
      await waitForCommand(page, 'capture_done');
      await page.keyboard.press('Enter'); // the session has ended: nothing more is sent
      assert.deepEqual(await commands(page),
        ['capture_image', 'capture_finish', 'capture_finish', 'capture_done'], name);
      const { dim, marks } = await view(page);
      assert.equal(dim, false, `${name}: the marks stay on the undimmed photograph`);
      assert.equal(marks.length, 2, name);
    }
  });

  test('the ninth drag adds no mark and the hint tells the limit', async () => {
    for (const [locale, texts] of [['en-US', ENGLISH], ['de-DE', GERMAN]]) {
      const page = await open({ locale });
      for (let i = 0; i < 9; i += 1) {
        const x = 20 + (i % 5) * 190;
        const y = 100 + Math.floor(i / 5) * 150;
        await drag(page, [x, y], [x + 100, y + 100]);
      }
      const { hint, done, marks } = await view(page);
      assert.equal((await finishArgs(page)).length, 9, locale);
      assert.deepEqual(marks.map((m) => m[4]), ['1', '2', '3', '4', '5', '6', '7', '8'], locale);
      assert.deepEqual(marks[7].slice(0, 2), [20 + 2 * 190, 250], `${locale}: the eighth mark is at the eighth drag`);
      assert.equal(hint, texts.full, locale);
      assert.equal(done, texts.done, locale);
      await page.keyboard.press('Enter');
      await waitForCommand(page, 'capture_done');
    }
  });

  test('a refused region leaves the page as it was and shows no message', async () => {
    const page = await open({ answers: { capture_finish: { error: 'too small' } } });
    await drag(page, [100, 100], [110, 110]);
    assert.deepEqual(await view(page), fresh(ENGLISH), 'without a region the dimming comes back');

    await setAnswer(page, 'capture_finish', { value: 1 });
    await drag(page, [100, 100], [300, 300]);
    const one = await view(page);
    assert.equal(one.hint, ENGLISH.one);

    await setAnswer(page, 'capture_finish', { error: 'too small' });
    await drag(page, [400, 100], [410, 110]);
    assert.deepEqual(await view(page), one, 'with a region the photograph stays undimmed');
    assert.deepEqual(await commands(page), ['capture_image', 'capture_finish', 'capture_finish', 'capture_finish']);
  });

  test('Escape while a region is being cut cancels; the late answer changes nothing', async () => {
    const page = await open({ answers: { capture_finish: { hold: true } } });
    await drag(page, [100, 100], [300, 300]);
    await page.keyboard.press('Escape');
    const cancelled = await view(page);
    assert.deepEqual(await commands(page), ['capture_image', 'capture_finish', 'capture_cancel']);

    await release(page, 1);
    await page.waitForFunction(() => window.__held.length === 0);
    assert.deepEqual(await view(page), cancelled);
    assert.deepEqual(cancelled.marks, []);
    assert.equal(cancelled.done, null);
    assert.deepEqual(await commands(page), ['capture_image', 'capture_finish', 'capture_cancel']);
  });

  test('right-click, Escape, a refused photograph or a refused whole screen cancels the session', async () => {
    const cases = [
      // name, answers, action, calls after capture_image, whether each context menu was suppressed
      ['right-click', {}, (page) => page.mouse.click(300, 200, { button: 'right' }), ['capture_cancel'], [true]],
      ['Escape', {}, (page) => page.keyboard.press('Escape'), ['capture_cancel'], []],
      ['a refused photograph', { capture_image: { error: 'no capture' } }, async () => {}, ['capture_cancel'], []],
      ['a refused whole screen', { capture_finish: { error: 'no capture' } }, (page) => page.mouse.click(300, 200),
        ['capture_finish', 'capture_cancel'], []],
    ];
    for (const [name, answers, act, expected, menus] of cases) {
      const page = await open({ answers });
      // Runs after the page's own handler, so it sees whether the menu was suppressed.
      await page.evaluate(() => {
        window.__menus = [];
        window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
      });
      await act(page);
      await waitForCommand(page, 'capture_cancel');
      assert.deepEqual(await commands(page), ['capture_image', ...expected], name);
      assert.deepEqual(await page.evaluate(() => window.__menus), menus, name);
    }
  });

  test('without the bridge the page shows its texts and does nothing else', async () => {
    const page = await open({ bridge: false, locale: 'en-GB' });
    await page.mouse.click(300, 200);
    await drag(page, [100, 100], [300, 300]);
    assert.deepEqual(await view(page), fresh(ENGLISH));
    assert.equal(await page.getAttribute('#bg', 'src'), null);
  });
});
