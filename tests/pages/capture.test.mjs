// The capture overlay's rules for drawing regions with the keys alone.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { centre, drawingKey, moveCrosshair } from '../../web/capture/keyboard.js';

const W = 1000;
const H = 500;

describe('the crosshair', () => {
  test('starts at the middle of the page', () => {
    const cases = [
      [[1000, 500], { x: 500, y: 250 }],
      [[1001, 499], { x: 500, y: 249 }],
      [[0, 0], { x: 0, y: 0 }],
    ];
    for (const [[width, height], expected] of cases) assert.deepEqual(centre(width, height), expected, `${width} × ${height}`);
  });

  test('moves 10 px a press, 1 px with Alt, and stays on the page', () => {
    const cases = [
      // from, key, Alt, to
      [[500, 250], 'ArrowLeft', false, { x: 490, y: 250 }],
      [[500, 250], 'ArrowRight', false, { x: 510, y: 250 }],
      [[500, 250], 'ArrowUp', false, { x: 500, y: 240 }],
      [[500, 250], 'ArrowDown', false, { x: 500, y: 260 }],
      [[500, 250], 'ArrowLeft', true, { x: 499, y: 250 }],
      [[500, 250], 'ArrowDown', true, { x: 500, y: 251 }],
      [[4, 3], 'ArrowLeft', false, { x: 0, y: 3 }],
      [[4, 3], 'ArrowUp', false, { x: 4, y: 0 }],
      [[0, 0], 'ArrowUp', true, { x: 0, y: 0 }],
      // The far edges themselves can be reached, so a region may take the last column and row.
      [[995, 495], 'ArrowRight', false, { x: W, y: 495 }],
      [[995, 495], 'ArrowDown', false, { x: 995, y: H }],
      [[W, H], 'ArrowRight', true, { x: W, y: H }],
    ];
    for (const [[x, y], key, alt, expected] of cases) {
      assert.deepEqual(moveCrosshair({ x, y }, key, alt, W, H), expected, `${key}${alt ? ' with Alt' : ''} from ${x}, ${y}`);
    }
  });

  test('ignores keys that are not arrows', () => {
    for (const key of ['a', ' ', 'Enter', 'Left', 'constructor', 'toString', '__proto__']) {
      assert.equal(moveCrosshair({ x: 1, y: 1 }, key, false, W, H), null, key);
    }
  });
});

describe('drawing a rectangle with the keys', () => {
  const at = (x, y) => ({ x, y });
  const rect = (x, y, w, h) => ({ x, y, w, h });
  const none = { cut: null, finish: false };

  test('Space fixes a corner, then takes the rectangle once it is 6 px both ways', () => {
    const cases = [
      // name, state, key, expected
      ['no corner yet: fixes it at the crosshair',
        { point: at(500, 250), anchor: null }, ' ', { state: { point: at(500, 250), anchor: at(500, 250) }, ...none }],
      ['nothing moved yet',
        { point: at(500, 250), anchor: at(500, 250) }, ' ', { state: { point: at(500, 250), anchor: at(500, 250) }, ...none }],
      ['5 px wide',
        { point: at(505, 450), anchor: at(500, 250) }, ' ', { state: { point: at(505, 450), anchor: at(500, 250) }, ...none }],
      ['5 px high',
        { point: at(800, 245), anchor: at(500, 250) }, ' ', { state: { point: at(800, 245), anchor: at(500, 250) }, ...none }],
      ['6 × 6 px',
        { point: at(506, 256), anchor: at(500, 250) }, ' ', { state: { point: at(506, 256), anchor: null }, cut: rect(500, 250, 6, 6), finish: false }],
      ['drawn up and to the left',
        { point: at(100, 50), anchor: at(400, 300) }, ' ', { state: { point: at(100, 50), anchor: null }, cut: rect(100, 50, 300, 250), finish: false }],
      ['the whole page',
        { point: at(W, H), anchor: at(0, 0) }, ' ', { state: { point: at(W, H), anchor: null }, cut: rect(0, 0, W, H), finish: false }],
    ];
    for (const [name, state, key, expected] of cases) assert.deepEqual(drawingKey(state, { key }, W, H), expected, name);
  });

  test('the arrows move the free corner and keep the fixed one', () => {
    assert.deepEqual(drawingKey({ point: at(500, 250), anchor: at(400, 200) }, { key: 'ArrowRight', altKey: true }, W, H),
      { state: { point: at(501, 250), anchor: at(400, 200) }, ...none });
    assert.deepEqual(drawingKey({ point: at(500, 250), anchor: null }, { key: 'ArrowUp' }, W, H),
      { state: { point: at(500, 240), anchor: null }, ...none });
  });

  test('Enter takes a rectangle being drawn and then finishes; one too small is dropped', () => {
    const cases = [
      ['no rectangle', { point: at(500, 250), anchor: null }, { state: { point: at(500, 250), anchor: null }, cut: null, finish: true }],
      ['a rectangle', { point: at(600, 300), anchor: at(500, 250) },
        { state: { point: at(600, 300), anchor: null }, cut: rect(500, 250, 100, 50), finish: true }],
      ['a rectangle 5 px high', { point: at(600, 255), anchor: at(500, 250) },
        { state: { point: at(600, 255), anchor: null }, cut: null, finish: true }],
    ];
    for (const [name, state, expected] of cases) assert.deepEqual(drawingKey(state, { key: 'Enter' }, W, H), expected, name);
  });

  test('other keys are not the drawing\'s', () => {
    for (const key of ['Escape', 'Tab', 'a', 'Spacebar', 'Shift']) {
      assert.equal(drawingKey({ point: at(1, 1), anchor: at(0, 0) }, { key }, W, H), null, key);
    }
  });
});
