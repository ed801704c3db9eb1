// The side bar's folder list: one row a folder, with its status dot.
import { actions } from './actions.js';
import { $, button, el } from './dom.js';
import { state } from './state.js';
import { T } from './texts.js';

const folders = $('folders');

// The last non-empty part of the path, split at either slash; the whole path when there is none.
export function folderName(path) {
  const parts = String(path).split(/[/\\]/).filter((part) => part !== '');
  return parts.length > 0 ? parts[parts.length - 1] : String(path);
}

function dotState(entry) {
  if (entry.waiting) return 'wait';
  if (entry.busy) return 'busy';
  if (entry.running) return 'run';
  return 'off';
}

// Keeps only entries with a text path, so a strange answer cannot break the list.
export function storeFolders(answer) {
  const entries = Array.isArray(answer?.folders) ? answer.folders : [];
  state.folders = entries
    .filter((entry) => typeof entry?.path === 'string')
    .map((entry) => ({ path: entry.path, running: entry.running === true, busy: entry.busy === true, waiting: entry.waiting === true }));
}

export function drawFolders() {
  folders.replaceChildren(
    ...state.folders.map((entry) => {
      const open = button('open', null, () => actions.openFolder(entry.path, false));
      open.append(el('span', `dot ${dotState(entry)}`), el('span', 'name', folderName(entry.path)));
      const remove = button('x', '\u2715', () => actions.removeFolder(entry.path), T.remove);
      const row = el('div', entry.path === state.folder ? 'folder current' : 'folder', open, remove);
      row.title = entry.path;
      return row;
    }),
  );
}
