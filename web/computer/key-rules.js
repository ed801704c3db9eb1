// When a key pressed on a control of the feed is the user's decision, and when it is text meant
// for the composer. The page moves the focus onto a card by itself, so whoever comes back to the
// window and types on cannot know where their keys land. Free of the page, to be tested alone.

// How long Space and Enter decide nothing on a control that the page gave the focus to, as
// browsers hold their permission prompts: time to see what has the focus before a key counts.
export const SETTLE_MS = 1000;

/**
 * Whether a key-down types a character rather than being a command: one character, no Ctrl or
 * Cmd, Alt only as AltGr. Space is not counted: on a button it is the key that presses it.
 */
export function typesCharacter({ key, ctrl = false, meta = false, alt = false, altGraph = false }) {
  if (ctrl || meta || (alt && !altGraph)) return false;
  return key !== ' ' && [...key].length === 1;
}

/**
 * What a key-down on a control of the feed does:
 * - `control`: "button" (a card's button), "field" (a card's text input) or "other" (any other
 *   control of the feed that is not a text field);
 * - `sincePageFocus`: milliseconds since the page put the focus on this control, Infinity when
 *   the user brought it there (by Tab or click);
 * - `heldBefore`: the key went down before the page moved the focus (held, or repeating);
 * - `refused`: this press of the key was already refused and the key is still down.
 * Answers "refuse" (nothing happens), "compose" (the character goes to the composer) or "pass"
 * (the control does what it always does).
 */
export function keyOnFeedControl({ key, control, sincePageFocus = Infinity, heldBefore = false, refused = false, ...modifiers }) {
  const onCard = control === 'button' || control === 'field';
  const decides = key === 'Enter' || (key === ' ' && control !== 'field');
  if (onCard && decides) return refused || heldBefore || sincePageFocus < SETTLE_MS ? 'refuse' : 'pass';
  if (control === 'field' || !typesCharacter({ key, ...modifiers })) return 'pass';
  return 'compose';
}
