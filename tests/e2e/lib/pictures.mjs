// Pictures handed to a page of the program in tests.
import { evalIn } from './control.mjs';

/** A 1 x 1 PNG, as Base64. */
export const DOT_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

/**
 * Test set-up: a DOM drop of one PNG file (Base64 `png`) on the page of window `label`, as the
 * web view delivers a file dragged onto it.
 */
export function dropPicture(app, label, png = DOT_PNG) {
  return evalIn(app.controlSocket, label, `(() => {
    const bytes = Uint8Array.from(atob('${png}'), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'dot.png', { type: 'image/png' }));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    return true;
  })()`);
}
