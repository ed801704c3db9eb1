// The capture overlay without a mouse: regions cut with the keys alone.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  HEIGHT, WHOLE, WIDTH, commands, drag, finishArgs, openOverlay, release, setAnswer, view, waitForCommand,
} from './capture-harness.mjs';
import { pagesInChromium } from './harness.mjs';
import { announcements } from './live.mjs';

// Where the crosshair starts.
const CENTRE = [WIDTH / 2, HEIGHT / 2];

// Presses the arrows that take the crosshair from `from` to `to`: tens plainly, the rest with Alt.
async function moveKeys(page, from, to) {
  const axes = [[0, 'ArrowLeft', 'ArrowRight'], [1, 'ArrowUp', 'ArrowDown']];
  for (const [axis, less, more] of axes) {
    const distance = to[axis] - from[axis];
    const key = distance < 0 ? less : more;
    for (let i = 0; i < Math.floor(Math.abs(distance) / 10); i += 1) await page.keyboard.press(key);
    for (let i = 0; i < Math.abs(distance) % 10; i += 1) await page.keyboard.press(`Alt+${key}`);
  }
}

// From the crosshair at `from`: a corner fixed at `a`, the crosshair moved on to `b`, then `last`
// pressed (Space or Enter, or nothing).
async function drawWithKeys(page, from, a, b, last = ' ') {
  await moveKeys(page, from, a);
  await page.keyboard.press(' ');
  await moveKeys(page, a, b);
  if (last) await page.keyboard.press(last);
}

// The centre of the keyboard's crosshair, or null while it is not shown.
const crosshair = (page) => page.$eval('#cross', (el) => {
  if (!el.checkVisibility()) return null;
  const r = el.getBoundingClientRect();
  return [r.x + r.width / 2, r.y + r.height / 2];
});

describe('capture overlay with the keys alone', () => {
  const pages = pagesInChromium();
  const open = (options) => openOverlay(pages, options);

  test('the photograph has the focus as a named widget that tells its keys; Tab reaches Done', async () => {
    const cases = [
      ['en-US', 'Screen capture', 'Arrow keys move a crosshair', 'Done'],
      ['de-DE', 'Bildschirmaufnahme', 'Pfeiltasten bewegen ein Fadenkreuz', 'Fertig'],
    ];
    for (const [locale, name, keys, doneName] of cases) {
      const page = await open({ locale });
      const surface = page.getByRole('application', { name, exact: true });
      assert.equal(await surface.evaluate((el) => el === document.activeElement), true, locale);
      // The description as the browser computes it for assistive technology.
      const tree = await (await page.context().newCDPSession(page)).send('Accessibility.getFullAXTree');
      const description = tree.nodes.find((n) => n.role?.value === 'application')?.description?.value ?? '';
      assert.ok(description.startsWith(await page.textContent('#hint')) && description.includes(keys), `${locale}: ${description}`);

      await drawWithKeys(page, CENTRE, [100, 100], [200, 200]);
      await page.waitForSelector('#done:not([hidden])');
      await page.keyboard.press('Tab');
      const done = page.getByRole('button', { name: doneName, exact: true });
      assert.equal(await done.evaluate((el) => el === document.activeElement && el.matches(':focus-visible')), true, locale);
      // Space presses the button; it fixes no corner.
      await page.keyboard.press(' ');
      await waitForCommand(page, 'capture_done');
      assert.deepEqual(await commands(page), ['capture_image', 'capture_finish', 'capture_done'], locale);
    }
  });

  test('a rectangle drawn with the keys looks like the drag and arrives as the same fractions', async () => {
    const cases = [
      ['down and to the right', [420, 180], [613, 305]],
      ['up and to the left', [613, 305], [420, 180]],
    ];
    for (const [name, a, b] of cases) {
      const keyed = await open();
      await drawWithKeys(keyed, CENTRE, a, b, null);
      assert.deepEqual(await crosshair(keyed), b, `${name}: the crosshair is at the free corner`);
      const dragged = await open();
      await dragged.mouse.move(...a);
      await dragged.mouse.down();
      await dragged.mouse.move(...b, { steps: 3 });
      assert.deepEqual(await view(keyed), await view(dragged), `${name}: while drawing`);

      await keyed.keyboard.press(' ');
      await dragged.mouse.up();
      await keyed.waitForSelector('.part');
      await dragged.waitForSelector('.part');
      assert.deepEqual(await finishArgs(keyed), await finishArgs(dragged), name);
      assert.deepEqual(await view(keyed), await view(dragged), `${name}: the mark and the hint`);
    }

    // The keys reach the edges themselves, which the pointer cannot.
    const page = await open();
    await drawWithKeys(page, CENTRE, [0, 0], [WIDTH, HEIGHT]);
    await page.waitForSelector('.part');
    assert.deepEqual(await finishArgs(page), [WHOLE]);
  });

  test('a second Space takes the rectangle only when it is at least 6 px both ways', async () => {
    const page = await open();
    await drawWithKeys(page, CENTRE, [300, 200], [305, 206]);
    await drawWithKeys(page, [305, 206], [305, 206], [306, 205]);
    // Neither press cut anything: the rectangle is still being drawn from its first corner.
    assert.deepEqual((await view(page)).sel, [300, 200, 6, 5]);
    await moveKeys(page, [306, 205], [306, 206]);
    await page.keyboard.press(' ');
    await page.waitForSelector('.part');
    assert.deepEqual(await finishArgs(page), [{ x0: 0.3, y0: 0.4, x1: 0.306, y1: 0.412 }]);
    assert.equal((await view(page)).sel, null);
  });

  test('eight regions at most, each announced once and nothing while the crosshair moves', async () => {
    const page = await open();
    let at = CENTRE;
    for (let i = 0; i < 9; i += 1) {
      const next = [at[0] + 20, at[1] + 20];
      await drawWithKeys(page, at, at, next);
      await page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'capture_finish').length === n, i + 1);
      await page.waitForFunction(() => !document.querySelector('#sel').checkVisibility());
      at = next;
    }
    await page.waitForFunction(() => document.getElementById('hint').textContent.startsWith('At most'));
    const { marks, hint } = await view(page);
    assert.deepEqual(marks.map((m) => m[4]), ['1', '2', '3', '4', '5', '6', '7', '8']);
    assert.deepEqual(marks[7].slice(0, 4), [640, 390, 20, 20]);
    assert.equal(hint, 'At most 8 parts. Enter takes them.');
    assert.deepEqual(await announcements(page), [
      '1 part. Drag more or press Enter.',
      ...[2, 3, 4, 5, 6, 7].map((n) => `${n} parts. Drag more or press Enter.`),
      'At most 8 parts. Enter takes them.',
    ]);
  });

  test('Enter while drawing takes the rectangle, then finishes', async () => {
    const rect = { x0: 0.1, y0: 0.2, x1: 0.3, y1: 0.6 };
    const cases = [
      // name, keys from the centre, finishes sent, then done (true) or nothing
      ['a rectangle', (page) => drawWithKeys(page, CENTRE, [100, 100], [300, 300], 'Enter'), [rect]],
      ['one too small, on a fresh overlay: the whole screen',
        (page) => drawWithKeys(page, CENTRE, [100, 100], [105, 300], 'Enter'), [WHOLE]],
      ['one too small, after a region: only that region', async (page) => {
        await drawWithKeys(page, CENTRE, [100, 100], [300, 300]);
        await page.waitForSelector('.part');
        await drawWithKeys(page, [300, 300], [400, 300], [400, 300], 'Enter');
      }, [rect]],
    ];
    for (const [name, act, finishes] of cases) {
      const page = await open();
      await act(page);
      await waitForCommand(page, 'capture_done');
      assert.deepEqual(await finishArgs(page), finishes, name);
      assert.deepEqual(await commands(page), ['capture_image', ...finishes.map(() => 'capture_finish'), 'capture_done'], name);
    }

    // The session ends only once the desktop has taken the rectangle, and not when it refuses it.
    const page = await open({ answers: { capture_finish: { hold: true } } });
    await drawWithKeys(page, CENTRE, [100, 100], [300, 300], 'Enter');
    await page.keyboard.press('Enter'); // while it is being cut, nothing more happens
    await waitForCommand(page, 'capture_finish');
    assert.deepEqual(await commands(page), ['capture_image', 'capture_finish']);
    await release(page, 1);
    await waitForCommand(page, 'capture_done');
    assert.deepEqual(await commands(page), ['capture_image', 'capture_finish', 'capture_done']);

    const refused = await open();
    await setAnswer(refused, 'capture_finish', { error: 'too small' });
    await drawWithKeys(refused, CENTRE, [100, 100], [300, 300], 'Enter');
    await refused.waitForFunction(() => document.getElementById('dim').checkVisibility());
    await refused.keyboard.press('Escape');
    await waitForCommand(refused, 'capture_cancel');
    assert.deepEqual(await commands(refused), ['capture_image', 'capture_finish', 'capture_cancel']);
  });

  test('Escape while drawing cancels the session', async () => {
    const page = await open();
    await drawWithKeys(page, CENTRE, [100, 100], [300, 300], 'Escape');
    await waitForCommand(page, 'capture_cancel');
    await page.keyboard.press(' ');
    await page.keyboard.press('Enter');
    assert.deepEqual(await commands(page), ['capture_image', 'capture_cancel']);
  });

  test('a drag takes over from a rectangle the keys were drawing', async () => {
    const page = await open();
    await drawWithKeys(page, CENTRE, [100, 100], [300, 300], null);
    await drag(page, [600, 100], [700, 200]);
    await page.waitForSelector('.part');
    assert.equal(await crosshair(page), null);
    // The keys start again from where the crosshair was, with no corner fixed.
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await crosshair(page), [310, 300]);
    assert.equal((await view(page)).sel, null);
    assert.deepEqual(await finishArgs(page), [{ x0: 0.6, y0: 0.2, x1: 0.7, y1: 0.4 }]);
  });
});
