// Keeps the keyboard from deciding for the user. A card takes the focus by itself (focus.js)
// while the user may be looking elsewhere; whoever comes back and types on must not approve
// anything with the spaces between their words. So a character typed on a control of the feed
// goes to the composer, and Space and Enter on a card decide nothing while the focus the page
// gave it is fresh, nor when they went down before the page moved the focus. A click with the
// mouse always decides, and so do keys once the card has had the focus for a moment.
import { $ } from './dom.js';
import { SETTLE_MS, keyOnFeedControl } from './key-rules.js';

const q = $('q');
const feed = $('feed');

// The control the page put the focus on (held weakly: the feed may drop its card), and when.
let moved = null; // { target: WeakRef, at }
const downSince = new Map(); // key -> performance.now() of the key-down that began its press
const refused = new Set(); // keys whose press was refused, until they are released

const keyName = (e) => e.code || e.key;
const isTextField = (node) => node instanceof HTMLInputElement || node instanceof HTMLTextAreaElement || node.isContentEditable;

// "button", "field" or "other" for the controls of the feed (see key-rules.js); null elsewhere.
function controlKind(node) {
  if (!(node instanceof HTMLElement) || !feed.contains(node)) return null;
  if (node.closest('.card .cardrow')) return isTextField(node) ? 'field' : 'button';
  return isTextField(node) ? null : 'other';
}

const movedTo = (node) => moved !== null && moved.target.deref() === node;
const sincePageFocus = (node) => (movedTo(node) ? performance.now() - moved.at : Infinity);

/** The page has just given `target` the focus, without the user asking. */
export function pageMovedFocus(target) {
  moved = { target: new WeakRef(target), at: performance.now() };
}

// Inserts at the composer's caret as if typed there. The composer first sees the key-down, so
// that its own keys ("!" in an empty composer) work as they always do.
function typeIntoComposer(e) {
  q.focus();
  const echo = new KeyboardEvent('keydown', {
    key: e.key, code: e.code, location: e.location, shiftKey: e.shiftKey, altKey: e.altKey, bubbles: true, cancelable: true,
  });
  if (!q.dispatchEvent(echo)) return;
  if (document.execCommand('insertText', false, e.key)) return;
  q.setRangeText(e.key, q.selectionStart, q.selectionEnd, 'end');
  q.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: e.key }));
}

function onKeyDown(e) {
  if (!e.isTrusted) return;
  const name = keyName(e);
  // A repeat without its first key-down began while another window had the keyboard.
  if (!downSince.has(name)) downSince.set(name, e.repeat ? -Infinity : performance.now());
  const control = controlKind(e.target);
  if (control === null) return;
  const verdict = keyOnFeedControl({
    key: e.key,
    ctrl: e.ctrlKey,
    meta: e.metaKey,
    alt: e.altKey,
    altGraph: e.getModifierState('AltGraph'),
    control,
    sincePageFocus: sincePageFocus(e.target),
    heldBefore: movedTo(e.target) && downSince.get(name) < moved.at,
    refused: refused.has(name),
  });
  if (verdict === 'pass') return;
  // Also keeps the button from being pressed: Enter clicks it on its key-down, Space arms it
  // here and clicks it when released.
  e.preventDefault();
  e.stopImmediatePropagation();
  if (verdict === 'refuse') refused.add(name);
  else typeIntoComposer(e);
}

function onKeyUp(e) {
  if (!e.isTrusted) return;
  const name = keyName(e);
  downSince.delete(name);
  if (!refused.delete(name)) return;
  e.preventDefault();
  e.stopImmediatePropagation();
}

// A click that no pointer made (detail 0) is the browser pressing the button for a key; while
// the focus is fresh it decides nothing either, whichever way the key got through.
function onClick(e) {
  if (e.detail !== 0 || controlKind(e.target) !== 'button' || sincePageFocus(e.target) >= SETTLE_MS) return;
  e.preventDefault();
  e.stopImmediatePropagation();
}

export function installKeyGuard() {
  window.addEventListener('keydown', onKeyDown, true);
  window.addEventListener('keyup', onKeyUp, true);
  window.addEventListener('click', onClick, true);
  // The user's own Tab or click: the focus is theirs from then on.
  window.addEventListener('focusin', (e) => {
    if (!movedTo(e.target)) moved = null;
  }, true);
  window.addEventListener('pointerdown', (e) => {
    if (moved?.target.deref()?.contains(e.target)) moved = null;
  }, true);
  // Back from another window, nobody has seen yet where the focus is: the moment starts again.
  window.addEventListener('focus', () => {
    if (movedTo(document.activeElement)) moved.at = performance.now();
  });
  // Keys released while another window had the keyboard send no key-up here.
  window.addEventListener('blur', () => {
    downSince.clear();
    refused.clear();
  });
}
