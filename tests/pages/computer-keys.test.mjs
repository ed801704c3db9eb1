import assert from 'node:assert/strict';
import { test } from 'node:test';
import { SETTLE_MS, keyOnFeedControl, typesCharacter } from '../../web/computer/key-rules.js';

test('keys on the controls of the feed: characters go to the composer, fresh or held Space and Enter decide nothing', () => {
  const fresh = 0;
  const cases = [
    // key, control, since the page moved the focus, more, what happens
    ['o', 'button', fresh, {}, 'compose'],
    ['O', 'button', Infinity, { shift: true }, 'compose'],
    ['!', 'button', fresh, {}, 'compose'],
    ['é', 'button', fresh, {}, 'compose'],
    ['\u{1f600}', 'button', fresh, {}, 'compose'],
    ['@', 'button', fresh, { alt: true, altGraph: true }, 'compose'],
    ['a', 'other', Infinity, {}, 'compose'],
    [' ', 'button', fresh, {}, 'refuse'],
    [' ', 'button', SETTLE_MS - 1, {}, 'refuse'],
    [' ', 'button', SETTLE_MS, {}, 'pass'],
    [' ', 'button', Infinity, {}, 'pass'],
    ['Enter', 'button', fresh, {}, 'refuse'],
    ['Enter', 'button', SETTLE_MS - 1, {}, 'refuse'],
    ['Enter', 'button', SETTLE_MS, {}, 'pass'],
    ['Enter', 'field', fresh, {}, 'refuse'],
    ['Enter', 'field', SETTLE_MS, {}, 'pass'],
    ['Enter', 'button', 5 * SETTLE_MS, { heldBefore: true }, 'refuse'],
    [' ', 'button', 5 * SETTLE_MS, { heldBefore: true }, 'refuse'],
    ['Enter', 'field', 5 * SETTLE_MS, { heldBefore: true }, 'refuse'],
    ['Enter', 'button', Infinity, { refused: true }, 'refuse'],
    // A space or a letter in an answer is text; Enter and Space elsewhere in the feed do what they do.
    [' ', 'field', fresh, {}, 'pass'],
    ['a', 'field', fresh, {}, 'pass'],
    ['Enter', 'other', fresh, {}, 'pass'],
    [' ', 'other', fresh, {}, 'pass'],
    // Commands are no text.
    ['a', 'button', fresh, { ctrl: true }, 'pass'],
    ['a', 'button', fresh, { meta: true }, 'pass'],
    ['a', 'button', fresh, { alt: true }, 'pass'],
    ['Tab', 'button', fresh, {}, 'pass'],
    ['Escape', 'button', fresh, {}, 'pass'],
    ['ArrowDown', 'button', fresh, {}, 'pass'],
    ['Backspace', 'button', fresh, {}, 'pass'],
    ['Dead', 'button', fresh, {}, 'pass'],
  ];
  for (const [key, control, sincePageFocus, more, expected] of cases) {
    assert.equal(keyOnFeedControl({ key, control, sincePageFocus, ...more }), expected, `${JSON.stringify(key)} on ${control} after ${sincePageFocus} ms ${JSON.stringify(more)}`);
  }
  assert.equal(typesCharacter({ key: ' ' }), false, 'Space presses buttons');
});
