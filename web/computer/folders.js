// The side bar's folder list: one row a folder, with its status dot and a mark where the agent
// is not kept inside the folder.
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
    .map((entry) => ({
      path: entry.path,
      running: entry.running === true,
      busy: entry.busy === true,
      waiting: entry.waiting === true,
      confined: entry.confined !== false,
    }));
}

// Rows by path. A refresh (on every window focus and after many messages) updates them in place:
// a row replaced between the press and the release of a click would swallow that click.
const rows = new Map();

function folderRow(path) {
  const dot = el('span', 'dot');
  const open = button('open', null, () => actions.openFolder(path, false));
  // Text presentation: the warning sign in the page's colour, not as a coloured emoji.
  const wide = el('span', 'wide', '\u26a0\ufe0e');
  open.append(dot, el('span', 'name', folderName(path)), wide);
  const remove = button('x', '\u2715', () => actions.removeFolder(path));
  const row = el('div', 'folder', open, remove);
  row.setAttribute('role', 'listitem');
  row.title = path;
  return { row, open, dot, wide, remove };
}

export function drawFolders() {
  const listed = new Set(state.folders.map((entry) => entry.path));
  for (const [path, { row }] of rows) {
    if (listed.has(path)) continue;
    row.remove();
    rows.delete(path);
  }
  let next = folders.firstChild;
  for (const entry of state.folders) {
    let shown = rows.get(entry.path);
    if (!shown) {
      shown = folderRow(entry.path);
      rows.set(entry.path, shown);
    }
    const status = dotState(entry);
    const dot = `dot ${status}`;
    if (shown.dot.className !== dot) shown.dot.className = dot;
    const current = entry.path === state.folder;
    shown.row.classList.toggle('current', current);
    if (current) shown.open.setAttribute('aria-current', 'true');
    else shown.open.removeAttribute('aria-current');
    shown.wide.hidden = entry.confined;
    shown.wide.title = T.unconfinedTitle;
    // What the dot and the mark show, in words.
    const name = folderName(entry.path);
    const said = `${name}, ${T.folderState[status]}${entry.confined ? '' : `. ${T.unconfinedTitle}`}`;
    if (shown.open.getAttribute('aria-label') !== said) shown.open.setAttribute('aria-label', said);
    shown.remove.title = T.remove;
    shown.remove.setAttribute('aria-label', `${T.remove}: ${name}`);
    if (shown.row === next) next = next.nextSibling;
    else folders.insertBefore(shown.row, next);
  }
}
