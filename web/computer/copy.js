// Copy buttons: "Copy", and "Copied" for a moment once the clipboard took the text.
import { button } from './dom.js';
import { T } from './texts.js';

const SHOWN_MS = 1400;

export function copyButton(text) {
  const node = button('copy', T.copy, async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return; // no clipboard, or it refused: nothing to tell
    }
    node.textContent = T.copied;
    setTimeout(() => {
      node.textContent = T.copy;
    }, SHOWN_MS);
  });
  return node;
}
