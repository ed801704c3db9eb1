// Pictures handed to a page of the program in tests.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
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

// Read from the picture's own bytes (its data URL, decoded by ImageMagick), not through a canvas.
/** Size and the RGB of `points` ([[x, y]...] in its own pixels) of the picture `imageExpr`. */
export async function picturePixels(app, label, imageExpr, points) {
  const url = await evalIn(app.controlSocket, label, `(${imageExpr}).src`);
  const match = /^data:image\/(png|jpeg);base64,(.*)$/.exec(url);
  assert.ok(match, `${imageExpr} shows a PNG or JPEG data URL`);
  const ppm = await new Promise((resolve, reject) => {
    const child = execFile('convert', [`${match[1]}:-`, '-depth', '8', 'ppm:-'],
      { encoding: 'buffer', maxBuffer: 256 * 1024 * 1024 }, (err, stdout) => (err ? reject(err) : resolve(stdout)));
    child.stdin.end(Buffer.from(match[2], 'base64'));
  });
  const header = ppm.subarray(0, 64).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  assert.ok(header, 'ImageMagick gave a binary PPM');
  const width = Number(header[1]);
  const pixels = ppm.subarray(header[0].length);
  return { width, height: Number(header[2]),
    rgb: points.map(([x, y]) => [...pixels.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)]) };
}
