// The popup above the composer: the agent's slash commands while the text is a bare "/word", and
// the folder's files for the "@word" before the caret, which the agent finds for the page.
import { sendQuietly } from './bridge.js';
import { MAX_FILE_ROWS, slashRows, wordBefore } from './compose-rules.js';
import { fitHeight } from './composer.js';
import { $, el } from './dom.js';
import { list, state } from './state.js';

const pop = $('pop');
const q = $('q');

// Only the word typed last is asked for.
const FILE_QUERY_DELAY_MS = 120;
// Long enough for a click on a row to land before the popup goes.
const CLOSE_AFTER_BLUR_MS = 150;

export const popupOpen = () => state.pop !== null;

export function closePopup() {
  state.pop = null;
  state.popSel = 0;
  pop.hidden = true;
  pop.replaceChildren();
  q.removeAttribute('aria-activedescendant');
}

// The focus stays in the text area; a screen reader follows the selected row through it.
function markSelected(row, selected) {
  row.classList.toggle('sel', selected);
  row.setAttribute('aria-selected', String(selected));
  if (selected) q.setAttribute('aria-activedescendant', row.id);
}

function select(index) {
  const rows = pop.children;
  if (rows[state.popSel]) markSelected(rows[state.popSel], false);
  state.popSel = index;
  const row = rows[index];
  if (!row) return;
  markSelected(row, true);
  row.scrollIntoView({ block: 'nearest' });
}

// rows: { label, description }; pick(row) puts the row into the input.
function openPopup(rows, pick) {
  if (rows.length === 0) {
    closePopup();
    return;
  }
  state.pop = { rows, pick };
  state.popSel = 0;
  const fragment = document.createDocumentFragment();
  rows.forEach((row, index) => {
    const node = el('div', 'prow', el('span', 'plabel', row.label), el('span', 'pdesc', row.description ?? ''));
    node.id = `pop${index}`;
    node.setAttribute('role', 'option');
    markSelected(node, index === 0);
    // Picking by mouse must leave the focus in the text area.
    node.addEventListener('mousedown', (e) => {
      e.preventDefault();
      pickRow(index);
    });
    fragment.append(node);
  });
  pop.replaceChildren(fragment);
  pop.hidden = false;
  pop.scrollTop = 0;
}

function pickRow(index) {
  const open = state.pop;
  if (!open) return;
  const row = open.rows[index];
  closePopup();
  open.pick(row);
  q.focus();
  fitHeight();
}

export const pickSelected = () => pickRow(state.popSel);

// Down and Up, wrapping at both ends.
export function moveSelection(step) {
  const count = state.pop?.rows.length ?? 0;
  if (count > 0) select((state.popSel + step + count) % count);
}

function putCommand(row) {
  q.value = row.insert;
  q.setSelectionRange(q.value.length, q.value.length);
}

// Replaces the "@word" before the caret with the chosen path.
function putFile(row) {
  const caret = q.selectionStart;
  const word = wordBefore(q.value, caret);
  const insert = `${row.label} `;
  q.value = q.value.slice(0, caret - word.length) + insert + q.value.slice(caret);
  const at = caret - word.length + insert.length;
  q.setSelectionRange(at, at);
}

const atWord = () => wordBefore(q.value, q.selectionStart).startsWith('@');

// After each input, once the height is fitted.
export function popupAfterInput() {
  if (state.shell) {
    closePopup();
    return;
  }
  const rows = slashRows(q.value, state.commands, state.presets);
  if (rows !== null) {
    openPopup(rows, putCommand);
    return;
  }
  const word = wordBefore(q.value, q.selectionStart);
  if (word.startsWith('@')) {
    clearTimeout(state.fileTimer);
    state.fileTimer = setTimeout(() => {
      state.fileTimer = null;
      sendQuietly({ type: 'files', query: word.slice(1) });
    }, FILE_QUERY_DELAY_MS);
    return;
  }
  closePopup();
}

// The agent's answer to a file query; it counts only while the caret is still after an "@word".
export function showFiles(items) {
  if (!atWord()) return;
  const rows = [];
  for (const item of list(items)) {
    if (rows.length === MAX_FILE_ROWS) break;
    if (typeof item === 'string') rows.push({ label: `@${item}` });
  }
  openPopup(rows, putFile);
}

let blurTimer = 0;

export function installPopup() {
  q.addEventListener('blur', () => {
    blurTimer = setTimeout(closePopup, CLOSE_AFTER_BLUR_MS);
  });
  q.addEventListener('focus', () => clearTimeout(blurTimer));
}
