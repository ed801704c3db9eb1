// The first reply with headings, bold, italic and code would load those font faces inside one
// frame while it streams (7 to 14 ms each in WebKitGTK the first time, 1 to 2 ms after). Laid out
// hidden soon after start-up, one face per task so that none is long, they are ready by then.
import { el } from './dom.js';

const FACES = [['h2', 'mdh'], ['strong', null], ['em', null], ['code', null], ['pre', 'out']];
const START_MS = 300;
const BETWEEN_MS = 30;

function warmFace(index) {
  if (index >= FACES.length) return;
  const [tag, className] = FACES[index];
  const sample = el('div', 'md', el(tag, className, 'Aa'));
  sample.setAttribute('aria-hidden', 'true');
  sample.style.cssText = 'position:absolute;left:0;top:0;visibility:hidden;pointer-events:none';
  document.body.append(sample);
  void sample.offsetHeight; // lays it out, loading the face
  sample.remove();
  setTimeout(() => warmFace(index + 1), BETWEEN_MS);
}

export function warmFaces() {
  setTimeout(() => warmFace(0), START_MS);
}
