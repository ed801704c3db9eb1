// The pictures and text files attached to the next prompt, and the strip that shows them.
import { MAX_PICTURES, MAX_PICTURE_BYTES, PICTURE_TYPES, cutDoc } from './compose-rules.js';
import { setHint } from './composer.js';
import { $, button, el } from './dom.js';
import { notice } from './notice.js';
import { state } from './state.js';
import { T } from './texts.js';

const thumbs = $('thumbs');

// Pictures of the page's own that are still being read count against the limit.
let reading = 0;

export const pictureRoom = () => MAX_PICTURES - state.images.length - reading;

export function drawStrip() {
  const remove = (listName, item) => () => {
    state[listName] = state[listName].filter((entry) => entry !== item);
    drawStrip();
  };
  // Each is a button, so the keyboard can take it off again; its name says what a click does.
  const pictures = state.images.map((image) => {
    const img = el('img', 'thumb');
    img.src = image.dataUrl;
    img.alt = image.name;
    const pic = button('pic', img, remove('images', image), T.remove);
    pic.setAttribute('aria-label', `${T.remove}: ${image.name}`);
    return pic;
  });
  const docs = state.docs.map((doc) => {
    const chip = button('doc', `\ud83d\udcc4 ${doc.name}  \u2715`, remove('docs', doc), T.remove);
    chip.setAttribute('aria-label', `${T.remove}: ${doc.name}`);
    return chip;
  });
  thumbs.replaceChildren(...pictures, ...docs);
  thumbs.hidden = pictures.length === 0 && docs.length === 0;
  if (pictures.length > 0 && state.settings?.vision === false) setHint(T.noVision);
}

// Adds a picture when there is room; answers whether it was added.
export function addPicture(name, dataUrl) {
  if (pictureRoom() <= 0) return false;
  state.images.push({ name, dataUrl });
  return true;
}

export function addDoc(name, text) {
  const { text: kept, cut } = cutDoc(text);
  state.docs.push({ name: cut ? name + T.shortened : name, text: kept });
}

function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

// Pictures pasted, dropped on the page or chosen in the page's file input. Anything else is
// skipped without a word: these ways in offer pictures only.
export function addPagePictures(files) {
  for (const file of files) {
    if (!PICTURE_TYPES.includes(file.type) || file.size > MAX_PICTURE_BYTES) continue;
    if (pictureRoom() <= 0) {
      notice(T.maxPictures);
      continue;
    }
    reading += 1;
    readAsDataUrl(file)
      .then((dataUrl) => {
        reading -= 1;
        state.images.push({ name: file.name || 'image.png', dataUrl });
        drawStrip();
      })
      .catch(() => {
        reading -= 1;
      });
  }
}

// What was sent goes; anything attached meanwhile stays for the next prompt.
export function forgetSent(images, docs) {
  state.images = state.images.filter((image) => !images.includes(image));
  state.docs = state.docs.filter((doc) => !docs.includes(doc));
  drawStrip();
}
