// Files and folders coming into the composer: dropped on the window (the desktop hands their
// paths to window.__ambDrop), picked with the attach button, pasted, dropped on the page, chosen
// in the page's own file input, or captured from the screen.
import { actions } from './actions.js';
import { addDoc, addPagePictures, addPicture, drawStrip } from './attachments.js';
import { call, errorText } from './bridge.js';
import { insertMentions, mention, placeInFolder } from './compose-rules.js';
import { fitHeight } from './composer.js';
import { $ } from './dom.js';
import { folderName } from './folders.js';
import { notice } from './notice.js';
import { list, record, state, str } from './state.js';
import { T } from './texts.js';

const q = $('q');
const fileInput = $('file');

// Where an entry lies: anything counts as outside until a folder is open and ready.
function place(path) {
  if (state.ready === null || state.folder === null) return { where: 'outside' };
  return placeInFolder(state.folder, path);
}

// A file the desktop read for us: a picture or a text file to attach, or why it cannot be.
function attachRead(name, result) {
  const { kind, data } = record(result);
  if (kind === 'image' && typeof data === 'string') {
    if (!addPicture(name, data)) notice(T.maxPictures);
  } else if (kind === 'text' && typeof data === 'string') {
    addDoc(name, data);
  } else {
    notice(name + (data === 'big' ? T.tooBig : T.notAttachable));
  }
}

// Folders outside the open one are added to the list, folders and files inside it become
// @mentions, other files are attached. Returns the first folder that was added, or null.
async function takeEntry(entry, mentions) {
  const name = str(entry.name) || entry.path;
  const at = place(entry.path);
  if (entry.dir === true) {
    if (at.where === 'inside') mentions.push(mention(at.rel, true));
    if (at.where !== 'outside') return null;
    try {
      const added = await call('computer_add_dropped_folder', { path: entry.path });
      if (state.ready !== null) notice(T.folderAdded + folderName(str(added)));
      return typeof added === 'string' ? added : null;
    } catch (err) {
      notice(errorText(err));
      return null;
    }
  }
  if (state.ready === null) {
    notice(T.openFirst);
  } else if (at.where === 'inside') {
    mentions.push(mention(at.rel, false));
  } else {
    try {
      attachRead(name, await call('computer_read_dropped', { path: entry.path }));
    } catch (err) {
      notice(`${name}: ${errorText(err)}`);
    }
  }
  return null;
}

function putMentions(mentions) {
  if (mentions.length === 0) return;
  const { text, caret } = insertMentions(q.value, q.selectionStart, mentions);
  q.value = text;
  q.setSelectionRange(caret, caret);
  fitHeight();
}

/**
 * The drop handler, for entries { path, name, dir } from the desktop. Its native calls run one
 * after another; two drops may still interleave.
 */
export async function takeDrop(entries) {
  const valid = list(entries).filter((entry) => typeof entry?.path === 'string');
  if (valid.length === 0) return;
  const mentions = [];
  let firstAdded = null;
  for (const entry of valid) {
    const added = await takeEntry(entry, mentions);
    firstAdded ??= added;
  }
  drawStrip();
  putMentions(mentions);
  try {
    await actions.refreshList();
  } catch {
    // the list stays as it was; the drop itself is done
  }
  if (firstAdded !== null && state.ready === null) actions.openFolder(firstAdded, false);
  if (state.ready !== null) q.focus();
}

async function pickFiles() {
  let entries;
  try {
    entries = await call('computer_pick_files');
  } catch {
    // Without the desktop's dialog the page's own input still offers pictures.
    fileInput.click();
    return;
  }
  await takeDrop(entries);
}

// The desktop calls window.__ambShots when a capture for this window is finished.
export async function takeShots() {
  let shots;
  try {
    shots = await call('capture_take');
  } catch {
    return;
  }
  for (const dataUrl of list(shots)) {
    if (typeof dataUrl === 'string') addPicture('screen.png', dataUrl);
  }
  drawStrip();
  q.focus();
}

export function installIntake() {
  $('attach').addEventListener('click', pickFiles);
  $('shot').addEventListener('click', () => {
    call('capture_begin').catch((err) => notice(errorText(err)));
  });
  fileInput.addEventListener('change', () => {
    addPagePictures([...fileInput.files]);
    fileInput.value = '';
  });
  q.addEventListener('paste', (e) => addPagePictures([...(e.clipboardData?.files ?? [])]));
  // The web view must never open a file dropped on it; pictures among them are attached.
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    addPagePictures([...(e.dataTransfer?.files ?? [])]);
  });
}
