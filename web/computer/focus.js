// Moving the focus on the user's behalf. A card that takes the focus turns the next Space or
// Enter into a decision, so the focus moves only away from someone who is not typing: it never
// leaves a text field other than the composer, nor a composer with text in it, and an empty
// composer gives it up only once it has rested for a moment.
import { $ } from './dom.js';

const q = $('q');

// A pause in typing shorter than this still counts as typing.
const RESTING_MS = 1200;

let lastTyped = -Infinity;
let waiting = 0; // timer of a move that waits for the composer to rest

const isTextField = (node) => node instanceof HTMLTextAreaElement || node instanceof HTMLInputElement;

function typing() {
  const active = document.activeElement;
  if (!isTextField(active)) return 'no';
  if (active !== q || q.value !== '') return 'yes';
  const rested = performance.now() - lastTyped;
  return rested >= RESTING_MS ? 'no' : RESTING_MS - rested;
}

/**
 * Gives `target` the focus unless the user is typing. When the only reason not to is an empty
 * composer typed into a moment ago (a prompt just sent), the move waits until it has rested;
 * a newer move replaces a waiting one.
 */
export function offerFocus(target) {
  clearTimeout(waiting);
  waiting = 0;
  if (document.activeElement === target || !target.isConnected) return;
  const now = typing();
  if (now === 'no') target.focus();
  else if (typeof now === 'number') waiting = setTimeout(() => offerFocus(target), now);
}

export function installFocusRules() {
  const typed = () => {
    lastTyped = performance.now();
  };
  q.addEventListener('keydown', typed);
  q.addEventListener('input', typed);
}
