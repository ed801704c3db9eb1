// The quick-ask page: one question, up to eight pictures, handed to the desktop with
// quick_submit. Loaded once when the popup is built; it keeps its contents while hidden.
import { hasBridge, invoke } from '../shared/bridge.js';
import { acceptFiles, createPictureList } from './pictures.js';
import { isBlankQuestion } from './question.js';
import { ENGLISH, GERMAN, keyHint, prefersGerman } from './texts.js';

const $ = (id) => document.getElementById(id);
const q = $('q');
const shot = $('shot');
const fileInput = $('file');
const thumbs = $('thumbs');
const note = $('note');
const send = $('send');

let texts = prefersGerman(navigator.language) ? GERMAN : ENGLISH;
let shortcut = null; // known once quick_info answers

// The note is a live region: it is only written when its text changes, so that a batch of files
// refused for the same reason is announced once.
const showNote = (key) => {
  const text = key ? texts[key] : '';
  if (note.textContent !== text) note.textContent = text;
};
const pictures = createPictureList({ onChange: render, onNote: showNote });

const canSend = () => !isBlankQuestion(q.value) || pictures.items.length > 0;
function updateSend() {
  send.disabled = !canSend();
}

function render() {
  const items = pictures.items;
  thumbs.replaceChildren(
    ...items.map((dataUrl, index) => {
      const thumb = document.createElement('div');
      thumb.className = 'thumb';
      thumb.setAttribute('role', 'listitem');
      const img = document.createElement('img');
      img.src = dataUrl;
      img.alt = '';
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'remove';
      remove.textContent = '\u2715';
      remove.setAttribute('aria-label', texts.remove);
      remove.addEventListener('click', () => {
        pictures.removeAt(index);
        q.focus();
      });
      thumb.append(img, remove);
      return thumb;
    }),
  );
  thumbs.hidden = items.length === 0;
  thumbs.setAttribute('aria-label', texts.pick);
  $('shotText').textContent = items.length > 0 ? texts.more : texts.shot;
  updateSend();
}

function applyTexts() {
  document.documentElement.lang = texts === GERMAN ? 'de' : 'en';
  q.placeholder = texts.ph;
  q.setAttribute('aria-label', texts.question);
  send.textContent = texts.send;
  $('pickText').textContent = texts.pick;
  if (shortcut !== null) $('keys').textContent = keyHint(shortcut, texts);
  render();
}

async function takePictures() {
  try {
    const taken = (await invoke('capture_take')) ?? [];
    for (const dataUrl of taken) pictures.add(dataUrl);
  } catch {
    // No capture waiting for us, or no capture at all: nothing to add.
  }
}

async function submit() {
  if (!canSend() || !hasBridge()) return;
  const text = q.value;
  const sent = pictures.entries;
  let stored;
  try {
    stored = await invoke('quick_submit', { text, image: null, images: sent.map((entry) => entry.url) });
  } catch {
    return; // the form stays as it is, so nothing typed is lost
  }
  if (stored !== true) return; // the desktop kept nothing: neither may the form lose anything
  // Only what was sent goes: text typed and pictures attached while the call ran stay.
  if (q.value.startsWith(text)) q.value = q.value.slice(text.length);
  pictures.remove(sent);
}

const accept = (files) => acceptFiles(files, pictures, { onNote: showNote });

q.addEventListener('input', updateSend);
q.addEventListener('keydown', (e) => {
  // keyCode 229: the key went to an input method, whatever isComposing says.
  if (e.key !== 'Enter' || e.shiftKey || e.isComposing || e.keyCode === 229) return;
  e.preventDefault();
  submit();
});
q.addEventListener('paste', (e) => {
  const files = e.clipboardData?.files;
  if (!files || files.length === 0) return;
  e.preventDefault();
  accept(files);
});
// WebKitGTK hands every key the page leaves unhandled back to its window, and when that window
// has been hidden in the meantime the key is dropped and the web view swallows the next key
// event instead: the first key typed after the popup reappears would be lost. Escape hides the
// popup, and the modifiers of the global shortcut are down while it does, so the page takes
// these keys itself.
const MODIFIERS = new Set(['Control', 'Alt', 'AltGraph', 'Shift', 'Meta']);
document.addEventListener('keydown', (e) => {
  if (MODIFIERS.has(e.key)) e.preventDefault();
  if (e.key !== 'Escape') return;
  e.preventDefault();
  invoke('quick_close').catch(() => {});
});
// The window hands dropped files to the page, so they arrive here rather than opening.
document.addEventListener('dragover', (e) => e.preventDefault());
document.addEventListener('drop', (e) => {
  e.preventDefault();
  accept(e.dataTransfer?.files);
});
// The frameless window moves when its bar is dragged.
document.addEventListener('mousedown', (e) => {
  if (e.button === 0 && e.target.closest?.('[data-drag-region]')) invoke('window_start_drag').catch(() => {});
});

send.addEventListener('click', submit);
shot.addEventListener('click', () => invoke('capture_begin').catch(() => {}));
$('pick').addEventListener('click', () => fileInput.click());
fileInput.addEventListener('change', () => {
  const files = Array.from(fileInput.files ?? []);
  fileInput.value = ''; // so the same file can be chosen again
  accept(files);
});
window.addEventListener('focus', takePictures);

window.__quickShown = () => {
  q.focus();
  q.select();
  takePictures();
};

applyTexts();
q.focus();

invoke('quick_info').then(
  (info) => {
    if (info?.german === true) texts = GERMAN; // never switches German back to English
    if (info?.capture === true) shot.hidden = false;
    if (typeof info?.shortcut === 'string') shortcut = info.shortcut;
    applyTexts();
  },
  () => {},
);
