// The overlay without a mouse: the arrow keys move a crosshair over the photograph, Space fixes
// one corner of a rectangle at it and, once the crosshair has moved far enough, takes the
// rectangle as a region. Regions cut this way follow the same rules as dragged ones.
import { isClick, normalise } from './geometry.js';

export const STEP = 10; // CSS pixels a press
export const FINE_STEP = 1; // with Alt, for the last few pixels

const MOVES = Object.freeze({
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
});

// Where the crosshair starts: the middle of the page.
export function centre(width, height) {
  return { x: Math.floor(width / 2), y: Math.floor(height / 2) };
}

// The crosshair after an arrow key, or null for any other key. It stays on the page, and may
// reach the far edges themselves (width, height), so a rectangle can take the last column and row.
export function moveCrosshair(point, key, fine, width, height) {
  if (!Object.hasOwn(MOVES, key)) return null;
  const [dx, dy] = MOVES[key];
  const step = fine ? FINE_STEP : STEP;
  const clamp = (value, max) => Math.min(Math.max(value, 0), max);
  return { x: clamp(point.x + dx * step, width), y: clamp(point.y + dy * step, height) };
}

/**
 * What a key does while the keyboard draws. `state` is {point, anchor}: the crosshair, and the
 * fixed corner while a rectangle is being drawn (else null). Answers null for a key that is not
 * the drawing's, else {state, cut, finish}: the new state, the rectangle to cut as a region (or
 * null) and whether the session is to end (after the cut, when there is one).
 */
export function drawingKey(state, { key, altKey = false }, width, height) {
  const moved = moveCrosshair(state.point, key, altKey, width, height);
  if (moved) return { state: { ...state, point: moved }, cut: null, finish: false };
  const rect = state.anchor ? normalise(state.anchor, state.point) : null;
  if (key === ' ') {
    if (!rect) return { state: { ...state, anchor: state.point }, cut: null, finish: false };
    // Too small to be a region: the drawing goes on, as nothing was meant by it yet.
    if (isClick(rect)) return { state, cut: null, finish: false };
    return { state: { ...state, anchor: null }, cut: rect, finish: false };
  }
  if (key === 'Enter') {
    // A rectangle too small to be a region is dropped, and Enter finishes as it always does.
    const cut = rect && !isClick(rect) ? rect : null;
    return { state: { ...state, anchor: null }, cut, finish: true };
  }
  return null;
}
