// Moving the focus on the user's behalf. A card that takes the focus turns the next Space or
// Enter into a decision, so the focus moves only away from someone who is not typing: it never
// leaves a text field other than the composer, nor a composer with text in it, and an empty
// composer gives it up only once it has rested for a moment. Nor does it leave an open dialog:
// behind the veil, keys meant for the dialog would decide for a card, or send a prompt. What
// follows a move that happened anyway is key-guard.js's.
import { $ } from './dom.js';
import { pageMovedFocus } from './key-guard.js';

const q = $('q');

// A pause in typing shorter than this still counts as typing.
const RESTING_MS = 1200;

let lastTyped = -Infinity;
let waiting = 0; // timer of a move that waits for the composer to rest

const isTextField = (node) => node instanceof HTMLTextAreaElement || node instanceof HTMLInputElement;
const dialogOpen = () => document.querySelector('[aria-modal="true"]') !== null;

function typing() {
  const active = document.activeElement;
  if (!isTextField(active)) return 'no';
  if (active !== q || q.value !== '') return 'yes';
  const rested = performance.now() - lastTyped;
  return rested >= RESTING_MS ? 'no' : RESTING_MS - rested;
}

/**
 * Gives `target` the focus unless the user is typing or a dialog is open. When the only reason
 * not to is an empty composer typed into a moment ago (a prompt just sent), the move waits until
 * it has rested; a newer move replaces a waiting one. A move a dialog prevented is not made up
 * for when it closes: the composer gets the focus then, and a card only by the user's Tab or click.
 */
export function offerFocus(target) {
  clearTimeout(waiting);
  waiting = 0;
  if (document.activeElement === target || !target.isConnected || dialogOpen()) return;
  const now = typing();
  if (now === 'no') {
    target.focus();
    if (document.activeElement === target) pageMovedFocus(target);
  } else if (typeof now === 'number') {
    waiting = setTimeout(() => offerFocus(target), now);
  }
}

export function installFocusRules() {
  const typed = () => {
    lastTyped = performance.now();
  };
  q.addEventListener('keydown', typed);
  q.addEventListener('input', typed);
}
